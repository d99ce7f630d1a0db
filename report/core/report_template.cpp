/*
 * Converts between the JSON text form and ReportTemplate. Parsing goes top-down, from ReadTemplate
 * through ReadPage, ReadBand and ReadObject to ReadFont, each using a Reader that carries the
 * dotted path of the object it reads. Any bad member throws BadMember with that path and a reason.
 * Only ParseTemplate catches it and turns it into a Failure, so the first bad member ends the
 * parse. Writing goes the other way through TemplateToText and WriteObject: they emit members in a
 * fixed order and turn enums into words through the same tables the parser matches against.
 */
#include "report/core/report_template.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/base64.h"
#include "platform/json.h"
#include "report/core/template_text_writer.h"
#include "report/core/value_text.h"

namespace report {

namespace {

using plat::JsonValue;

// Bounds that keep a hostile or mistyped template from asking for absurd pages and fonts.
constexpr double kMaxLength = kMaxRollPageLength;
constexpr double kMaxFontSize = 200;
constexpr double kMaxThickness = 20;
constexpr int kMaxDecimals = 9;

// Shared by Choice when reading and by NameOf when writing; the table order also sets the order of
// the allowed words in Choice's error text.
constexpr std::array<std::pair<BandKind, const char*>, 5> kBandKinds{{
    {BandKind::kTitle, "title"},
    {BandKind::kPageHeader, "page_header"},
    {BandKind::kData, "data"},
    {BandKind::kSummary, "summary"},
    {BandKind::kPageFooter, "page_footer"},
}};
constexpr std::array<std::pair<HAlign, const char*>, 3> kHAligns{{
    {HAlign::kLeft, "left"},
    {HAlign::kCenter, "center"},
    {HAlign::kRight, "right"},
}};
constexpr std::array<std::pair<VAlign, const char*>, 3> kVAligns{{
    {VAlign::kTop, "top"},
    {VAlign::kMiddle, "middle"},
    {VAlign::kBottom, "bottom"},
}};

// Linear lookup of an enum's word; a value not in the table gives the first entry's word, for
// example "title" for band kinds.
template <class Enum, std::size_t N>
const char* NameOf(const std::array<std::pair<Enum, const char*>, N>& names, Enum value) {
    for (const auto& [e, name] : names) {
        if (e == value) {
            return name;
        }
    }
    return names[0].second;
}

// Thrown inside the parser only, with the path of the offending member; ParseTemplate turns it
// into a Failure.
struct BadMember {
    std::string reason;
};

// A JSON object being read, with its path for the error texts.
class Reader {
  public:
    // The root Reader gets an empty path, so its members are named bare ("version", "page").
    Reader(JsonValue value, std::string path) : value_(value), path_(std::move(path)) {}

    // Builds paths step by step: from "" it gives "page", from "page" it gives "page.margins", and
    // from there "page.margins.left".
    std::string PathOf(std::string_view name) const {
        return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
    }

    // Every parse error leaves through here; the throw unwinds to ParseTemplate, so no half-built
    // template reaches a caller.
    [[noreturn]] void Fail(std::string_view name, std::string_view what) const {
        throw BadMember{PathOf(name) + ": " + std::string(what)};
    }

    // A JSON null counts as absent, so "size": null takes the fallback just as a missing member
    // does.
    std::optional<JsonValue> Optional(std::string_view name) const {
        auto member = value_.Member(name);
        if (member && member->IsNull()) {
            return std::nullopt;
        }
        return member;
    }

    JsonValue Required(std::string_view name) const {
        auto member = Optional(name);
        if (!member) {
            Fail(name, "missing");
        }
        return *member;
    }

    // The returned Reader's path ends with this member's name, so errors inside it read like
    // "page.margins: not an object" or "page.margins.top: missing".
    Reader Object(std::string_view name) const {
        JsonValue member = Required(name);
        if (!member.IsObject()) {
            Fail(name, "not an object");
        }
        return Reader(member, PathOf(name));
    }

    // The fallback applies only to an absent or null member; a present value is range-checked even
    // when a fallback exists.
    double Number(std::string_view name, double min, double max,
                  std::optional<double> fallback = std::nullopt) const {
        auto member = Optional(name);
        if (!member) {
            if (fallback) {
                return *fallback;
            }
            Fail(name, "missing");
        }
        return CheckNumber(*member, name, min, max);
    }

