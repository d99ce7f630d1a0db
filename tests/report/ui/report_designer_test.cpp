/*
 * Exercises the report designer window against a fresh copy of a template in a temporary folder,
 * filled from a built-in sales sample, on a desktop test fixture. Each test opens a designer,
 * drives it through its public editing calls or through synthesized GTK events and window closes,
 * then checks the template, the preview's placed objects, the saved file or the prompts. The
 * fixture replaces the unsaved-changes question and the error display with lambdas that count
 * questions, return the answer the test set beforehand and collect error texts, so closing and
 * saving are checked without real dialogs.
 */
#include "report/ui/report_designer.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/platform/gui/desktop_fixture.h"

namespace report::ui {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that a file before and after a failed save can be compared byte for
// byte.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The rows and variables the console fills from its built-in sales sample.
struct SalesSample {
    ReportVariables variables;
    // A dataset named as the references "[销售列表.名称]" and the like use it, with five columns; each
    // appended row gives one value per column in this order.
    ReportDataset rows{"销售列表", {"名称", "数量", "单价", "合价", "编码"}};
    // A second dataset with no columns, added beside the rows.
    ReportDataset none{"销售", {}};
    // Declared after variables because members are constructed in declaration order, so variables
    // exists before data is built from it.
    ReportData data{variables};

    SalesSample() {
        variables.Set("订单类型", std::string("销售"));
        variables.Set("支付方式", std::string("现金"));
        variables.Set("合计", 12.5);
        // The category is added as a group, not a variable: the preview test expects "[变量]" not to
        // be offered for insertion.
        variables.AddCategoryIfMissing("变量");
        variables.Set("时间", std::string("2026-12-18 09:05:07"));
        // Empty values still count as variables; "[抬头]" must be offered even though its value is
        // empty.
        variables.Set("收银员", std::string());
        variables.Set("数量", 2);
        variables.Set("抬头", std::string());
        rows.AppendRow({std::string("矿泉水"), 1, 2.5, 2.5, std::string()});
        rows.AppendRow({std::string("方便面"), 1, 10.0, 10.0, std::string()});
        // AddDataset returns the data so calls chain; both datasets become available to the
        // templates.
        data.AddDataset(rows).AddDataset(none);
    }
};

class ReportDesignerTest : public desktop_test::DesktopTest {
  protected:
    // Each test works on its own copy of the template in a fresh folder, so saving never touches
    // the file under REPORT_TEMPLATES_DIR.
    void SetUp() override {
        DesktopTest::SetUp();
        char pattern[] = "/tmp/report-designer-XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern itself, which is why pattern is read back
        // afterwards; ASSERT stops the setup when no folder can be made.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ / "spxiaoshou.rmf";
        fs::copy_file(fs::path(REPORT_TEMPLATES_DIR) / "spxiaoshou.rmf", path_);
        // The answer is read at question time, so a test sets answer_ before each close it
        // triggers.
        prompts_.askUnsaved = [this](GtkWindow*) {
            ++questions_;
            return answer_;
        };
        prompts_.showError = [this](GtkWindow*, const std::string& text) {
            errors_.push_back(text);
        };
    }
    // Removes the folder and everything a test added to it, such as the long-named copy.
    void TearDown() override { fs::remove_all(folder_); }

    // Uses EXPECT rather than ASSERT for the load because gtest's ASSERT macros only work in
    // functions returning void.
    std::unique_ptr<ReportDesigner> Open(const fs::path& path) {
        auto tmpl = LoadTemplateFile(path);
        EXPECT_TRUE(tmpl.Ok()) << tmpl.Error();
        auto designer =
            std::make_unique<ReportDesigner>(nullptr, path, tmpl.Value(), sample_.data, prompts_);
        designer->Show();
        return designer;
    }

    // The template's first text object showing that text.
    static std::optional<ObjectRef> FindText(const ReportTemplate& tmpl, const std::string& text) {
        // Scans bands and then their objects in order and returns the first match as band and
        // object indices.
        for (std::size_t b = 0; b < tmpl.bands.size(); ++b) {
            for (std::size_t o = 0; o < tmpl.bands[b].objects.size(); ++o) {
                // get_if gives null for non-text content, such as lines, so those are skipped.
                const auto* content = std::get_if<TextObject>(&tmpl.bands[b].objects[o].content);
                if (content != nullptr && content->text == text)
                    return ObjectRef{b, o};
            }
        }
        return std::nullopt;
    }

