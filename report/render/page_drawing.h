#pragma once
// Draws laid-out pages of one template into Cairo contexts.
#include <cairo.h>

#include <map>
#include <memory>
#include <utility>

#include "report/core/report_result.h"
#include "report/core/report_template.h"
#include "report/render/jpeg_image.h"
#include "report/render/report_renderer.h"

namespace report {

class PageDrawer {
  public:
    explicit PageDrawer(const ReportTemplate& tmpl) : tmpl_(tmpl) {}

    // Decodes every picture of the template; a failure names the first that is no usable JPEG.
    Status CheckPictures();
    // Draws the page at `scale` device units to the millimetre, its top-left corner at the
    // context's origin; the context's state is restored afterwards. A picture that does not
    // decode shows as a crossed box.
    void Draw(cairo_t* cr, const LaidOutPage& page, double scale);

  private:
    using ObjectKey = std::pair<std::size_t, std::size_t>;  // band index, object index
    cairo_surface_t* Picture(const ObjectKey& key, const PictureObject& picture);

    const ReportTemplate& tmpl_;
    // Decoded pictures (null for one that does not decode), so a picture in a data band is
    // decoded once, not once a row.
    std::map<ObjectKey, SurfacePtr> pictures_;
};

}  // namespace report