    double CheckNumber(JsonValue member, std::string_view name, double min, double max) const {
        if (!member.IsNumber()) {
            Fail(name, "not a number");
        }
        const double value = member.AsDouble();
        // The negated form also rejects a NaN, should the JSON layer produce one, because a NaN
        // fails both comparisons.
        if (!(value >= min && value <= max)) {
            Fail(name, "out of range (" + FormatNumber(min) + " to " + FormatNumber(max) + ")");
        }
        return value;
    }

    // The range check runs on the double first, so the cast below only sees values inside [min,
    // max]. For example, 2.5 passes the range but fails the floor test. There is no fallback, so
    // an absent member fails as "missing".
    int Whole(std::string_view name, int min, int max) const {
        const double value = Number(name, min, max);
        if (value != std::floor(value)) {
            Fail(name, "not a whole number");
        }
        return static_cast<int>(value);
    }

    std::string Text(std::string_view name, std::optional<std::string> fallback) const {
        auto member = Optional(name);
        if (!member) {
            if (fallback) {
                return *fallback;
            }
            Fail(name, "missing");
        }
        if (!member->IsString()) {
            Fail(name, "not a text");
        }
        return member->AsText();
    }

    bool Flag(std::string_view name, bool fallback) const {
        auto member = Optional(name);
        if (!member) {
            return fallback;
        }
        if (!member->IsBool()) {
            Fail(name, "not true or false");
        }
        return member->AsBool();
    }

    // With a fallback, an absent member takes it; without one, Text reports "missing". The allowed
    // list grows as the loop runs, so by the time Fail is reached it holds every word, for example
    // "left, center, right".
    template <class Enum, std::size_t N>
    Enum Choice(std::string_view name, const std::array<std::pair<Enum, const char*>, N>& names,
                std::optional<Enum> fallback) const {
        auto member = Optional(name);
        if (!member && fallback) {
            return *fallback;
        }
        const std::string text = Text(name, std::nullopt);
        std::string allowed;
        for (const auto& [value, word] : names) {
            if (text == word) {
                return value;
            }
            allowed += allowed.empty() ? "" : ", ";
            allowed += word;
        }
        // Fail is [[noreturn]], so no return statement is needed after it.
        Fail(name, "\"" + text + "\" is none of " + allowed);
    }

    const JsonValue& Value() const { return value_; }
    const std::string& Path() const { return path_; }