    fs::path folder_;
    fs::path path_;
    SalesSample sample_;
    DesignerPrompts prompts_;
    UnsavedAnswer answer_ = UnsavedAnswer::kCancel;
    int questions_ = 0;
    std::vector<std::string> errors_;
};

TEST_F(ReportDesignerTest, PreviewShowsTheSampleRowsAndOffersTheVariablesAndColumns) {
    auto designer = Open(path_);
    // Preview is empty when the data cannot fill the template; LayoutError then says why.
    ASSERT_TRUE(designer->Preview()) << designer->LayoutError();
    std::vector<std::string> texts;
    for (const auto& page : designer->Preview()->pages) {
        for (const auto& placed : page.objects)
            texts.push_back(placed.text);
    }
    // Both rows of the sample's dataset must reach the laid-out pages.
    for (const char* row : {"矿泉水", "方便面"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), row), texts.end()) << row;

    // References are offered as "[variable]" and "[dataset.column]", one per column of each
    // dataset.
    const auto& offered = designer->InsertableReferences();
    for (const char* reference :
         {"[订单类型]", "[合计]", "[抬头]", "[销售列表.名称]", "[销售列表.数量]", "[销售列表.单价]",
          "[销售列表.合价]", "[销售列表.编码]"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), reference), offered.end()) << reference;
    EXPECT_EQ(std::find(offered.begin(), offered.end(), "[变量]"), offered.end());

    // The preview as the window draws it: a page with dark print on it.
    GtkWidget* area = designer->PreviewArea();
    // Drawing needs an allocated size, so this waits until the widget is mapped.
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(area); }));
    const int width = gtk_widget_get_allocated_width(area);
    const int height = gtk_widget_get_allocated_height(area);
    // Draws the widget offscreen into an image the size of its allocation, as the window would.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(area, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    int dark = 0;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed through the stride, which may be wider than four bytes times the
        // width.
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface));
        for (int x = 0; x < width; ++x)
            dark += (row[x] & 0xff) < 0x40 ? 1 : 0;
    }
    cairo_surface_destroy(surface);
    // More than 200 dark pixels means print was drawn on the page, not only a blank background.
    EXPECT_GT(dark, 200);
}

TEST_F(ReportDesignerTest, ATemplateTheDataCannotFillStillOpensForEditing) {
    ReportTemplate tmpl;
    TextObject name;
    name.text = "[其他.名称]";
    // A data band naming the dataset "其他", which the sample does not have, so no layout can be
    // made.
    tmpl.bands.push_back(Band{BandKind::kData, 5, "其他", "", {{0, 0, 40, 5, name}}});
    ReportDesigner designer(nullptr, path_, tmpl, sample_.data, prompts_);
    designer.Show();
    EXPECT_FALSE(designer.Preview());
    // The layout error must name the missing dataset.
    EXPECT_NE(designer.LayoutError().find("其他"), std::string::npos) << designer.LayoutError();
    Settle();  // drawn without a report

    // Editing and saving still work without a preview; the saved text proves the edit reached the
    // file.
    designer.Select(ObjectRef{0, 0});
    designer.SetText("[销售列表.名称]");
    ASSERT_TRUE(designer.Save());
    auto saved = LoadTemplateFile(path_);
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    EXPECT_EQ(std::get<TextObject>(saved.Value().bands[0].objects[0].content).text,
              "[销售列表.名称]");
}

TEST_F(ReportDesignerTest, EditedTextIsSavedAndAFailedSaveLeavesTheOldFileWhole) {
    auto designer = Open(path_);
    auto title = FindText(designer->Template(), "[抬头]");
    ASSERT_TRUE(title);
    designer->Select(title);
    // SetText replaces the text and InsertReference then appends to it, which yields "店名：[收银员]" in
    // the saved file.
    designer->SetText("店名：");
    designer->InsertReference("[收银员]");
    designer->SetAlign(HAlign::kRight);
    designer->SetFont(FontSpec{kDefaultFontFamily, 14, false});
    EXPECT_TRUE(designer->HasUnsavedChanges());
    ASSERT_TRUE(designer->Save());
    // A successful save clears the unsaved flag.
    EXPECT_FALSE(designer->HasUnsavedChanges());

    auto saved = LoadTemplateFile(path_);
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    const auto& object = saved.Value().bands[title->band].objects[title->object];
    const auto& text = std::get<TextObject>(object.content);
    EXPECT_EQ(text.text, "店名：[收银员]");
    EXPECT_EQ(text.align, HAlign::kRight);
    EXPECT_EQ(text.font.size, 14);
    EXPECT_FALSE(text.font.bold);

    // A template whose temporary file cannot be made beside it (its name would be too long).
    const fs::path longName = folder_ / (std::string(250, 'x') + ".rmf");
    fs::copy_file(path_, longName);
    const std::string before = ReadAll(longName);
    auto other = Open(longName);
    // The copy already carries the edit saved above, so the title is found by its new text.
    other->Select(FindText(other->Template(), "店名：[收银员]"));
    other->SetText("changed");
    // The failed save must report exactly one error containing "not saved", keep the unsaved flag
    // and leave the file's bytes unchanged.
    EXPECT_FALSE(other->Save());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("not saved"), std::string::npos) << errors_[0];
    EXPECT_TRUE(other->HasUnsavedChanges());
    EXPECT_EQ(ReadAll(longName), before);
}

