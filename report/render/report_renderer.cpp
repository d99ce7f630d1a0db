/*
 * Renders a report to PDF through Cairo, or lays it out for a preview. RenderToWriter checks
 * datasets and pictures before any byte is written. It then drives LayOutPages with a sink that
 * sizes, draws and shows each page on one PDF surface, whose bytes go through WriteToSink to the
 * caller's writer. The file overload of RenderPdf puts that writer around a stdio file,
 * LayOutReport collects the pages in memory, and DrawPage draws one page on a caller's context.
 */
#include "report/render/report_renderer.h"

#include <cairo-pdf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "report/render/page_drawing.h"
#include "report/render/page_layout.h"

namespace report {

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so a 210 mm wide page is about 595.3 points.
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// Catches what the layout or the drawing may throw (memory), so that none reaches a caller.
template <class T, class Work>
Result<T> Guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Failure{"out of memory"};
    } catch (const std::exception& error) {
        return Failure{error.what()};
    }
}

cairo_status_t WriteToSink(void* closure, const unsigned char* data, unsigned int length) {
    const auto& write = *static_cast<const PdfWriter*>(closure);
    try {
        // A false return or an exception from the writer becomes a write error, which Cairo keeps
        // as the surface's status, so nothing is thrown into Cairo's C code.
        return write({data, length}) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

Status RenderToWriter(const ReportTemplate& tmpl, const ReportData& data, const PdfWriter& write) {
    // What can be checked before the first byte of PDF is written.
    if (Status datasets = CheckDatasets(tmpl, data); !datasets) {
        return datasets;
    }
    PageDrawer drawer(tmpl);
    if (Status pictures = drawer.CheckPictures(); !pictures) {
        return pictures;
    }
    // The first page's size is set again before anything is drawn on it.
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_pdf_surface_create_for_stream(
        WriteToSink, const_cast<PdfWriter*>(&write), tmpl.page.width * kPointsPerMillimetre,
        tmpl.page.height.value_or(1) * kPointsPerMillimetre));
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          cairo_destroy);
    const Status laid = LayOutPages(tmpl, data, [&](LaidOutPage&& page) -> Status {
        // Each page gets its own size, so a roll page is as long as its content.
        cairo_pdf_surface_set_size(surface.get(), page.width * kPointsPerMillimetre,
                                   page.height * kPointsPerMillimetre);
        drawer.Draw(cr.get(), page, kPointsPerMillimetre);
        cairo_show_page(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
            return Failure{std::string("PDF not written: ") +
                           cairo_status_to_string(cairo_status(cr.get()))};
        }
        return Success();
    });
    // The context goes before the surface is finished. Finishing writes what remains of the PDF
    // through the writer even when the layout failed, and a layout failure is reported ahead of
    // the surface's status.
    cr.reset();
    cairo_surface_finish(surface.get());
    if (!laid) {
        return laid;
    }
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return Failure{std::string("PDF not written: ") +
                       cairo_status_to_string(cairo_surface_status(surface.get()))};
    }
    return Success();
}

}  // namespace

Status RenderPdf(const ReportTemplate& tmpl, const ReportData& data, const PdfWriter& write) {
    return Guarded<Done>([&] { return RenderToWriter(tmpl, data, write); });
}

Status RenderPdf(const ReportTemplate& tmpl, const ReportData& data,
                 const std::filesystem::path& output) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(output.c_str(), "wb"),
                                                            std::fclose);
    if (!file) {
        return Failure{"cannot create \"" + output.string() + "\": " + std::strerror(errno)};
    }
    struct stat opened {};
    const bool regular = ::fstat(fileno(file.get()), &opened) == 0 && S_ISREG(opened.st_mode);
    int write_error = 0;
    Status rendered = RenderPdf(tmpl, data, [&](std::span<const std::uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            // The errno of the failing fwrite is kept before later calls change it. Cairo then
            // stops with a write error.
            write_error = errno;
            return false;
        }
        return true;
    });
    if (std::fclose(file.release()) != 0 && write_error == 0) {
        write_error = errno;
    }
    // A write or close error replaces the status, naming the file and its system error instead of
    // Cairo's message.
    if (write_error != 0) {
        rendered =
            Failure{"cannot write \"" + output.string() + "\": " + std::strerror(write_error)};
    }
    // No half a PDF for a printer to choke on; but only a file goes, never a device or pipe
    // that the output named.
    if (!rendered && regular) {
        std::remove(output.c_str());
    }
    return rendered;
}

Result<LaidOutReport> LayOutReport(const ReportTemplate& tmpl, const ReportData& data) {
    return Guarded<LaidOutReport>([&]() -> Result<LaidOutReport> {
        LaidOutReport report;
        const Status laid = LayOutPages(tmpl, data, [&](LaidOutPage&& page) {
            // Every page is kept in memory until the layout ends.
            report.pages.push_back(std::move(page));
            return Success();
        });
        if (!laid) {
            return Failure{laid.Error()};
        }
        return report;
    });
}

void DrawPage(cairo_t* cr, const ReportTemplate& tmpl, const LaidOutPage& page, double scale) {
    try {
        // A new PageDrawer on each call, without CheckPictures, decodes the page's pictures again
        // and draws any that does not decode as a crossed box.
        PageDrawer(tmpl).Draw(cr, page, scale);
    } catch (...) {
        // Only memory can run out here; the preview then misses this page's objects.
    }
}

}  // namespace report