  private:
    JsonValue value_;
    std::string path_;
};

// Width is required. Height must be a number or the word "roll"; "roll" leaves setup.height empty.
PageSetup ReadPage(const Reader& page) {
    PageSetup setup;
    setup.width = page.Number("width", 1, kMaxLength);
    const JsonValue height = page.Required("height");
    if (height.IsString()) {
        if (height.AsText() != "roll") {
            page.Fail("height", "neither a number nor \"roll\"");
        }
    } else {
        setup.height = page.CheckNumber(height, "height", 1, kMaxLength);
    }
    // Read for fixed-length pages too, where it only matters to the room check below if height is
    // absent.
    setup.roll_max_length = page.Number("roll_max_length", 10, kMaxLength, kMaxRollPageLength);
    // Margins are optional; without them all four stay 0 and the room checks below still run.
    if (page.Optional("margins")) {
        const Reader margins = page.Object("margins");
        setup.margins.left = margins.Number("left", 0, kMaxLength, 0.0);
        setup.margins.top = margins.Number("top", 0, kMaxLength, 0.0);
        setup.margins.right = margins.Number("right", 0, kMaxLength, 0.0);
        setup.margins.bottom = margins.Number("bottom", 0, kMaxLength, 0.0);
    }
    // For example, width 80 with left 40 and right 40 fails, because 80 >= 80.
    if (setup.margins.left + setup.margins.right >= setup.width) {
        page.Fail("margins", "leave no room across the page");
    }
    // A roll has no height, so the vertical check uses roll_max_length: with the default 5000, top
    // plus bottom must stay below 5000.
    const double length = setup.height.value_or(setup.roll_max_length);
    if (setup.margins.top + setup.margins.bottom >= length) {
        page.Fail("margins", "leave no room down the page");
    }
    setup.printer = page.Text("printer", std::string());
    return setup;
}

// A missing font member keeps FontSpec's defaults. A present font object fills each absent member
// with the same defaults: the default family, size 9 via font.size, and bold false.
FontSpec ReadFont(const Reader& object) {
    FontSpec font;
    if (!object.Optional("font")) {
        return font;
    }
    const Reader reader = object.Object("font");
    font.family = reader.Text("family", std::string(kDefaultFontFamily));
    if (font.family.empty()) {
        reader.Fail("family", "empty");
    }
    font.size = reader.Number("size", 1, kMaxFontSize, font.size);
    font.bold = reader.Flag("bold", false);
    return font;
}

// Geometry is read before the type, so a bad x or width is reported even for an unknown type.
ReportObject ReadObject(const Reader& object) {
    ReportObject result;
    result.x = object.Number("x", 0, kMaxLength);
    result.y = object.Number("y", 0, kMaxLength);
    result.width = object.Number("width", 0, kMaxLength);
    result.height = object.Number("height", 0, kMaxLength);
    const std::string type = object.Text("type", std::nullopt);
    if (type == "text") {
        TextObject text;
        text.text = object.Text("text", std::nullopt);
        text.align = object.Choice("align", kHAligns, std::optional(HAlign::kLeft));
        text.valign = object.Choice("valign", kVAligns, std::optional(VAlign::kTop));
        text.font = ReadFont(object);
        text.word_wrap = object.Flag("wrap", false);
        // Without the member, decimals stays empty and the shortest form is used.
        if (object.Optional("decimals")) {
            text.decimals = object.Whole("decimals", 0, kMaxDecimals);
        }
        result.content = std::move(text);
    } else if (type == "line") {
        LineObject line;
        line.thickness = object.Number("thickness", 0, kMaxThickness, line.thickness);
        line.dashed = object.Flag("dashed", false);
        result.content = line;
    } else if (type == "rectangle") {
        RectangleObject rectangle;
        rectangle.thickness = object.Number("thickness", 0, kMaxThickness, rectangle.thickness);
        rectangle.filled = object.Flag("filled", false);
        result.content = rectangle;
    } else if (type == "picture") {
        PictureObject picture;
        // The braces build an empty optional, so "jpeg" is required rather than defaulted.
        const std::vector<std::uint8_t> bytes = common::Base64Decode(object.Text("jpeg", {}));
        // A JPEG file opens with the start-of-image marker; decoding is the renderer's.
        if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
            object.Fail("jpeg", "not a JPEG picture in Base64");
        }
        picture.jpeg = bytes;
        result.content = std::move(picture);
    } else {
        // Fail throws, so result is never returned without content set from the document.
        object.Fail("type", "\"" + type + "\" is none of text, line, rectangle, picture");
    }
    return result;
}

// Kind has no fallback, so a band without one fails as "missing". A data band must name a
// non-empty dataset. Other kinds read when_rows instead and never look at a dataset member;
// likewise a data band never reads when_rows.
Band ReadBand(const Reader& band) {
    Band result;
    result.kind = band.Choice("kind", kBandKinds, std::optional<BandKind>());
    result.height = band.Number("height", 0, kMaxLength);
    if (result.kind == BandKind::kData) {
        result.dataset = band.Text("dataset", std::nullopt);
        if (result.dataset.empty()) {
            band.Fail("dataset", "empty");
        }
    } else {
        result.when_rows = band.Text("when_rows", std::string());
    }
    if (auto objects = band.Optional("objects")) {
        if (!objects->IsArray()) {
            band.Fail("objects", "not an array");
        }
        for (std::size_t i = 0; i < objects->Size(); ++i) {
            // Array paths are built by hand, for example "bands[1].objects[0]", because PathOf
            // only joins with dots; the element's Reader then extends the path with dots.
            const std::string path = band.PathOf("objects") + "[" + std::to_string(i) + "]";
            const JsonValue object = objects->At(i);
            if (!object.IsObject()) {
                // Thrown directly rather than through Fail, which would append a member name to
                // the path.
                throw BadMember{path + ": not an object"};
            }
            result.objects.push_back(ReadObject(Reader(object, path)));
        }
    }
    return result;
}

ReportTemplate ReadTemplate(const Reader& root) {
    const JsonValue version = root.Required("version");
    // Compared as a number, so 1 and 1.0 are accepted but the text "1" is not.
    if (!version.IsNumber() || version.AsDouble() != kTemplateVersion) {
        root.Fail("version", version.AsText() + " is not a version this program reads (" +
                                 std::to_string(kTemplateVersion) + ")");
    }
    ReportTemplate tmpl;
    tmpl.page = ReadPage(root.Object("page"));
    const JsonValue bands = root.Required("bands");
    if (!bands.IsArray()) {
        root.Fail("bands", "not an array");
    }
    for (std::size_t i = 0; i < bands.Size(); ++i) {
        // The root path is empty, so element paths start with "bands[" and no leading dot.
        const std::string path = "bands[" + std::to_string(i) + "]";
        const JsonValue band = bands.At(i);
        if (!band.IsObject()) {
            throw BadMember{path + ": not an object"};
        }
        tmpl.bands.push_back(ReadBand(Reader(band, path)));
    }
    return tmpl;
}

// All three members are written even when they equal the defaults.
void WriteFont(TemplateTextWriter& out, const FontSpec& font) {
    out.BeginInlineObject("font");
    out.Text("family", font.family);
    out.Number("size", font.size);
    out.Flag("bold", font.bold);
    out.EndInlineObject();
}

void WriteObject(TemplateTextWriter& out, const ReportObject& object) {
    out.BeginInlineObject();
    // std::visit needs an overload for every alternative of the variant, so a new content type
    // will not compile here until it gets a name.
    struct TypeName {
        const char* operator()(const TextObject&) const { return "text"; }
        const char* operator()(const LineObject&) const { return "line"; }
        const char* operator()(const RectangleObject&) const { return "rectangle"; }
        const char* operator()(const PictureObject&) const { return "picture"; }
    };
    out.Text("type", std::visit(TypeName{}, object.content));
    out.Number("x", object.x);
    out.Number("y", object.y);
    out.Number("width", object.width);
    out.Number("height", object.height);
    // Type-specific members follow the shared geometry, in the same order for every object of a
    // type.
    if (const auto* text = std::get_if<TextObject>(&object.content)) {
        out.Text("text", text->text);
        out.Text("align", NameOf(kHAligns, text->align));
        out.Text("valign", NameOf(kVAligns, text->valign));
        WriteFont(out, text->font);
        out.Flag("wrap", text->word_wrap);
        // Written only when set, matching the parser, which leaves decimals empty when the member
        // is absent.
        if (text->decimals) {
            out.Number("decimals", *text->decimals);
        }
    } else if (const auto* line = std::get_if<LineObject>(&object.content)) {
        out.Number("thickness", line->thickness);
        out.Flag("dashed", line->dashed);
    } else if (const auto* rectangle = std::get_if<RectangleObject>(&object.content)) {
        out.Number("thickness", rectangle->thickness);
        out.Flag("filled", rectangle->filled);
    } else if (const auto* picture = std::get_if<PictureObject>(&object.content)) {
        out.Text("jpeg", common::Base64Encode(picture->jpeg));
    }
    out.EndInlineObject();
}

}  // namespace

