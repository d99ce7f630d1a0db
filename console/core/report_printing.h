#pragma once
// Receipt and handover printing: fills the run-long report variables and the rows table from
// a document that the sales page hands over, then outputs a template beside the program:
// opens the designer on it, or prints it as one PDF job with no dialog and no preview.
//
// UI thread only: the page's script calls and the test bar's buttons run it there. Nothing
// escapes: a template that cannot be used or a job the print service does not take is shown
// in an error box and logged, and the call returns.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ansi_codec.h"
#include "platform/clock.h"
#include "platform/cups_connection.h"
#include "platform/json.h"
#include "report/core/report_data.h"
#include "report/core/report_dataset.h"
#include "report/core/report_template.h"
#include "report/core/report_variables.h"

namespace console {

// The templates beside the program: the sales receipt (kind 0) and the shift handover (1).
inline constexpr char kXiaoShouTemplate[] = "spxiaoshou.rmf";
inline constexpr char kJiaoBanTemplate[] = "spjiaoban.rmf";
// The category that groups the printing's variables.
inline constexpr char kVariableCategory[] = "变量";
// The rows table as templates name it, its columns in order, and the second dataset that
// never has rows.
inline constexpr char kRowsDatasetName[] = "销售列表";
inline constexpr char kEmptyDatasetName[] = "销售";
// A text in the rows holds at most this many bytes of the system code page.
inline constexpr size_t kRowTextBytes = 20;

inline constexpr int32_t kXiaoShouKind = 0;
inline constexpr int32_t kJiaoBanKind = 1;

// What the printing needs from the window code.
struct ReportOutput {
    // Opens the designer on the template loaded from the file, with the report data for its
    // preview; modal: returns when the designer closes.
    std::function<void(const std::filesystem::path& aTemplatePath,
                       const report::ReportTemplate& aTemplate, const report::ReportData& aData)>
        design;
    // Shows an error box with the text (UTF-8).
    std::function<void(const std::string& aText)> showError;
};

// The printer a report goes to (UTF-8 names): the one named aRequested when one has that name
// (letter case aside, as the print service and desktops match names), else the default; with
// an empty aRequested the template's printer when there is one of that name, else the default.
// Nothing without printers.
std::optional<std::string> ChoosePrinter(const std::string& aRequested,
                                         const std::string& aTemplatePrinter,
                                         const plat::PrintDestinations& aPrinters);

class ReportPrinting {
  public:
    // aClock gives the time of a print ("时间").
    explicit ReportPrinting(ReportOutput aOutput, plat::Clock& aClock = plat::SystemClock());
    ReportPrinting(const ReportPrinting&) = delete;
    ReportPrinting& operator=(const ReportPrinting&) = delete;

    // aJson: the page's document, nothing when its text did not parse (then nothing happens).
    // aLx: kXiaoShouKind or kJiaoBanKind; any other kind does nothing. aBj: the designer
    // instead of printing. aPrintName: the printer; a name no printer has gives the default
    // printer, an empty one the template's printer, else the default.
    void PrintXiaoShouTable(std::optional<plat::JsonValue> aJson, int32_t aLx, bool aBj,
                            const plat::AnsiString& aPrintName);
    // Adds the category when missing; sets "时间" (now), "收银员", "合计" and "数量".
    void AddPrintVar(const plat::AnsiString& aUser, double aSumJe, int32_t aSumNum);
    // Adds the category when missing; sets the nine handover variables from the document.
    void AddPrintJbVar(const plat::JsonValue& aJson);

    // The designer of each template on its built-in sample document.
    void DesignXiaoShouSample();
    void DesignJiaoBanSample();

    const report::ReportVariables& Variables() const { return variables_; }
    const report::ReportDataset& Rows() const { return XsClientDataSet1; }

  private:
    void DesignSample(const char* aSample, int32_t aLx);
    void FillXiaoShou(const plat::JsonValue& aJson);
    void FillJiaoBan(const plat::JsonValue& aJson);
    void AppendRow(const std::string& aName, int32_t aNum, double aPrice, double aTotal);
    void OutputTemplate(const char* aFileName, bool aBj, const plat::AnsiString& aPrintName);
    void Print(const std::filesystem::path& aPath, const report::ReportTemplate& aTemplate,
               const report::ReportData& aData, const plat::AnsiString& aPrintName);
    void ReportError(const std::string& aText);

    ReportOutput output_;
    plat::Clock& clock_;
    report::ReportVariables variables_;
    report::ReportDataset XsClientDataSet1;
    report::ReportDataset XsRMDBDataSet1;
};

}  // namespace console
