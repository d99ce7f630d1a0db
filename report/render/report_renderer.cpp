#include "report/render/report_renderer.h"

namespace report {

Status RenderPdf(const ReportTemplate&, const ReportData&, const std::filesystem::path&) {
    return Failure{"not implemented yet"};
}

Status RenderPdf(const ReportTemplate&, const ReportData&, const PdfWriter&) {
    return Failure{"not implemented yet"};
}

Result<LaidOutReport> LayOutReport(const ReportTemplate&, const ReportData&) {
    return Failure{"not implemented yet"};
}

void DrawPage(cairo_t*, const ReportTemplate&, const LaidOutPage&, double) {}

}  // namespace report
