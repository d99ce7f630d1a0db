/*
 * Tests layout, drawing and PDF output. LayOutReport turns a template and ReportData into pages of
 * placed bands and objects in millimetres. DrawPage paints one laid-out page onto a cairo context
 * at a given number of pixels per millimetre. RenderPdf lays out the report and writes the PDF
 * either to a path or to a callback that takes byte chunks and returns false to stop. The PDFs are
 * checked with pdftotext, pdffonts and pdfinfo.
 */
#include "report/render/report_renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/sandbox.h"

namespace report {
namespace {

using testing_support::SandboxTest;

// The tables and variables the console fills for a sales receipt.
struct SalesData {
    ReportVariables variables;
    ReportDataset rows{"销售列表", {"名称", "数量", "单价", "合价", "编码"}};
    ReportDataset none{"销售", {}};
    // Rows appended after construction still reach the layouts through data, and the tests rely on
    // this.
    ReportData data{variables};

    SalesData() { data.AddDataset(rows).AddDataset(none); }
    void AddGoods(int count) {
        for (int i = 0; i < count; ++i) {
            // Each row is "商品N", quantity 1, price 2.5, total 2.5, and an empty code.
            rows.AppendRow({"商品" + std::to_string(i + 1), 1, 2.5, 2.5, std::string()});
        }
    }
};

TextObject Text(std::string text, bool wrap = false) {
    TextObject object;
    object.text = std::move(text);
    object.word_wrap = wrap;
    return object;
}

// A roll 80 mm wide: a 10 mm title, a 5 mm row per goods, a 6 mm summary.
ReportTemplate RollTemplate() {
    ReportTemplate tmpl;
    tmpl.page.width = 80;
    // The margins are left, top, right, bottom: 80 - 4 - 4 leaves the 72 mm that full-width
    // objects use, and the top 3 and bottom 2 add into the page heights below.
    tmpl.page.margins = {4, 3, 4, 2};
    tmpl.bands.push_back(Band{BandKind::kTitle, 10, "", "", {{0, 0, 72, 8, Text("[抬头]")}}});
    tmpl.bands.push_back(
        Band{BandKind::kData, 5, "销售列表", "", {{0, 0, 40, 5, Text("[销售列表.名称]")}}});
    tmpl.bands.push_back(Band{BandKind::kSummary, 6, "", "", {{0, 0, 72, 6, Text("[合计]")}}});
    return tmpl;
}

LaidOutReport LayOut(const ReportTemplate& tmpl, const ReportData& data) {
    auto laid = LayOutReport(tmpl, data);
    EXPECT_TRUE(laid.Ok()) << laid.Error();
    // Returns an empty report on failure so that the caller's ASSERT on the page count fails
    // instead of indexing an empty vector.
    return laid.Ok() ? laid.Value() : LaidOutReport{};
}

TEST(ReportLayoutTest, DataBandRepeatsPerRowAndTheRollFollowsTheContent) {
    SalesData sales;
    sales.AddGoods(3);
    const LaidOutReport report = LayOut(RollTemplate(), sales.data);
    ASSERT_EQ(report.pages.size(), 1u);
    const LaidOutPage& page = report.pages[0];
    // Top margin 3 + title 10 + three 5 mm rows + summary 6 + bottom margin 2 = 36 mm.
    EXPECT_DOUBLE_EQ(page.height, 3 + 10 + 3 * 5 + 6 + 2);
    ASSERT_EQ(page.objects.size(), 5u);
    for (std::size_t row = 0; row < 3; ++row) {
        // The objects come in band order: the title at 0, the three rows at 1 to 3, the summary at
        // 4.
        const PlacedObject& name = page.objects[1 + row];
        EXPECT_EQ(name.band_index, 1u);
        EXPECT_EQ(name.object_index, 0u);
        EXPECT_EQ(name.text, "商品" + std::to_string(row + 1));
        EXPECT_DOUBLE_EQ(name.box.x, 4);
        // The first row starts at 13, the 3 mm margin plus the 10 mm title.
        EXPECT_DOUBLE_EQ(name.box.y, 13 + 5.0 * static_cast<double>(row));
        EXPECT_EQ(page.bands[1 + row].row, row);
    }
    // The summary follows the rows: 13 + 3 * 5 = 28.
    EXPECT_DOUBLE_EQ(page.objects[4].box.y, 28);

    SalesData empty;
    // With no rows the data band disappears and the roll shrinks to 21 mm.
    EXPECT_DOUBLE_EQ(LayOut(RollTemplate(), empty.data).pages.at(0).height, 3 + 10 + 6 + 2);
}

TEST(ReportLayoutTest, ALongRollSplitsIntoPagesWithoutCuttingABand) {
    ReportTemplate tmpl = RollTemplate();
    tmpl.page.roll_max_length = 100;
    tmpl.bands.push_back(Band{BandKind::kPageFooter, 4, "", "", {{0, 0, 72, 4, Text("--")}}});
    SalesData sales;
    sales.AddGoods(40);  // 10 + 200 + 6 mm of content, 89 mm a page
    const LaidOutReport report = LayOut(tmpl, sales.data);
    ASSERT_EQ(report.pages.size(), 3u);
    std::size_t rows = 0;
    for (const LaidOutPage& page : report.pages) {
        EXPECT_LE(page.height, 100);
        EXPECT_EQ(page.bands.back().band_index, 3u) << "each page ends with the footer";
        for (const PlacedBand& band : page.bands) {
            // Only copies of a data band carry a row index, so this counts the rows placed.
            rows += band.row ? 1 : 0;
            // 1e-9 allows for rounding in the sums of band heights.
            EXPECT_LE(band.box.y + band.box.height, page.height - 2 + 1e-9);
        }
    }
    EXPECT_EQ(rows, 40u);
    // Rows 1-16 fit below the title (3 + 10 + 16 * 5 = 93, the footer starts at 100 - 2 - 4),
    // 18 rows the next page; the last page is as short as what it holds.
    EXPECT_EQ(report.pages[0].bands.size(), 1u + 16 + 1);
    EXPECT_EQ(report.pages[1].bands.size(), 18u + 1);
    // Page 3 holds rows 35 to 40, the summary and the footer, so its height is 45 mm, not 100.
    EXPECT_DOUBLE_EQ(report.pages[2].height, 3 + 6 * 5 + 6 + 4 + 2);
}

TEST(ReportLayoutTest, FixedPagesPutTheirFootersAtTheFoot) {
    ReportTemplate tmpl = RollTemplate();
    tmpl.page.height = 60;
    tmpl.bands.push_back(Band{BandKind::kPageHeader, 5, "", "", {{0, 0, 72, 5, Text("head")}}});
    tmpl.bands.push_back(Band{BandKind::kPageFooter, 4, "", "", {{0, 0, 72, 4, Text("foot")}}});
    SalesData sales;
    // The footer starts at 60 - 2 - 4 = 54. Page 1 starts rows at 3 + 5 + 10 = 18, leaving room
    // for 7. Later pages start at 8, leaving room for 9. Page 3 then holds 4 rows and the summary.
    sales.AddGoods(20);  // 7 rows below the title, 9 on a page, 4 and the summary
    const LaidOutReport report = LayOut(tmpl, sales.data);
    ASSERT_EQ(report.pages.size(), 3u);
    for (const LaidOutPage& page : report.pages) {
        EXPECT_DOUBLE_EQ(page.height, 60);
        EXPECT_EQ(page.objects.front().text, "head");
        // The page header is the first object on every page, right at the top margin.
        EXPECT_DOUBLE_EQ(page.objects.front().box.y, 3);
        EXPECT_EQ(page.objects.back().text, "foot");
        EXPECT_DOUBLE_EQ(page.objects.back().box.y, 60 - 2 - 4);
    }
}

TEST(ReportLayoutTest, WrappedTextGrowsItsBandAndHeadingsNeedRows) {
    ReportTemplate tmpl = RollTemplate();
    std::get<TextObject>(tmpl.bands[1].objects[0].content).word_wrap = true;
    // The heading is inserted at index 1, which moves the data band to index 2 and the summary to
    // index 3.
    tmpl.bands.insert(tmpl.bands.begin() + 1,
                      Band{BandKind::kTitle, 4, "", "销售列表", {{0, 0, 72, 4, Text("名称")}}});
    SalesData sales;
    const LaidOutReport empty = LayOut(tmpl, sales.data);
    for (const PlacedObject& object : empty.pages.at(0).objects) {
        EXPECT_NE(object.text, "名称") << "no headings above no rows";
    }

    // A name far wider than the 40 mm text box, so it wraps onto several lines. The other cells
    // are padded.
    sales.rows.AppendRow({std::string(60, 'W') + " 矿泉水矿泉水矿泉水矿泉水矿泉水矿泉水矿泉水"});
    sales.AddGoods(1);
    const LaidOutPage page = LayOut(tmpl, sales.data).pages.at(0);
    // Title, heading, two rows and the summary.
    ASSERT_EQ(page.bands.size(), 5u);
    EXPECT_EQ(page.objects[1].text, "名称");
    const PlacedBand& wrapped = page.bands[2];
    EXPECT_GT(wrapped.box.height, 10) << "several lines";
    // The next row starts where the grown band ends.
    EXPECT_DOUBLE_EQ(page.bands[3].box.y, wrapped.box.y + wrapped.box.height);
    EXPECT_DOUBLE_EQ(page.bands[3].box.height, 5) << "a short name keeps the band's height";
}

TEST(ReportLayoutTest, ADataBandOverAMissingDatasetIsRefused) {
    ReportTemplate tmpl = RollTemplate();
    tmpl.bands[1].dataset = "库存";
    SalesData sales;
    const auto laid = LayOutReport(tmpl, sales.data);
    ASSERT_FALSE(laid.Ok());
    // The error names the band by its index in the template.
    EXPECT_EQ(laid.Error(), "bands[1]: the report has no dataset \"库存\"");
    // The callback must never be called, because the layout fails before any PDF is started.
    const Status rendered = RenderPdf(tmpl, sales.data, [](std::span<const std::uint8_t>) {
        ADD_FAILURE() << "nothing is written";
        return true;
    });
    // RenderPdf reports the same error as the layout.
    EXPECT_EQ(rendered.Error(), laid.Error());
}

// A tiny JPEG of one colour made with libjpeg: `pixel` holds one value per component of the
// colour space (CMYK as libjpeg writes it, with Adobe's inverted inks).
std::vector<std::uint8_t> SolidJpeg(int width, int height, J_COLOR_SPACE space,
                                    const std::vector<std::uint8_t>& pixel) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // With the standard error manager, a libjpeg error ends the process instead of returning.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // buffer starts out null, so libjpeg allocates the output itself. It is released with free
    // once it has been copied.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // One component per pixel value: 3 for RGB, 1 for grey, 4 for CMYK.
    info.input_components = static_cast<int>(pixel.size());
    info.in_color_space = space;
    // jpeg_set_defaults bases its choices on in_color_space, so the colour space has to be set
    // before it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Every pixel has the same colour, so one row is built and written for each scanline.
    std::vector<std::uint8_t> row;
    for (int x = 0; x < width; ++x) {
        row.insert(row.end(), pixel.begin(), pixel.end());
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

TEST(ReportDrawingTest, AJpegPictureIsDrawnInItsBoxWithItsProportions) {
    struct Case {
        const char* kind;
        std::vector<std::uint8_t> jpeg;
        std::uint32_t rgb;
    };
    // Each case is an image 16 by 8 pixels, so it is twice as wide as it is tall, in a different
    // colour space, with the colour it must show on screen.
    const Case cases[] = {
        {"colour", SolidJpeg(16, 8, JCS_RGB, {255, 0, 0}), 0xFF0000},
        {"grey", SolidJpeg(16, 8, JCS_GRAYSCALE, {0x80}), 0x808080},
        {"CMYK", SolidJpeg(16, 8, JCS_CMYK, {255, 0, 0, 255}), 0xFF0000},
    };
    for (const Case& c : cases) {
        ReportTemplate tmpl = RollTemplate();
        // A 2:1 picture in a 20 x 20 mm box: 20 x 10 mm, centred down the box.
        tmpl.bands[0].height = 30;
        tmpl.bands[0].objects.push_back({10, 8, 20, 20, PictureObject{c.jpeg}});
        SalesData sales;
        const LaidOutReport report = LayOut(tmpl, sales.data);
        ASSERT_EQ(report.pages.size(), 1u);
        const LaidOutPage& page = report.pages[0];

        constexpr double kScale = 4;  // pixels a millimetre
        // An RGB24 surface sized from the page in millimetres at 4 pixels per millimetre.
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(page.width * kScale),
                                       static_cast<int>(page.height * kScale)),
            cairo_surface_destroy);
        cairo_t* cr = cairo_create(surface.get());
        DrawPage(cr, tmpl, page, kScale);
        cairo_destroy(cr);
        // Pending drawing is flushed before the pixel data is read directly.
        cairo_surface_flush(surface.get());
        const auto pixel = [&](double x_mm, double y_mm) {
            const unsigned char* data = cairo_image_surface_get_data(surface.get());
            const int stride = cairo_image_surface_get_stride(surface.get());
            // RGB24 keeps each pixel as a 32-bit word with an unused top byte, so the mask leaves
            // only red, green and blue.
            const auto* word = reinterpret_cast<const std::uint32_t*>(
                data + static_cast<int>(y_mm * kScale) * stride);
            return word[static_cast<int>(x_mm * kScale)] & 0xFFFFFF;
        };
        // Each channel may differ from the expected colour by up to 0x10.
        const auto near = [&](std::uint32_t rgb) {  // JPEG is lossy
            for (int shift : {0, 8, 16}) {
                const int got = static_cast<int>((rgb >> shift) & 0xFF);
                const int want = static_cast<int>((c.rgb >> shift) & 0xFF);
                if (std::abs(got - want) > 0x10) {
                    return false;
                }
            }
            return true;
        };
        // Page coordinates: the band starts at 3 mm, the margin is 4 mm.
        const double left = 4 + 10, top = 3 + 8;
        EXPECT_TRUE(near(pixel(left + 10, top + 10))) << c.kind << ": inside the picture";
        // The picture is drawn 10 mm high from 5 to 15 mm down its box and fills the full 20 mm
        // width, so 1 mm from the left and 6 mm down is inside it.
        EXPECT_TRUE(near(pixel(left + 1, top + 6))) << c.kind;
        // A new cairo image surface starts at zero, which is black, so white here means DrawPage
        // painted the background.
        EXPECT_EQ(pixel(left + 10, top + 2), 0xFFFFFFu) << c.kind << ": above it, in the box";
        EXPECT_EQ(pixel(left + 10, top + 18), 0xFFFFFFu) << c.kind << ": below it, in the box";

        // The same picture must also make it through PDF output.
        const Status rendered =
            RenderPdf(tmpl, sales.data, [](std::span<const std::uint8_t>) { return true; });
        EXPECT_TRUE(rendered.Ok()) << c.kind << ": " << rendered.Error();
    }
}

TEST(ReportDrawingTest, FailuresComeBackAsReasons) {
    ReportTemplate tmpl = RollTemplate();
    std::vector<std::uint8_t> damaged = SolidJpeg(16, 8, JCS_RGB, {0, 0, 255});
    // Only the first 20 bytes are kept, so the picture cannot be decoded.
    damaged.resize(20);
    tmpl.bands[2].objects.push_back({0, 0, 10, 10, PictureObject{damaged}});
    SalesData sales;
    const Status bad_picture =
        RenderPdf(tmpl, sales.data, [](std::span<const std::uint8_t>) { return true; });
    ASSERT_FALSE(bad_picture.Ok());
    // The error gives the path of the object, the second one in the summary band, followed by the
    // decoder's own detail.
    EXPECT_EQ(bad_picture.Error().rfind("bands[2].objects[1]: not a usable JPEG picture: ", 0), 0u)
        << bad_picture.Error();

    const Status refused =
        RenderPdf(RollTemplate(), sales.data, [](std::span<const std::uint8_t>) { return false; });
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error(), "PDF not written: error while writing to output stream");

