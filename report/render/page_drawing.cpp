/*
 * Paints laid-out pages with Cairo and Pango in millimetres, looking each placed object up in the
 * template by its band and object index. PageDrawer keeps decoded pictures in a map keyed by those
 * indices. CheckPictures fills that map up front and fails on the first bad picture, while Picture
 * fills it on demand and stores null for a failure, which DrawPicture shows as a crossed box.
 * Texts are laid out through one TextLayouts per page, made from the context after it is scaled.
 */
#include "report/render/page_drawing.h"

#include <algorithm>
#include <string>

#include "report/render/text_layout.h"

namespace report {

namespace {

constexpr double kDash[] = {1.0, 0.8};  // millimetres on, off

// Places content of size `used` in `room` at `fraction` of the free space, e.g. room 10, used 4,
// centred: (10 - 4) * 0.5 = 3. The result is negative when the content is larger than the room.
double AlignedOffset(double room, double used, double fraction) {
    return (room - used) * fraction;
}

double Fraction(HAlign align) {
    return align == HAlign::kLeft ? 0 : align == HAlign::kCenter ? 0.5 : 1;
}

double Fraction(VAlign align) {
    return align == VAlign::kTop ? 0 : align == VAlign::kMiddle ? 0.5 : 1;
}

void DrawText(cairo_t* cr, const TextLayouts& layouts, const TextObject& object,
              const PlacedObject& placed) {
    const MmRect& box = placed.box;
    LayoutPtr layout = layouts.Make(object, placed.text, box.width);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    // A wrapping layout aligns its lines inside the box itself; any other is placed as a
    // whole and cut at the box's sides.
    double x = box.x;
    if (!object.word_wrap) {
        // Subtracting logical.x puts the left edge of the text's logical extents, not the layout
        // origin, at the aligned offset. E.g. a 14 mm text centred in a 10 mm box starts 2 mm left
        // of the box and is cut by 2 mm on each side.
        x += AlignedOffset(box.width, width, Fraction(object.align)) -
             static_cast<double>(logical.x) / PANGO_SCALE;
    }
    const double y = box.y + AlignedOffset(box.height, height, Fraction(object.valign));
    cairo_save(cr);
    // The clip is the box's width but at least the text's height, starting at the text's top, so a
    // text taller than its box is cut only at the sides.
    cairo_rectangle(cr, box.x, y, box.width, std::max(height, box.height));
    cairo_clip(cr);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void DrawLine(cairo_t* cr, const LineObject& line, const MmRect& box) {
    // Thickness is in millimetres because Draw scales the context first; zero or less draws no
    // line, dashed or not.
    if (line.thickness <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_set_line_width(cr, line.thickness);
    if (line.dashed) {
        cairo_set_dash(cr, kDash, 2, 0);
    }
    // The line runs from the box's top-left to its bottom-right corner, so a box of height 0 gives
    // a horizontal line and one of width 0 a vertical line.
    cairo_move_to(cr, box.x, box.y);
    cairo_line_to(cr, box.x + box.width, box.y + box.height);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawRectangle(cairo_t* cr, const RectangleObject& rectangle, const MmRect& box) {
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    if (rectangle.filled) {
        cairo_fill(cr);
    } else if (rectangle.thickness > 0) {
        cairo_set_line_width(cr, rectangle.thickness);
        cairo_stroke(cr);
    }
    // The path is not part of the state that cairo_save keeps. When neither fill nor stroke ran,
    // this clears the rectangle so it is not drawn with the next object.
    cairo_new_path(cr);
    cairo_restore(cr);
}

void DrawPicture(cairo_t* cr, cairo_surface_t* image, const MmRect& box) {
    cairo_save(cr);
    if (image == nullptr) {
        // What stands where a picture could not be read, so the preview shows its place.
        cairo_set_line_width(cr, 0.2);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_move_to(cr, box.x, box.y);
        cairo_line_to(cr, box.x + box.width, box.y + box.height);
        cairo_move_to(cr, box.x + box.width, box.y);
        cairo_line_to(cr, box.x, box.y + box.height);
        cairo_stroke(cr);
        cairo_restore(cr);
        return;
    }
    const double pixels_wide = cairo_image_surface_get_width(image);
    const double pixels_high = cairo_image_surface_get_height(image);
    // Fits the box with its proportions kept, centred.
    const double scale = std::min(box.width / pixels_wide, box.height / pixels_high);
    if (scale > 0) {
        cairo_translate(cr, box.x + (box.width - pixels_wide * scale) / 2,
                        box.y + (box.height - pixels_high * scale) / 2);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_rectangle(cr, 0, 0, pixels_wide, pixels_high);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

}  // namespace

Status PageDrawer::CheckPictures() {
    for (std::size_t b = 0; b < tmpl_.bands.size(); ++b) {
        const auto& objects = tmpl_.bands[b].objects;
        for (std::size_t o = 0; o < objects.size(); ++o) {
            const auto* picture = std::get_if<PictureObject>(&objects[o].content);
            if (picture == nullptr) {
                continue;
            }
            auto decoded = DecodeJpeg(picture->jpeg);
            if (!decoded) {
                return Failure{"bands[" + std::to_string(b) + "].objects[" + std::to_string(o) +
                               "]: " + decoded.Error()};
            }
            pictures_[{b, o}] = std::move(decoded).Value();
        }
    }
    return Success();
}

cairo_surface_t* PageDrawer::Picture(const ObjectKey& key, const PictureObject& picture) {
    auto found = pictures_.find(key);
    if (found == pictures_.end()) {
        auto decoded = DecodeJpeg(picture.jpeg);
        // A picture that does not decode is stored as null, so it is not decoded again on the next
        // row or page.
        found = pictures_.emplace(key, decoded ? std::move(decoded).Value() : SurfacePtr()).first;
    }
    return found->second.get();
}

void PageDrawer::Draw(cairo_t* cr, const LaidOutPage& page, double scale) {
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    // The page is painted white first. The source is then set to black, which texts, lines and
    // filled rectangles draw in.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, page.width, page.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const TextLayouts layouts(cr);
    for (const PlacedObject& placed : page.objects) {
        if (placed.band_index >= tmpl_.bands.size() ||
            placed.object_index >= tmpl_.bands[placed.band_index].objects.size()) {
            continue;  // laid out from another version of the template
        }
        const ReportObject& object = tmpl_.bands[placed.band_index].objects[placed.object_index];
        if (const auto* text = std::get_if<TextObject>(&object.content)) {
            DrawText(cr, layouts, *text, placed);
        } else if (const auto* line = std::get_if<LineObject>(&object.content)) {
            DrawLine(cr, *line, placed.box);
        } else if (const auto* rectangle = std::get_if<RectangleObject>(&object.content)) {
            DrawRectangle(cr, *rectangle, placed.box);
        } else if (const auto* picture = std::get_if<PictureObject>(&object.content)) {
            DrawPicture(cr, Picture({placed.band_index, placed.object_index}, *picture),
                        placed.box);
        }
    }
    cairo_restore(cr);
}

}  // namespace report
