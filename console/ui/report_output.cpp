#include "console/ui/report_output.h"

#include "platform/gui/dialogs.h"
#include "platform/program_paths.h"
#include "report/ui/report_designer.h"

namespace console {

ReportOutput MakeReportOutput(GtkWindow* aParent) {
    ReportOutput output;
    output.showError = [aParent](const std::string& aText) {
        plat::gui::ShowErrorBox(plat::ProgramFileName(), aText, aParent);
    };
    // Modal on the loaded template; the main loop keeps serving the link and the notices.
    output.design = [aParent](const std::filesystem::path& aPath,
                              const report::ReportTemplate& aTemplate,
                              const report::ReportData& aData) {
        report::ui::RunReportDesigner(aParent, aPath, aTemplate, aData);
    };
    return output;
}

}  // namespace console