    const Status no_folder = RenderPdf(RollTemplate(), sales.data, "/nonexistent/report.pdf");
    EXPECT_EQ(no_folder.Error(),
              "cannot create \"/nonexistent/report.pdf\": No such file or directory");

    // /dev/full opens but fails every write with ENOSPC.
    const Status full = RenderPdf(RollTemplate(), sales.data, "/dev/full");
    EXPECT_EQ(full.Error(), "cannot write \"/dev/full\": No space left on device");
    // Cleanup after a failed write removes a partial file but must leave a device alone.
    EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "a device is never removed";
}

TEST(ReportDrawingTest, TextsThatAreNoUtf8AreDrawnWithReplacements) {
    SalesData sales;
    // "\xE9" and "\xFF\xFE" are not valid UTF-8 at these positions.
    sales.variables.Set("抬头", std::string("caf\xE9 \xFF\xFE end"));
    sales.rows.AppendRow({std::string("\xE6\xB0")});  // a character cut short
    std::string pdf;
    const Status rendered =
        RenderPdf(RollTemplate(), sales.data, [&](std::span<const std::uint8_t> bytes) {
            pdf.append(bytes.begin(), bytes.end());
            return true;
        });
    ASSERT_TRUE(rendered.Ok()) << rendered.Error();
    // The output must still be a PDF and must not be refused.
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
}

