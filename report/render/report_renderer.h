#pragma once
// Lays reports out and draws them with Cairo and Pango: to PDF for printing, and page by page
// into a Cairo context for a designer's live preview. Lengths are in millimetres.
//
// Threads: one render at a time per thread; the template and data are only read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "report/core/report_data.h"
#include "report/core/report_result.h"
#include "report/core/report_template.h"

typedef struct _cairo cairo_t;

namespace report {

struct MmRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One band as placed on a page.
struct PlacedBand {
    std::size_t band_index = 0;      // into ReportTemplate::bands
    MmRect box;                      // page coordinates, height grown to fit wrapped texts
    std::optional<std::size_t> row;  // the dataset row of a data band
};

// One template object as placed on a page, for drawing and for a designer's hit testing.
struct PlacedObject {
    std::size_t band_index = 0;    // into ReportTemplate::bands
    std::size_t object_index = 0;  // into that band's objects
    MmRect box;                    // page coordinates
    std::string text;              // a text object's references filled in
};

struct LaidOutPage {
    double width = 0;
    double height = 0;
    std::vector<PlacedBand> bands;
    std::vector<PlacedObject> objects;
};

struct LaidOutReport {
    std::vector<LaidOutPage> pages;
};

// Receives the PDF as it is written; returns false when it could not take the bytes, which
// ends the render with a failure.
using PdfWriter = std::function<bool(std::span<const std::uint8_t> bytes)>;

// Renders the report to PDF: pages are laid out and written one at a time, so memory stays
// bounded however many rows the data holds. A failure names its reason: a band over a dataset
// the data does not have, a picture that is no usable JPEG, a write that failed. Nothing is
// written before the template and data have been checked; a file output that fails part-way is
// removed.
Status RenderPdf(const ReportTemplate& tmpl, const ReportData& data,
                 const std::filesystem::path& output);
Status RenderPdf(const ReportTemplate& tmpl, const ReportData& data, const PdfWriter& write);

// Every page of the report, laid out (for a preview; keeps all pages in memory).
Result<LaidOutReport> LayOutReport(const ReportTemplate& tmpl, const ReportData& data);

// Draws one laid-out page into the context, its top-left corner at the context's origin,
// `scale` device units to the millimetre (a white page, then the objects). The context's state
// is restored afterwards.
void DrawPage(cairo_t* cr, const ReportTemplate& tmpl, const LaidOutPage& page, double scale);

}  // namespace report