TEST_F(ReportDesignerTest, DraggingAnObjectMovesItByTheDraggedDistance) {
    auto designer = Open(path_);
    auto title = FindText(designer->Template(), "[抬头]");
    ASSERT_TRUE(title);
    // A copy, not a reference, so the values before the drag survive the edit.
    const ReportObject before = designer->Template().bands[title->band].objects[title->object];
    const PlacedObject* placed = nullptr;
    // Finds where the title was placed on the first preview page by its band and object indices.
    for (const auto& object : designer->Preview()->pages[0].objects) {
        if (object.band_index == title->band && object.object_index == title->object)
            placed = &object;
    }
    ASSERT_NE(placed, nullptr);
    // PreviewPoint maps page coordinates to widget pixels; the two points are the box centre and a
    // point 5.5 and 2 page units from it, the distance the drag must move the object.
    auto [x, y] = designer->PreviewPoint(0, placed->box.x + placed->box.width / 2,
                                         placed->box.y + placed->box.height / 2);
    auto [x1, y1] = designer->PreviewPoint(0, placed->box.x + placed->box.width / 2 + 5.5,
                                           placed->box.y + placed->box.height / 2 + 2);
    // The mouse as the preview gets it: press, motion with the button held, release.
    GtkWidget* area = designer->PreviewArea();
    ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(area); }));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // Builds and delivers one pointer event straight to the preview widget; the window gets an
    // extra reference because gdk_event_free releases the event's window.
    auto send = [&](GdkEventType type, double atX, double atY) {
        GdkEvent* event = gdk_event_new(type);
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        if (type == GDK_MOTION_NOTIFY) {
            event->motion.x = atX;
            event->motion.y = atY;
            // Motion carries the first button's mask, as motion with the button held does.
            event->motion.state = GDK_BUTTON1_MASK;
        } else {
            event->button.x = atX;
            event->button.y = atY;
            event->button.button = GDK_BUTTON_PRIMARY;
        }
        gtk_widget_event(area, event);
        gdk_event_free(event);
    };
    send(GDK_BUTTON_PRESS, x, y);
    // The press on the object's centre selects it before any motion.
    EXPECT_EQ(designer->Selected(), title);
    // Two motion steps to the end point must move the object by the total distance once, not by
    // both steps added up.
    send(GDK_MOTION_NOTIFY, (x + x1) / 2, (y + y1) / 2);
    send(GDK_MOTION_NOTIFY, x1, y1);
    send(GDK_BUTTON_RELEASE, x1, y1);
    send(GDK_MOTION_NOTIFY, x1 + 100, y1 + 100);  // released: no longer dragging

    const ReportObject& after = designer->Template().bands[title->band].objects[title->object];
    // Tolerance of 0.05 page units allows for rounding in the pixel conversion.
    EXPECT_NEAR(after.x, before.x + 5.5, 0.05);
    EXPECT_NEAR(after.y, before.y + 2, 0.05);
    // Dragging moves the box without resizing it.
    EXPECT_EQ(after.width, before.width);
    EXPECT_TRUE(designer->HasUnsavedChanges());

    // A press beside every object selects nothing and drags nothing.
    auto [outsideX, outsideY] = designer->PreviewPoint(0, -2, -2);
    send(GDK_BUTTON_PRESS, outsideX, outsideY);
    EXPECT_FALSE(designer->Selected());
}