class ReportPdfTest : public SandboxTest {
  protected:
    // What a command prints, run on a PDF of the test's own.
    std::string Run(const std::string& command) {
        std::string out;
        // pclose waits for the command once the pipe has been read. The command's exit status is
        // not checked.
        std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
        char buffer[4096];
        // The loop ends when fread returns 0, at end of output or on a read error.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
            out.append(buffer, n);
        }
        return out;
    }
};

TEST_F(ReportPdfTest, TheDefaultReceiptPrintsItsTextsInOrderInTheCjkFont) {
    const auto tmpl =
        LoadTemplateFile(std::filesystem::path(REPORT_TEMPLATES_DIR) / "spxiaoshou.rmf");
    ASSERT_TRUE(tmpl.Ok()) << tmpl.Error();
    SalesData sales;
    sales.variables.Set("订单类型", std::string("销售"));
    sales.variables.Set("支付方式", std::string("现金"));
    sales.variables.Set("合计", 12.5);
    sales.variables.AddCategoryIfMissing("变量");
    sales.variables.Set("时间", std::string("2024-01-31 09:05:07"));
    sales.variables.Set("收银员", std::string("小王"));
    sales.variables.Set("数量", 2);
    sales.variables.Set("抬头", std::string("星光网咖"));
    sales.rows.AppendRow({std::string("矿泉水"), 1, 2.5, 2.5, std::string()});
    sales.rows.AppendRow({std::string("方便面"), 1, 10.0, 10.0, std::string()});
    const auto pdf = Folder() / "receipt.pdf";
    const Status rendered = RenderPdf(tmpl.Value(), sales.data, pdf);
    ASSERT_TRUE(rendered.Ok()) << rendered.Error();

    // -layout keeps each line in reading order. Each search starts after the previous match, so
    // the texts must appear in the listed order.
    const std::string text = Run("pdftotext -layout '" + pdf.string() + "' -");
    const char* in_order[] = {
        "星光网咖",     "订单类型：销售", "支付方式：现金", "时间：2024-01-31 09:05:07",
        "收银员：小王", "名称",           "合价",           "矿泉水",
        "2.50",         "方便面",         "10.00",          "合计：12.50",
        "数量：2"};
    std::size_t at = 0;
    for (const char* expected : in_order) {
        const std::size_t found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos) << "\"" << expected << "\" after " << at << " in\n"
                                            << text;
        at = found + std::strlen(expected);
    }
    EXPECT_NE(Run("pdffonts '" + pdf.string() + "'").find("WenQuanYiMicroHei"), std::string::npos);
    // grep -c prints the number of matching lines, so "1\n" means pdfinfo reported exactly one
    // page.
    EXPECT_EQ(Run("pdfinfo '" + pdf.string() + "' | grep -c '^Pages: *1$'"), "1\n");
}

