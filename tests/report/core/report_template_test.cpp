/*
 * Tests the reader and writer for the JSON template format, and the file load and save built on
 * them. Malformed documents must fail with an error that starts with the path of the bad member
 * and a reason. A template that leaves out optional members gets defaults. A template built in
 * code must survive writing to text and reading back. Every truncation and one-byte change of the
 * shipped receipt must either parse or fail with a message. A save that fails part-way must leave
 * the old file as it was, with no extra file beside it.
 */
#include "report/core/report_template.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/sandbox.h"

namespace report {
namespace {

using testing_support::SandboxTest;

// A valid template with one member left for each case to replace.
std::string TemplateWith(const std::string& page, const std::string& band) {
    // Builds a version 1 document around the given page and band text. For example,
    // TemplateWith(kPage, "") gives an empty "bands" array, so a case that breaks only a page
    // member fails on that member and nowhere else.
    return R"({"version": 1, "page": )" + page + R"(, "bands": [)" + band + "]}";
}
// A page that parses (a width with a "roll" height), so band cases fail only because of their
// band.
const std::string kPage = R"({"width": 80, "height": "roll"})";
std::string BandWithObject(const std::string& object) {
    // Wraps one object in a title band 10 high, so each object error is reported under the path
    // bands[0].objects[0].
    return R"({"kind": "title", "height": 10, "objects": [)" + object + "]}";
}

TEST(ReportTemplateTest, InvalidTemplatesNameWhatIsWrong) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Each reason is a prefix of the expected error, so a case may stop early. The "circle" case
    // leaves off the list of kinds. A version given as the string "1" is refused just like the
    // number 2.
    const Case cases[] = {
        {"", "not a JSON document"},
        {"{\"version\": 1,", "not a JSON document"},
        {"[1, 2]", "not a JSON object"},
        {R"({"page": {}, "bands": []})", "version: missing"},
        {R"({"version": 2, "page": {}, "bands": []})", "version: 2 is not a version"},
        {R"({"version": "1", "page": {}, "bands": []})", "version: 1 is not a version"},
        {R"({"version": 1, "bands": []})", "page: missing"},
        {R"({"version": 1, "page": {"width": 80, "height": 100}})", "bands: missing"},
        {TemplateWith(R"({"height": "roll"})", ""), "page.width: missing"},
        {TemplateWith(R"({"width": "80", "height": "roll"})", ""), "page.width: not a number"},
        {TemplateWith(R"({"width": 0, "height": "roll"})", ""), "page.width: out of range"},
        {TemplateWith(R"({"width": 80, "height": "long"})", ""),
         "page.height: neither a number nor \"roll\""},
        {TemplateWith(R"({"width": 80, "height": 1e9})", ""), "page.height: out of range"},
        {TemplateWith(R"({"width": 80, "height": "roll", "margins": {"left": 40, "right": 40}})",
                      ""),
         "page.margins: leave no room across the page"},
        {TemplateWith(kPage, R"({"kind": "middle", "height": 5})"),
         "bands[0].kind: \"middle\" is none of title, page_header, data, summary, page_footer"},
        {TemplateWith(kPage, R"({"kind": "data", "height": 5})"), "bands[0].dataset: missing"},
        {TemplateWith(kPage, R"({"kind": "title", "height": -1})"),
         "bands[0].height: out of range"},
        {TemplateWith(kPage, R"({"kind": "title", "height": 5, "objects": {}})"),
         "bands[0].objects: not an array"},
        {TemplateWith(kPage, BandWithObject("3")), "bands[0].objects[0]: not an object"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "text", "x": 0, "y": 0, "width": 10})")),
         "bands[0].objects[0].height: missing"},
        {TemplateWith(kPage, BandWithObject(
                                 R"({"type": "circle", "x": 0, "y": 0, "width": 1, "height": 1})")),
         "bands[0].objects[0].type: \"circle\" is none of"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "text", "x": 0, "y": 0, "width": 1,
             "height": 1, "text": "a", "decimals": 2.5})")),
         "bands[0].objects[0].decimals: not a whole number"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "text", "x": 0, "y": 0, "width": 1,
             "height": 1, "text": "a", "font": {"size": 0}})")),
         "bands[0].objects[0].font.size: out of range"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "text", "x": 0, "y": 0, "width": 1,
             "height": 1, "text": "a", "wrap": "yes"})")),
         "bands[0].objects[0].wrap: not true or false"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "text", "x": 0, "y": 0, "width": 1,
             "height": 1, "text": 5})")),
         "bands[0].objects[0].text: not a text"},
        {TemplateWith(kPage, BandWithObject(R"({"type": "picture", "x": 0, "y": 0, "width": 1,
             "height": 1, "jpeg": "iVBORw0KGgo="})")),
         "bands[0].objects[0].jpeg: not a JPEG picture in Base64"},
    };
    // The cases run in order, and an ASSERT failure ends the whole test at the first one that
    // parses.
    for (const Case& c : cases) {
        const auto parsed = ParseTemplate(c.text);
        ASSERT_FALSE(parsed.Ok()) << c.text;
        // rfind with start position 0 can match only at position 0, so this checks that the error
        // begins with the reason and allows more detail after it.
        EXPECT_EQ(parsed.Error().rfind(c.reason, 0), 0u)
            << c.text << "\n  gave: " << parsed.Error() << "\n  want: " << c.reason;
    }
}

