#pragma once
// JPEG pictures decoded with libjpeg into Cairo image surfaces.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <span>

#include "report/core/report_result.h"

namespace report {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The picture as an RGB24 surface; a failure says why the bytes are no usable JPEG (damaged,
// an unsupported colour space, or too large).
Result<SurfacePtr> DecodeJpeg(std::span<const std::uint8_t> jpeg);

}  // namespace report
