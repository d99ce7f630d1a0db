/*
 * Draws the icon once, on the first call, into a 32 × 32 ARGB cairo surface, copies it into a
 * pixbuf and keeps that in a function-local static, so every later call returns the same pointer
 * and the drawing code runs a single time.
 */
#include "platform/gui/app_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <cmath>

namespace plat::gui {

GdkPixbuf* AppIcon() {
    static GdkPixbuf* icon = [] {
        const int size = 32;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t* cr = cairo_create(surface);
        // A rounded teal tile with a white counter bell: a shop's front desk.
        const double r = 6;
        // Four quarter arcs of radius 6, each centred 6 pixels in from a corner and taken
        // clockwise from the top right, trace the tile's rounded outline; close_path joins the
        // last arc to the first.
        cairo_new_sub_path(cr);
        cairo_arc(cr, size - r, r, r, -M_PI / 2, 0);
        cairo_arc(cr, size - r, size - r, r, 0, M_PI / 2);
        cairo_arc(cr, r, size - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.0, 0.47, 0.52);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // From angle π to 2π with y growing downward, this is the upper half disc: centre (16,
        // 21), radius 10, spanning x 6 to 26 and rising to y 11.
        cairo_arc(cr, 16, 21, 10, M_PI, 2 * M_PI);
        cairo_fill(cr);
        cairo_rectangle(cr, 4, 22, 24, 3);
        cairo_fill(cr);
        cairo_arc(cr, 16, 9, 2, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_destroy(cr);
        // The pixbuf gets its own copy of the pixels, so the surface can be destroyed right after.
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
        cairo_surface_destroy(surface);
        return pixbuf;
    }();
    return icon;
}

}  // namespace plat::gui