TEST_F(ReportPdfTest, TheDefaultHandoverPrintsItsAmountsAsGivenAndGoodsOnlyWhenThereAreAny) {
    const auto tmpl =
        LoadTemplateFile(std::filesystem::path(REPORT_TEMPLATES_DIR) / "spjiaoban.rmf");
    ASSERT_TRUE(tmpl.Ok()) << tmpl.Error();
    SalesData handover;
    handover.variables.AddCategoryIfMissing("变量");
    // The amounts are given as text, so "0.50" and "3" must print unchanged.
    const std::pair<const char*, const char*> values[] = {
        {"当班接班班时间", "2018-06-08 17:07:48"},
        {"当班交班班时间", "2018-06-08 17:08:26"},
        {"备注", "无"},
        {"下班接班人", "boss"},
        {"当班交班人", "小李"},
        {"总收入", "3"},
        {"现金收入", "2.5"},
        {"非现金收入", "0"},
        {"其他收入", "0.50"},
    };
    for (const auto& [name, value] : values) {
        handover.variables.Set(name, std::string(value));
    }
    handover.variables.Set("抬头", std::string("jiaobantitle"));
    const auto pdf = Folder() / "handover.pdf";
    ASSERT_TRUE(RenderPdf(tmpl.Value(), handover.data, pdf).Ok());
    const std::string without_goods = Run("pdftotext -layout '" + pdf.string() + "' -");
    std::size_t at = without_goods.find("jiaobantitle");
    ASSERT_NE(at, std::string::npos) << without_goods;
    for (const auto& [name, value] : values) {
        // Each value must end its line and come after the previous one.
        at = without_goods.find(std::string(value) + "\n", at);
        EXPECT_NE(at, std::string::npos) << name << " in\n" << without_goods;
    }
    // With no rows, the goods heading is left out.
    EXPECT_EQ(without_goods.find("名称"), std::string::npos) << without_goods;

    handover.rows.AppendRow({std::string("口香糖"), 1, 1.0, 1.0, std::string()});
    ASSERT_TRUE(RenderPdf(tmpl.Value(), handover.data, pdf).Ok());
    const std::string with_goods = Run("pdftotext -layout '" + pdf.string() + "' -");
    const std::size_t heading = with_goods.find("名称");
    ASSERT_NE(heading, std::string::npos) << with_goods;
    EXPECT_NE(with_goods.find("口香糖", heading), std::string::npos) << with_goods;
    // The price 1.0 prints as "1.00", so the template's goods columns use 2 decimals.
    EXPECT_NE(with_goods.find("1.00", heading), std::string::npos) << with_goods;
}