TEST(ReportTemplateTest, MissingOptionalMembersTakeTheirDefaults) {
    // Saved by an editor that puts a byte-order mark first.
    const auto parsed = ParseTemplate(
        "\xEF\xBB\xBF" +
        TemplateWith(
            kPage,
            BandWithObject(
                R"({"type": "text", "x": 1, "y": 2, "width": 3, "height": 4, "text": "[合计]"})")));
    ASSERT_TRUE(parsed.Ok()) << parsed.Error();
    const ReportTemplate& tmpl = parsed.Value();
    // page.height is empty for a "roll" page, meaning it has no fixed height.
    EXPECT_FALSE(tmpl.page.height);
    EXPECT_EQ(tmpl.page.roll_max_length, kMaxRollPageLength);
    EXPECT_EQ(tmpl.page.margins.left, 0);
    // std::get throws if the object was read as another kind, and that throw fails the test.
    const auto& text = std::get<TextObject>(tmpl.bands.at(0).objects.at(0).content);
    EXPECT_EQ(text.text, "[合计]");
    EXPECT_EQ(text.font.family, "WenQuanYi Micro Hei");
    EXPECT_EQ(text.align, HAlign::kLeft);
    // With no decimals set, numbers print as they are, as the text-reference cases show ("12.5").
    EXPECT_FALSE(text.decimals);
}

// Uses every object kind and text that needs escaping: quotes in the printer name, and a newline
// and a trailing backslash in the title. Sizes that are not whole numbers (297.5, 2.5, 0.3) test
// that numbers are written exactly.
ReportTemplate EveryKindOfObject() {
    ReportTemplate tmpl;
    tmpl.page.width = 80;
    tmpl.page.height = 297.5;
    tmpl.page.margins = {3, 2.5, 3, 4};
    tmpl.page.printer = "前台 \"POS-80\"";
    TextObject title{
        "[抬头]\n第二行\\", HAlign::kCenter, VAlign::kMiddle, {"Noto Sans", 12, true}, true, 2};
    // The fourth string ties this title band to the "销售列表" dataset. The layout tests show that
    // such a band appears only when that dataset has rows.
    tmpl.bands.push_back(Band{BandKind::kTitle, 12, "", "销售列表", {{0, 0, 74, 8, title}}});
    TextObject name;
    name.text = "[销售列表.名称]";
    tmpl.bands.push_back(Band{BandKind::kData,
                              5,
                              "销售列表",
                              "",
                              {{0, 0, 30, 5, name},
                               {0, 5, 74, 0, LineObject{0.3, true}},
                               {1, 1, 2, 2, RectangleObject{0.1, true}},
                               {40, 0, 10, 5, PictureObject{{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}}}}});
    // A footer of height 0 with no objects checks that an empty object list and a zero height both
    // survive the round trip.
    tmpl.bands.push_back(Band{BandKind::kPageFooter, 0, "", "", {}});
    return tmpl;
}

TEST(ReportTemplateTest, TextFormRoundTrips) {
    const ReportTemplate tmpl = EveryKindOfObject();
    const std::string text = TemplateToText(tmpl);
    const auto parsed = ParseTemplate(text);
    ASSERT_TRUE(parsed.Ok()) << parsed.Error() << "\n" << text;
    // Writing the parsed template again must give the same text, so nothing is lost or reordered
    // by a read followed by a write.
    EXPECT_EQ(TemplateToText(parsed.Value()), text);
    const auto& picture = std::get<PictureObject>(parsed.Value().bands[1].objects[3].content);
    EXPECT_EQ(picture.jpeg, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}));
    EXPECT_EQ(parsed.Value().page.printer, "前台 \"POS-80\"");
    // One object a line, so that edits diff line by line.
    EXPECT_NE(text.find("\n        {\"type\": \"line\", \"x\": 0, \"y\": 5, \"width\": 74, "
                        "\"height\": 0, \"thickness\": 0.3, \"dashed\": true},\n"),
              std::string::npos)
        << text;
}

