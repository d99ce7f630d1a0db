/*
 * Turns a sales or handover document into the run-long report variables and the rows table, then
 * loads a template file from beside the program and either opens the designer on it or renders it
 * to PDF and sends that to a chosen printer. PrintXiaoShouTable is the single entry point; the
 * sample designers reach it through DesignSample. Fill steps must run before OutputTemplate,
 * because ReportData is built from the members at that moment. Values set in variables_ by an
 * earlier call stay there until overwritten. Each failure ends in ReportError, and no exception
 * leaves a public call.
 */
#include "console/core/report_printing.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/local_format.h"
#include "common/logger.h"
#include "platform/print_job.h"
#include "platform/program_paths.h"
#include "report/render/report_renderer.h"

namespace console {
namespace {

using plat::JsonValue;

// The built-in sample documents that open the designers with data to lay out.
constexpr char kXiaoShouSample[] =
    R"({"paytype":"1","ordertype":1,"sumje":"12.50",)"
    R"("token":"5F2C8A61-3B7D-4E09-9A1C-2D6B8E4F7A30","goods_list":[)"
    R"({"goods_id":"6","goods_name":"矿泉水","sellNum":1,"shou_price":"2.50","totalPrice":2.5},)"
    R"({"goods_id":"8","goods_name":"方便面","sellNum":1,"shou_price":"10.00","totalPrice":10}],)"
    R"("wbid":83,"sumNum":2})";
// Every member named in kJiaoBanVariables is present here, so all nine handover variables get a
// value when the designer opens on this sample. There is no jbxiaoshoudayin member.
constexpr char kJiaoBanSample[] =
    R"({"goods_list":[{"id":"13","wbid":"83","goods_id":"7","shou_price":1,)"
    R"("goods_name":"口香糖","kc_num":"88","ROW_NUMBER":"1","sumje":1,"xiaoshou_num":1,)"
    R"("old_kc_num":89,"ykc":89,"yuanxiaoshousl":0,"NewXiaoShouSl":1}],)"
    R"("sum_sr_je":3,"sumje_cash":2,"sumje_nocash":0,"sumje_other":1,"wbaccount":"test",)"
    R"("loginguid":"8D3F5A7C9E1B2D4F6A8C0E2B4D6F8A0C",)"
    R"("token":"C41E7B29-6A0D-4F83-B5E2-97D1A3C6F048","beizhu":"","jbpassword":"000000",)"
    R"("jbyg_str":"boss","dbyg_str":"boss","endtime":"2018-06-08 17:08:26",)"
    R"("shangbantime":"2018-06-08 17:07:48","jiaobantaitou":"jiaobantitle"})";

// The handover variables and the members they are read from, in the order they are set.
constexpr std::pair<const char*, const char*> kJiaoBanVariables[] = {
    {"当班接班班时间", "shangbantime"}, {"当班交班班时间", "endtime"},  {"备注", "beizhu"},
    {"下班接班人", "jbyg_str"},         {"当班交班人", "dbyg_str"},     {"总收入", "sum_sr_je"},
    {"现金收入", "sumje_cash"},         {"非现金收入", "sumje_nocash"}, {"其他收入", "sumje_other"},
};

// The time of a print, "2024-01-31 09:05:07".
constexpr char16_t kPrintTimeFormat[] = u"yyyy-mm-dd hh:nn:ss";

// A whole number as the rows table and the variables keep it: the low 32 bits.
int32_t Int32Of(int64_t aValue) {
    // Since C++20 this conversion is modular: 4294967297 (2^32 + 1) becomes 1, and 2147483648
    // becomes -2147483648.
    return static_cast<int32_t>(aValue);
}

// A text as the system code page holds it, no longer than the rows table's texts; the engine
// takes UTF-8.
std::string RowText(const std::string& aUtf8) {
    // The limit counts bytes of the system code page, not UTF-8 bytes, so how many characters fit
    // depends on how many bytes each takes there.
    return plat::AnsiToUtf8(plat::CutAnsi(plat::Utf8ToAnsi(aUtf8), kRowTextBytes));
}

// Any order type other than 1 or 2 leaves the variable as an empty text.
std::string OrderTypeText(int64_t aOrderType) {
    switch (aOrderType) {
        case 1:
            return "销售";
        case 2:
            return "退货";
        default:
            return "";
    }
}

// Every pay type other than 1 and 2 falls to the last text.
std::string PayTypeText(int64_t aPayType) {
    switch (aPayType) {
        case 1:
            return "现金";
        case 2:
            return "收款码";
        default:
            return "其他";
    }
}

// Only ASCII A–Z is folded and lengths must match, so "HP_Laser" equals "hp_laser" but not
// "hp_laser ". Other bytes are compared exactly.
bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The first match in the list order wins, and the printer's own spelling is returned, not the
// requested one.
std::optional<std::string> FindPrinter(const std::string& aName,
                                       const plat::PrintDestinations& aPrinters) {
    for (const std::string& name : aPrinters.names) {
        if (SameName(name, aName))
            return name;
    }
    return std::nullopt;
}

// The path of a file beside the program, as the system code page can name it.
std::filesystem::path ProgramFilePath(const char* aFileName) {
    return plat::AnsiToUtf8(plat::Utf8ToAnsi(plat::ProgramFolder() + aFileName));
}

}  // namespace

// Example: requested "", template "Kitchen", names {"kitchen","Office"}, default "Office" gives
// "kitchen". A requested "X" that no printer has goes straight to the default; the template's
// printer is not tried. If the default is not among the names either, the result is empty.
std::optional<std::string> ChoosePrinter(const std::string& aRequested,
                                         const std::string& aTemplatePrinter,
                                         const plat::PrintDestinations& aPrinters) {
    if (aPrinters.names.empty())
        return std::nullopt;
    const std::string& wanted = aRequested.empty() ? aTemplatePrinter : aRequested;
    if (!wanted.empty()) {
        if (std::optional<std::string> found = FindPrinter(wanted, aPrinters))
            return found;
    }
    return FindPrinter(aPrinters.defaultName, aPrinters);
}

// The rows table has five columns; AppendRow always fills the last one with an empty text. The
// second dataset has no columns.
ReportPrinting::ReportPrinting(ReportOutput aOutput, plat::Clock& aClock)
    : output_(std::move(aOutput)),
      clock_(aClock),
      XsClientDataSet1(kRowsDatasetName, {"名称", "数量", "单价", "合价", "编码"}),
      XsRMDBDataSet1(kEmptyDatasetName, {}) {}

// The document is taken by value, so the caller's copy stays as it was. The catch-all handlers
// keep every failure inside this call.
void ReportPrinting::PrintXiaoShouTable(std::optional<JsonValue> aJson, int32_t aLx, bool aBj,
                                        const plat::AnsiString& aPrintName) {
    try {
        if (!aJson)
            return;
        if (aLx == kXiaoShouKind) {
            FillXiaoShou(*aJson);
            OutputTemplate(kXiaoShouTemplate, aBj, aPrintName);
        } else if (aLx == kJiaoBanKind) {
            FillJiaoBan(*aJson);
            OutputTemplate(kJiaoBanTemplate, aBj, aPrintName);
        }
    } catch (const std::exception& e) {
        ReportError(e.what());
    } catch (...) {
        ReportError("Printing failed");
    }
}

// The rows are cleared first, so only this document's goods are printed; without goods_list the
// table stays empty.
void ReportPrinting::FillXiaoShou(const JsonValue& aJson) {
    const plat::AnsiString user = plat::Utf8ToAnsi(aJson.GetText("operate"));
    XsClientDataSet1.Clear();
    if (const std::optional<JsonValue> goods = aJson.Member("goods_list")) {
        for (size_t i = 0; i < goods->Size(); ++i) {
            const JsonValue item = goods->At(i);
            AppendRow(item.GetText("goods_name"), Int32Of(item.GetInt64("sellNum")),
                      item.GetDouble("shou_price"), item.GetDouble("totalPrice"));
        }
    }
    const double sumJe = aJson.GetDouble("sumje");
    const int32_t sumNum = Int32Of(aJson.GetInt64("sumNum"));
    // Set before the category is added: on a run's first print they stand ahead of it.
    variables_.Set("订单类型", OrderTypeText(aJson.GetInt64("ordertype")));
    variables_.Set("支付方式", PayTypeText(aJson.GetInt64("paytype")));
    variables_.Set("合计", sumJe);
    AddPrintVar(user, sumJe, sumNum);
    variables_.Set("抬头", aJson.GetText("xiaoshoutaitou"));
}

// The handover variables are set before the rows are cleared. The rows are refilled only when
// jbxiaoshoudayin is true and goods_list is present; otherwise the table is left empty, even if it
// held rows from an earlier receipt.
void ReportPrinting::FillJiaoBan(const JsonValue& aJson) {
    AddPrintJbVar(aJson);
    XsClientDataSet1.Clear();
    const std::optional<JsonValue> goods = aJson.Member("goods_list");
    if (aJson.GetBool("jbxiaoshoudayin") && goods) {
        for (size_t i = 0; i < goods->Size(); ++i) {
            const JsonValue item = goods->At(i);
            // Here the quantity comes from xiaoshou_num and the line total from the item's own
            // sumje, not from sellNum and totalPrice.
            AppendRow(item.GetText("goods_name"), Int32Of(item.GetInt64("xiaoshou_num")),
                      item.GetDouble("shou_price"), item.GetDouble("sumje"));
        }
    }
    variables_.Set("抬头", aJson.GetText("jiaobantaitou"));
}

void ReportPrinting::AppendRow(const std::string& aName, int32_t aNum, double aPrice,
                               double aTotal) {
    XsClientDataSet1.AppendRow({RowText(aName), aNum, aPrice, aTotal, std::string()});
}

void ReportPrinting::AddPrintVar(const plat::AnsiString& aUser, double aSumJe, int32_t aSumNum) {
    // The category is added only once per run, so later calls just overwrite the values inside it.
    variables_.AddCategoryIfMissing(kVariableCategory);
    variables_.Set("时间",
                   plat::Utf16ToUtf8(common::LocalFormatDateTime(kPrintTimeFormat, clock_.Now())));
    variables_.Set("收银员", plat::AnsiToUtf8(aUser));
    variables_.Set("合计", aSumJe);
    variables_.Set("数量", aSumNum);
}

void ReportPrinting::AddPrintJbVar(const JsonValue& aJson) {
    variables_.AddCategoryIfMissing(kVariableCategory);
    // All nine are read with GetText, including members that hold numbers in the sample.
    for (const auto& [variable, member] : kJiaoBanVariables)
        variables_.Set(variable, aJson.GetText(member));
}

void ReportPrinting::DesignXiaoShouSample() {
    DesignSample(kXiaoShouSample, kXiaoShouKind);
}

void ReportPrinting::DesignJiaoBanSample() {
    DesignSample(kJiaoBanSample, kJiaoBanKind);
}

// A sample that fails to parse is reported, not printed. Otherwise it goes through the normal path
// with aBj true and an empty printer name, so it opens the designer.
void ReportPrinting::DesignSample(const char* aSample, int32_t aLx) {
    std::optional<plat::JsonDocument> sample;
    try {
        sample = plat::JsonDocument::Parse(aSample);
    } catch (const std::exception& e) {
        ReportError(e.what());
        return;
    }
    PrintXiaoShouTable(sample->Root(), aLx, true, "");
}

void ReportPrinting::OutputTemplate(const char* aFileName, bool aBj,
                                    const plat::AnsiString& aPrintName) {
    // A missing template file returns silently, with no box and no log entry. The error_code
    // overload keeps is_regular_file from throwing.
    const std::filesystem::path path = ProgramFilePath(aFileName);
    std::error_code missing;
    if (!std::filesystem::is_regular_file(path, missing))
        return;
    const report::Result<report::ReportTemplate> loaded = report::LoadTemplateFile(path);
    if (!loaded) {
        ReportError(loaded.Error());
        return;
    }
    // The data takes the variables and both datasets as they are at this point, rows first.
    report::ReportData data(variables_);
    data.AddDataset(XsClientDataSet1).AddDataset(XsRMDBDataSet1);
    // In design mode with no design callback set, nothing happens.
    if (aBj) {
        if (output_.design)
            output_.design(path, loaded.Value(), data);
        return;
    }
    Print(path, loaded.Value(), data, aPrintName);
}

void ReportPrinting::Print(const std::filesystem::path& aPath,
                           const report::ReportTemplate& aTemplate, const report::ReportData& aData,
                           const plat::AnsiString& aPrintName) {
    // When no printer can be chosen, the call returns without rendering and without reporting an
    // error.
    plat::PrintSession session;
    const std::optional<std::string> printer =
        ChoosePrinter(plat::AnsiToUtf8(aPrintName), aTemplate.page.printer, session.Destinations());
    if (!printer)
        return;
    std::string pdf;
    // The whole PDF is built in memory: the sink appends every chunk and returns true for each.
    const report::Status rendered =
        report::RenderPdf(aTemplate, aData, [&pdf](std::span<const std::uint8_t> aBytes) {
            pdf.append(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
            return true;
        });
    if (!rendered) {
        ReportError("Report template \"" + aPath.string() +
                    "\" cannot be printed: " + rendered.Error());
        return;
    }
    // The job is named after the template file's stem, for example "spxiaoshou".
    session.PrintPdf(*printer, aPath.stem().string(), pdf);
}

// Design and sample failures are also tagged "=PrintXiaoShouTable=". The log and the box each have
// their own try, so a failed log write still shows the box.
void ReportPrinting::ReportError(const std::string& aText) {
    try {
        common::WriteLog(plat::Utf8ToAnsi(aText) + "=PrintXiaoShouTable=",
                         common::LogType::ltError);
    } catch (...) {
        // The log cannot be written: the box is all that is left.
    }
    try {
        if (output_.showError)
            output_.showError(aText);
    } catch (...) {
        // Nothing may reach the page or the main loop.
    }
}

}  // namespace console