TEST_F(ReportPdfTest, AFailedRenderLeavesNoFileBehind) {
    ReportTemplate tmpl = RollTemplate();
    tmpl.bands[1].dataset = "库存";
    SalesData sales;
    const auto pdf = Folder() / "old.pdf";
    WriteFile(pdf, "an older report");
    EXPECT_FALSE(RenderPdf(tmpl, sales.data, pdf).Ok());
    // A failed render removes the old file instead of leaving it in place.
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST_F(ReportPdfTest, ALongReportBecomesSeveralPdfPages) {
    ReportTemplate tmpl = RollTemplate();
    tmpl.page.roll_max_length = 100;
    SalesData sales;
    sales.AddGoods(40);
    const auto pdf = Folder() / "long.pdf";
    ASSERT_TRUE(RenderPdf(tmpl, sales.data, pdf).Ok());
    EXPECT_EQ(Run("pdfinfo '" + pdf.string() + "' | grep -c '^Pages: *3$'"), "1\n");
    const std::string last_page = Run("pdftotext -f 3 -l 3 '" + pdf.string() + "' -");
    EXPECT_NE(last_page.find("商品40"), std::string::npos) << last_page;
    // With 16 rows on page 1 and 18 on page 2, page 3 starts at row 35. The newline makes the
    // search match the whole name "商品30".
    EXPECT_EQ(last_page.find("商品30\n"), std::string::npos) << last_page;
}

}  // namespace
}  // namespace report