// Strips a UTF-8 byte-order mark, then checks that the text is a JSON object before any Reader
// runs; the Readers assume an object root.
Result<ReportTemplate> ParseTemplate(std::string_view text) {
    // Editors on the desk may save UTF-8 with a byte-order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    auto document = plat::JsonDocument::Parse(text);
    if (!document) {
        return Failure{"not a JSON document"};
    }
    if (!document->Root().IsObject()) {
        return Failure{"not a JSON object"};
    }
    // The try covers the whole read, so the first bad member anywhere ends the parse with its path
    // and reason.
    try {
        return ReadTemplate(Reader(document->Root(), std::string()));
    } catch (const BadMember& bad) {
        return Failure{bad.reason};
    }
}

// Margins and the objects array are always written, even when zero or empty. A data band writes
// its dataset, and other kinds write when_rows only when it is set, mirroring what ReadBand reads
// for each kind.
std::string TemplateToText(const ReportTemplate& tmpl) {
    TemplateTextWriter out;
    out.BeginObject();
    out.Number("version", kTemplateVersion);
    out.BeginObject("page");
    out.Number("width", tmpl.page.width);
    // An empty height is written as the word "roll", the same form ReadPage accepts.
    if (tmpl.page.height) {
        out.Number("height", *tmpl.page.height);
    } else {
        out.Text("height", "roll");
    }
    out.Number("roll_max_length", tmpl.page.roll_max_length);
    out.BeginInlineObject("margins");
    out.Number("left", tmpl.page.margins.left);
    out.Number("top", tmpl.page.margins.top);
    out.Number("right", tmpl.page.margins.right);
    out.Number("bottom", tmpl.page.margins.bottom);
    out.EndInlineObject();
    out.Text("printer", tmpl.page.printer);
    out.EndObject();
    out.BeginArray("bands");
    for (const Band& band : tmpl.bands) {
        out.BeginObject();
        out.Text("kind", NameOf(kBandKinds, band.kind));
        out.Number("height", band.height);
        if (band.kind == BandKind::kData) {
            out.Text("dataset", band.dataset);
        } else if (!band.when_rows.empty()) {
            out.Text("when_rows", band.when_rows);
        }
        out.BeginArray("objects");
        for (const ReportObject& object : band.objects) {
            WriteObject(out, object);
        }
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    return out.Finish();
}

}  // namespace report
