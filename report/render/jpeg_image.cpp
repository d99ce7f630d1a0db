#include "report/render/jpeg_image.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace report {

namespace {

// Larger pictures are refused rather than decoded: a logo on a receipt is a few hundred
// pixels wide, and a damaged header must not ask for gigabytes.
constexpr JDIMENSION kMaxSide = 8192;

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the decoder with the library's message.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JumpOnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

// Converts a row of CMYK pixels to Cairo's B, G, R, x in place. Adobe's files, the usual
// source of CMYK pictures, store the inks inverted.
void CmykToBgrx(unsigned char* row, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        }
        row[0] = static_cast<unsigned char>(y * k / 255);
        row[1] = static_cast<unsigned char>(m * k / 255);
        row[2] = static_cast<unsigned char>(c * k / 255);
        row[3] = 0xFF;
    }
}

// The decoding itself, kept free of objects with destructors because of the long jump. Fills
// `surface` or `reason` (the library's message, or ours).
void Decode(const std::uint8_t* bytes, unsigned long size, cairo_surface_t** surface, char* reason,
            std::size_t reason_size) {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpOnError;
    errors.base.output_message = IgnoreMessage;
    cairo_surface_t* volatile image = nullptr;
    if (setjmp(errors.jump) != 0) {
        std::snprintf(reason, reason_size, "%s", errors.message);
        jpeg_destroy_decompress(&info);
        if (image != nullptr) {
            cairo_surface_destroy(image);
        }
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, size);
    jpeg_read_header(&info, TRUE);
    if (info.image_width > kMaxSide || info.image_height > kMaxSide) {
        std::snprintf(reason, reason_size, "%ux%u pixels is larger than %u on a side",
                      info.image_width, info.image_height, kMaxSide);
        jpeg_destroy_decompress(&info);
        return;
    }
    // Cairo's RGB24 is a native-endian 32-bit xRGB word: B, G, R, x in memory on this machine.
    // libjpeg converts grey and colour pictures to it itself; CMYK ones (saved for print) come
    // as CMYK and are converted here, four bytes a pixel either way.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                       static_cast<int>(info.output_height));
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        std::snprintf(reason, reason_size, "%s",
                      cairo_status_to_string(cairo_surface_status(image)));
        cairo_surface_destroy(image);
        jpeg_destroy_decompress(&info);
        return;
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = data + static_cast<std::size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
        if (cmyk) {
            CmykToBgrx(row, info.output_width, info.saw_Adobe_marker != 0);
        }
    }
    cairo_surface_mark_dirty(image);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *surface = image;
}

}  // namespace

Result<SurfacePtr> DecodeJpeg(std::span<const std::uint8_t> jpeg) {
    cairo_surface_t* surface = nullptr;
    char reason[JMSG_LENGTH_MAX + 64] = "";
    Decode(jpeg.data(), static_cast<unsigned long>(jpeg.size()), &surface, reason, sizeof reason);
    if (surface == nullptr) {
        return Failure{std::string("not a usable JPEG picture: ") + reason};
    }
    return SurfacePtr(surface);
}

}  // namespace report