// Every cut and every one-byte change of the default receipt either still parses or is refused
// with a reason; none crashes the reader (run under the sanitizers).
TEST(ReportTemplateTest, DamagedTemplatesAreRefusedNotCrashedOn) {
    // REPORT_TEMPLATES_DIR comes from the build. The shipped receipt must parse first, otherwise
    // the loops below would prove nothing.
    std::ifstream file(std::filesystem::path(REPORT_TEMPLATES_DIR) / "spxiaoshou.rmf");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    ASSERT_TRUE(ParseTemplate(text).Ok());
    // cut runs up to size - 2, so the prefix missing only the last byte is skipped because it may
    // still be a whole document. cut 0 checks the empty text.
    for (std::size_t cut = 0; cut + 1 < text.size(); ++cut) {
        const auto parsed = ParseTemplate(std::string_view(text).substr(0, cut));
        EXPECT_FALSE(parsed.Ok()) << cut;
    }
    int refused = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A digit, a minus sign, a quote, a closing brace, and 0xFF, a byte that valid UTF-8 never
        // contains.
        for (const char replacement : {'0', '-', '"', '}', '\xFF'}) {
            std::string damaged = text;
            damaged[at] = replacement;
            const auto parsed = ParseTemplate(damaged);
            // Some changes still parse, such as a digit replaced by '0' inside a number, so only
            // refusals are checked for a non-empty reason.
            if (!parsed.Ok()) {
                EXPECT_FALSE(parsed.Error().empty());
                ++refused;
            }
        }
    }
    // At least one change must be refused, so the loop cannot pass if every document is accepted.
    EXPECT_GT(refused, 0);
}

// Uses the folder that SandboxTest hands out through Folder(), along with its WriteFile and
// ReadFile helpers.
class TemplateFileTest : public SandboxTest {};

TEST_F(TemplateFileTest, SavedTemplateLoadsBack) {
    const auto path = Folder() / "spxiaoshou.rmf";
    ASSERT_TRUE(SaveTemplateFile(path, EveryKindOfObject()).Ok());
    const auto loaded = LoadTemplateFile(path);
    ASSERT_TRUE(loaded.Ok()) << loaded.Error();
    EXPECT_EQ(TemplateToText(loaded.Value()), TemplateToText(EveryKindOfObject()));
    // One entry in the folder means the save left no temporary or extra file next to the template.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 1);
}

TEST_F(TemplateFileTest, LoadFailuresNameTheFileAndTheReason) {
    WriteFile(Folder() / "bad.rmf", "{\"version\": 1, \"page\": 5, \"bands\": []}");
    const auto bad = LoadTemplateFile(Folder() / "bad.rmf");
    ASSERT_FALSE(bad.Ok());
    // A load error is the quoted path, then ": ", then the parse reason. Here "page" is the number
    // 5.
    EXPECT_EQ(bad.Error(),
              "Report template \"" + (Folder() / "bad.rmf").string() + "\": page: not an object");
    const auto missing = LoadTemplateFile(Folder() / "none.rmf");
    ASSERT_FALSE(missing.Ok());
    // For a file that cannot be opened, the system's error text follows the quoted name.
    EXPECT_NE(missing.Error().find("none.rmf\": No such file or directory"), std::string::npos)
        << missing.Error();
    // Loading a directory must fail as well.
    const auto folder = LoadTemplateFile(Folder());
    EXPECT_FALSE(folder.Ok());
}

TEST_F(TemplateFileTest, AFailedSaveLeavesTheOldFileWhole) {
    const auto path = Folder() / "spjiaoban.rmf";
    WriteFile(path, "the old template");
    // Let no file grow past 100 bytes: the write of the new text fails part-way (EFBIG).
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process. Ignoring it
    // turns the overflow into a write failing with EFBIG.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered, so it can be raised back afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status saved = SaveTemplateFile(path, EveryKindOfObject());
    // The limit and the handler are restored before any ASSERT, because an ASSERT returns early
    // and would otherwise leave the whole test process limited.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved.Ok());
    // "File too large" is the system text for EFBIG.
    EXPECT_NE(saved.Error().find("not saved: File too large"), std::string::npos) << saved.Error();
    EXPECT_EQ(ReadFile(path), "the old template");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 1)
        << "the temporary file is removed";

    // The folder "no folder" does not exist, so the save has nowhere to write.
    const Status nowhere = SaveTemplateFile(Folder() / "no folder" / "x.rmf", EveryKindOfObject());
    EXPECT_FALSE(nowhere.Ok());
}

}  // namespace
}  // namespace report
