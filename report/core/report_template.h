#pragma once
// The report template: the page, the bands laid out on it and the objects each band draws,
// and its text form (a JSON document, described in report/FORMAT.md) read from and written to
// the template files. Every length is in millimetres, font sizes in points, texts UTF-8.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/core/report_result.h"

namespace report {

// The version of the text form this engine reads and writes.
inline constexpr int kTemplateVersion = 1;
// The font a template names unless it says otherwise; it carries the CJK characters.
inline constexpr const char* kDefaultFontFamily = "WenQuanYi Micro Hei";
// The longest page a roll is cut into: under the 200-inch page limit of PDF readers.
inline constexpr double kMaxRollPageLength = 5000.0;

struct Margins {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct PageSetup {
    double width = 80;
    // The page length; nothing for a roll, whose pages are as long as their content.
    std::optional<double> height;
    // A roll's content is cut into pages no longer than this.
    double roll_max_length = kMaxRollPageLength;
    Margins margins;
    // The printer the template was laid out for; empty for the default printer.
    std::string printer;
};

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kMiddle, kBottom };

struct FontSpec {
    std::string family = kDefaultFontFamily;
    double size = 9;  // points
    bool bold = false;
};

// Literal text mixed with references: "[name]" a variable, "[dataset.column]" the column of
// the current row of a data band over that dataset, "[[" a literal "[". A reference that names
// nothing prints as written.
struct TextObject {
    std::string text;
    HAlign align = HAlign::kLeft;
    VAlign valign = VAlign::kTop;
    FontSpec font;
    // Long lines break at word (or CJK character) boundaries and the band grows to hold them;
    // without it a line is cut at the object's right edge.
    bool word_wrap = false;
    // Digits after the decimal point for real values; nothing for the shortest form. Integers
    // and texts print as they are.
    std::optional<int> decimals;
};

// A straight line from the object's top-left to its bottom-right corner (a zero height gives
// a horizontal line, a zero width a vertical one).
struct LineObject {
    double thickness = 0.2;
    bool dashed = false;
};

struct RectangleObject {
    double thickness = 0.2;
    bool filled = false;  // black fill
};

// A JPEG picture, kept inside the template, scaled to fit its box with its proportions kept.
struct PictureObject {
    std::vector<std::uint8_t> jpeg;
};

struct ReportObject {
    // Position inside the band (from its top-left corner inside the page margins) and size.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::variant<TextObject, LineObject, RectangleObject, PictureObject> content;
};

// kTitle, kData and kSummary bands flow down the page in the template's order (a data band
// once per row of its dataset); kPageHeader and kPageFooter bands open and close every page.
enum class BandKind { kTitle, kPageHeader, kData, kSummary, kPageFooter };

struct Band {
    BandKind kind = BandKind::kTitle;
    double height = 0;
    std::string dataset;  // kData only: the dataset it repeats over
    // A band of any other kind naming a dataset here is printed only when that dataset has
    // rows (the headings above a table that may be empty); empty to print it always.
    std::string when_rows;
    std::vector<ReportObject> objects;
};

struct ReportTemplate {
    PageSetup page;
    std::vector<Band> bands;
};

// The template of the text form; a failure names what is wrong and where ("bands[2].objects[0]
// .width: not a number").
Result<ReportTemplate> ParseTemplate(std::string_view text);
// The text form of the template (indented JSON, members in a fixed order, so that two
// versions of a template diff line by line).
std::string TemplateToText(const ReportTemplate& tmpl);

// Reads and parses the file; a failure names the file and the reason.
Result<ReportTemplate> LoadTemplateFile(const std::filesystem::path& path);
// Writes the template to a temporary file beside the target and renames it over the target,
// so a crash or a failed write leaves the old file whole.
Status SaveTemplateFile(const std::filesystem::path& path, const ReportTemplate& tmpl);

}  // namespace report
