#pragma once
// Pango layouts of text objects, made the same way for measuring and for drawing so that a
// text wraps at the same places on a preview as in the PDF: user space in millimetres, font
// sizes in points, hinting off.
#include <pango/pangocairo.h>

#include <memory>
#include <string_view>

#include "report/core/report_template.h"

namespace report {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

class TextLayouts {
  public:
    // Layouts for drawing into `cr`, whose user space must be in millimetres when they are
    // drawn (Refresh after changing its transformation).
    explicit TextLayouts(cairo_t* cr);
    TextLayouts(const TextLayouts&) = delete;
    TextLayouts& operator=(const TextLayouts&) = delete;

    // The layout of `text` (UTF-8; invalid bytes are replaced) as the object sets it in a box
    // `box_width` wide.
    LayoutPtr Make(const TextObject& object, std::string_view text, double box_width) const;
    // The height of the laid-out text in millimetres.
    static double Height(PangoLayout* layout);
    static double Width(PangoLayout* layout);

    void Refresh(cairo_t* cr) const { pango_cairo_update_context(cr, context_.get()); }

  private:
    std::unique_ptr<PangoContext, GObjectUnref> context_;
};

// A text measurer of its own, not tied to any drawing.
class TextMeasurer {
  public:
    TextMeasurer();
    ~TextMeasurer();
    TextMeasurer(const TextMeasurer&) = delete;
    TextMeasurer& operator=(const TextMeasurer&) = delete;

    // The height a wrapping text needs in a box of that width, in millimetres.
    double WrappedHeight(const TextObject& object, std::string_view text, double box_width) const;

  private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    std::unique_ptr<TextLayouts> layouts_;
};

}  // namespace report
