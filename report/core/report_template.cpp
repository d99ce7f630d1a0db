#include "report/core/report_template.h"

namespace report {

Result<ReportTemplate> ParseTemplate(std::string_view) {
    return Failure{"not implemented yet"};
}

std::string TemplateToText(const ReportTemplate&) {
    return {};
}

Result<ReportTemplate> LoadTemplateFile(const std::filesystem::path&) {
    return Failure{"not implemented yet"};
}

Status SaveTemplateFile(const std::filesystem::path&, const ReportTemplate&) {
    return Failure{"not implemented yet"};
}

}  // namespace report
