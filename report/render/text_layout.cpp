/*
 * Builds Pango layouts for report text objects from a Pango context tied to a Cairo context, set
 * up so font sizes in points come out in millimetres of user space with hinting and glyph rounding
 * off. Make applies the object's font, its text made valid UTF-8, a wrap width and an alignment;
 * Height and Width read the logical extents back in millimetres. TextMeasurer owns a 1×1 A8 image
 * surface and a context on it, so heights can be measured with no drawing going on.
 */
#include "report/render/text_layout.h"

#include <string>

namespace report {

namespace {

// Points are 1/72 inch, user space is in millimetres.
constexpr double kMillimetresPerInch = 25.4;

struct GFree {
    void operator()(char* text) const { g_free(text); }
};

}  // namespace

TextLayouts::TextLayouts(cairo_t* cr) : context_(pango_cairo_create_context(cr)) {
    // Pango turns points into device units at resolution/72, so 25.4 here makes a 10 pt font 10 ×
    // 25.4 / 72 ≈ 3.53 user units, which are millimetres.
    pango_cairo_context_set_resolution(context_.get(), kMillimetresPerInch);
    // Unhinted metrics keep a text's width independent of the scale it is drawn at.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    // Rounded glyph positions would snap to whole user units, which here are whole millimetres.
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
}

LayoutPtr TextLayouts::Make(const TextObject& object, std::string_view text,
                            double box_width) const {
    LayoutPtr layout(pango_layout_new(context_.get()));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, object.font.family.c_str());
    // The size goes in Pango units; 10.5 pt becomes 10.5 × 1024 = 10752, and any fraction below
    // 1/1024 pt is cut off by the cast.
    pango_font_description_set_size(font, static_cast<gint>(object.font.size * PANGO_SCALE));
    pango_font_description_set_weight(font,
                                      object.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(font);

    // The replacement text is newly allocated by GLib, so it is freed with g_free when `valid`
    // goes.
    std::unique_ptr<char, GFree> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    pango_layout_set_text(layout.get(), valid.get(), -1);
    if (object.word_wrap) {
        // Only a wrapping text gets a width; without one, lines break only at newlines. A box 30
        // mm wide gives 30 × 1024 Pango units.
        pango_layout_set_width(layout.get(), static_cast<int>(box_width * PANGO_SCALE));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    switch (object.align) {
        case HAlign::kLeft:
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
            break;
        case HAlign::kCenter:
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
            break;
        case HAlign::kRight:
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
            break;
    }
    return layout;
}

double TextLayouts::Height(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Logical extents are in Pango units, so dividing by PANGO_SCALE gives millimetres; the height
    // covers every wrapped line.
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

double TextLayouts::Width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

// The members are built in declaration order, so cr_ exists before the layouts are made from it.
TextMeasurer::TextMeasurer()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)),
      cr_(cairo_create(surface_)),
      layouts_(std::make_unique<TextLayouts>(cr_)) {}

TextMeasurer::~TextMeasurer() {
    // The layouts and their Pango context go first, then the Cairo context they were made from,
    // then its surface.
    layouts_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

double TextMeasurer::WrappedHeight(const TextObject& object, std::string_view text,
                                   double box_width) const {
    // The layout is a temporary and is released once its height has been read.
    return TextLayouts::Height(layouts_->Make(object, text, box_width).get());
}

}  // namespace report