TEST_F(ReportDesignerTest, TextAndLineObjectsAreAddedAndDeleted) {
    auto designer = Open(path_);
    const auto objectsIn = [&](std::size_t band) {
        return designer->Template().bands[band].objects.size();
    };
    const std::size_t count = objectsIn(0);
    // With nothing selected, the new text goes into the first band; the test then reads band 0.
    designer->Select(std::nullopt);
    designer->AddText();
    ASSERT_EQ(objectsIn(0), count + 1);
    // The added object becomes the selection at the end of the band.
    EXPECT_EQ(designer->Selected(), (ObjectRef{0, count}));
    EXPECT_TRUE(
        std::holds_alternative<TextObject>(designer->Template().bands[0].objects.back().content));
    // The text edit applies to the new object and the preview is laid out again at once.
    designer->SetText("新增");
    bool shown = false;
    for (const auto& placed : designer->Preview()->pages[0].objects)
        shown = shown || placed.text == "新增";
    EXPECT_TRUE(shown);

    designer->AddLine();  // into the selected object's band
    ASSERT_EQ(objectsIn(0), count + 2);
    EXPECT_TRUE(
        std::holds_alternative<LineObject>(designer->Template().bands[0].objects.back().content));

    // Deleting the text at index count shifts the line down to that index, which the next delete
    // removes.
    designer->Select(ObjectRef{0, count});
    designer->DeleteSelected();
    EXPECT_FALSE(designer->Selected());
    ASSERT_EQ(objectsIn(0), count + 1);
    EXPECT_TRUE(
        std::holds_alternative<LineObject>(designer->Template().bands[0].objects.back().content));
    designer->Select(ObjectRef{0, count});
    designer->DeleteSelected();
    EXPECT_EQ(objectsIn(0), count);

    ASSERT_TRUE(designer->Save());
    auto saved = LoadTemplateFile(path_);
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    // The saved band has the original number of objects after one add and one delete of each kind.
    EXPECT_EQ(saved.Value().bands[0].objects.size(), count);
}

TEST_F(ReportDesignerTest, ClosingWithUnsavedChangesAsks) {
    auto designer = Open(path_);
    const std::string before = ReadAll(path_);
    designer->Select(ObjectRef{0, 0});
    // Moving the first object's box gives the designer an unsaved change.
    designer->SetBox({1, 1, 20, 5});

    answer_ = UnsavedAnswer::kCancel;
    gtk_window_close(designer->Window());  // as the window manager's close button does
    // With Cancel the question is asked once and the window stays open and visible.
    ASSERT_TRUE(Pump([&] { return questions_ == 1; }));
    Settle();
    EXPECT_TRUE(designer->IsOpen());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(designer->Window())));

    answer_ = UnsavedAnswer::kDiscard;
    gtk_window_close(designer->Window());
    // With Discard the window closes after a second question and the file keeps its old bytes.
    ASSERT_TRUE(Pump([&] { return !designer->IsOpen(); }));
    EXPECT_EQ(questions_, 2);
    EXPECT_EQ(ReadAll(path_), before);

    auto again = Open(path_);
    again->Select(ObjectRef{0, 0});
    again->SetBox({1, 1, 20, 5});
    answer_ = UnsavedAnswer::kSave;
    // RequestClose with Save closes at once, with no event pump, and writes the new x of 1 into
    // the file.
    again->RequestClose();
    EXPECT_FALSE(again->IsOpen());
    auto saved = LoadTemplateFile(path_);
    ASSERT_TRUE(saved.Ok()) << saved.Error();
    EXPECT_EQ(saved.Value().bands[0].objects[0].x, 1);

    // Nothing changed: it closes without asking.
    auto unchanged = Open(path_);
    unchanged->RequestClose();
    EXPECT_FALSE(unchanged->IsOpen());
    // Still three questions: the unchanged designer closed without asking.
    EXPECT_EQ(questions_, 3);
}

TEST_F(ReportDesignerTest, TheProgramKeepsRunningWhileTheDesignerIsOpen) {
    auto tmpl = LoadTemplateFile(path_);
    ASSERT_TRUE(tmpl.Ok()) << tmpl.Error();
    // Lives on the stack for the whole call below, which returns only after the designer closes,
    // so the timeout may point at it.
    struct Seen {
        int ticks = 0;
        bool closed = false;
    } seen;
    // A source of the program's on the default context: it goes on firing, then closes the
    // designer as its window's close button would.
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            // The first two ticks keep the source alive; the third closes every visible modal
            // toplevel.
            if (++seen->ticks < 3)
                return G_SOURCE_CONTINUE;
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
                GtkWindow* window = GTK_WINDOW(item->data);
                if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_modal(window)) {
                    gtk_window_close(window);
                    seen->closed = true;
                }
            }
            // Frees only the list; the windows belong to GTK.
            g_list_free(windows);
            // Removing the source ends its use of seen before the test returns.
            return G_SOURCE_REMOVE;
        },
        &seen);
    RunReportDesigner(nullptr, path_, tmpl.Value(), sample_.data);
    // Three ticks and a close show the default context kept dispatching other sources while
    // RunReportDesigner was running.
    EXPECT_EQ(seen.ticks, 3);
    EXPECT_TRUE(seen.closed);
}

}  // namespace
}  // namespace report::ui
