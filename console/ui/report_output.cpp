#include "console/ui/report_output.h"

#include "platform/gui/dialogs.h"
#include "platform/program_paths.h"

namespace console {

ReportOutput MakeReportOutput(GtkWindow* aParent) {
    ReportOutput output;
    output.showError = [aParent](const std::string& aText) {
        plat::gui::ShowErrorBox(plat::ProgramFileName(), aText, aParent);
    };
    // The designer window (report/ui) opens here, modal, on the loaded template. Until it is
    // built the designer buttons fill the variables and rows and open nothing.
    output.design = [](const std::filesystem::path&, const report::ReportTemplate&,
                       const report::ReportData&) {};
    return output;
}

}  // namespace console
