// Receipts and handover reports printed through a print service of the test's own (cupsd with
// file printers on the generic PDF driver), each job read back with pdftotext.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/core/console_page_functions.h"
#include "console/core/report_printing.h"
#include "platform/json.h"
#include "tests/support/cups_server.h"
#include "tests/support/log_echo.h"

namespace {

using console::ReportPrinting;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::CupsServer;

// Makes the receipt's time line predictable: `Now` returns one fixed moment, `TickCount` stays 0
// and `SleepMs` returns at once.
class FixedClock final : public plat::Clock {
  public:
    uint32_t TickCount() override { return 0; }
    plat::LocalDateTime Now() override { return {2024, 1, 31, 9, 5, 7, 0}; }
    void SleepMs(uint32_t) override {}
};

// Two goods rows whose totals 7 + 5 give sumje 12, and whose counts 2 + 1 give sumNum 3, as the
// printed totals check.
const std::string kReceipt = R"({"operate":"收银员甲","goods_list":[
    {"goods_name":"可乐","sellNum":2,"shou_price":3.5,"totalPrice":7},
    {"goods_name":"方便面","sellNum":1,"shou_price":5,"totalPrice":5}],
    "sumje":12,"sumNum":3,"ordertype":1,"paytype":1,"xiaoshoutaitou":"演示网吧"})";

// `aFlag` is spliced in just before goods_list. It must therefore be empty or a whole
// `"key":value,` pair ending in a comma, or the JSON breaks.
std::string Handover(const std::string& aFlag) {
    return R"({"shangbantime":"2024-01-31 08:00:00","endtime":"2024-01-31 16:00:00",
        "beizhu":"无","jbyg_str":"乙","dbyg_str":"甲","sum_sr_je":120,"sumje_cash":"80.00",
        "sumje_nocash":"40.00","sumje_other":"0.00","jiaobantaitou":"演示交班",)" +
           aFlag + R"("goods_list":[{"goods_name":"口香糖","xiaoshou_num":10,"shou_price":1,
        "sumje":10}]})";
}

// The text of a PDF file as pdftotext lays it out; "" when it cannot be read.
std::string PdfText(const std::filesystem::path& aPdf) {
    // The result stays "" when the pipe cannot be opened. pdftotext's error output is discarded,
    // so an unreadable file also gives "".
    std::string text;
    FILE* pipe = popen(("pdftotext -layout '" + aPdf.string() + "' - 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    // Appends only the n bytes each read returned, and stops when fread returns 0.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

// Each part found after the one before it.
void ExpectInOrder(const std::string& aText, const std::vector<std::string>& aParts) {
    // Each search starts just past the previous match, so a part is never found before or inside
    // the one before it. For example, "2" found at 10 makes the search for "3.50" begin at 11.
    size_t at = 0;
    for (const std::string& part : aParts) {
        const size_t found = aText.find(part, at);
        // ASSERT in a void helper returns only from the helper: the calling test carries on after
        // a miss.
        ASSERT_NE(found, std::string::npos) << "\"" << part << "\" after offset " << at << " in\n"
                                            << aText;
        at = found + part.size();
    }
}

class ReportPrint : public testing_support::SandboxLogTest {
  protected:
    // Copies both real templates from the source tree into the sandbox folder, where printing
    // loads them.
    void SetUp() override {
        SandboxLogTest::SetUp();
        for (const char* name : {console::kXiaoShouTemplate, console::kJiaoBanTemplate})
            std::filesystem::copy_file(std::filesystem::path(REPORT_TEMPLATES_DIR) / name,
                                       Folder() / name);
    }

    // Each file printer writes its jobs to `<name>.pdf` in the server's folder.
    std::filesystem::path Output(const std::string& aPrinter) const {
        return cups_.Folder() / (aPrinter + ".pdf");
    }
    void AddPrinter(const std::string& aName) {
        ASSERT_TRUE(cups_.AddFilePrinter(aName, Output(aName)));
    }

    // The page's call, on a thread of its own: libcups reads the test server's client setting
    // there. Returns how long it took.
    std::chrono::steady_clock::duration Print(const std::string& aJson, int32_t aLx,
                                              const std::u16string& aPrinter) {
        const auto start = std::chrono::steady_clock::now();
        // The thread is joined before the clock is read again, so the returned duration covers the
        // whole call.
        std::thread([&] {
            console::JsPrintReport(printing_, plat::Utf8ToUtf16(aJson), aLx, aPrinter);
        }).join();
        return std::chrono::steady_clock::now() - start;
    }

    CupsServer cups_;
    FixedClock clock_;
    std::vector<std::string> errors_;
    // There is no designer callback, error box texts are collected, and the fixed clock is passed
    // in. `cups_` and `clock_` are declared first, so they exist when `printing_` is built.
    ReportPrinting printing_{{{}, [this](const std::string& aText) { errors_.push_back(aText); }},
                             clock_};
};

TEST_F(ReportPrint, ASalesReceiptShowsItsRowsTotalsAndVariablesInTheTemplatesOrder) {
    ASSERT_TRUE(cups_.Running());
    AddPrinter("receipt");
    Print(kReceipt, console::kXiaoShouKind, u"receipt");
    // `WaitForJobsDone` is compared with the number of jobs expected so far, here 1. The server's
    // error log is printed on a mismatch.
    ASSERT_EQ(cups_.WaitForJobsDone(), 1) << cups_.ErrorLog();
    ExpectInOrder(PdfText(Output("receipt")),
                  {"演示网吧", "订单类型：销售", "支付方式：现金", "时间：2024-01-31 09:05:07",
                   "收银员：收银员甲", "名称", "数量", "单价", "合价", "可乐", "2", "3.50", "7.00",
                   "方便面", "1", "5.00", "5.00", "合计：12.00", "数量：3"});
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(ReportPrint, AHandoverListsTheGoodsOnlyWhenAsked) {
    ASSERT_TRUE(cups_.Running());
    AddPrinter("handover");
    struct Case {
        std::string flag;
        bool rows;
    };
    // With jbxiaoshoudayin true the goods rows print; without the flag they are left out.
    const Case cases[] = {{R"("jbxiaoshoudayin":true,)", true}, {"", false}};
    // Raised per case because the finished-jobs count checked below keeps growing across the loop.
    int jobs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        Print(Handover(c.flag), console::kJiaoBanKind, u"handover");
        ASSERT_EQ(cups_.WaitForJobsDone(), ++jobs) << cups_.ErrorLog();
        const std::string text = PdfText(Output("handover"));
        ExpectInOrder(text, {"演示交班", "2024-01-31 08:00:00", "2024-01-31 16:00:00", "无", "乙",
                             "甲", "120", "80.00", "40.00", "0.00"});
        if (c.rows)
            ExpectInOrder(text, {"口香糖", "10", "1.00", "10.00"});
        else
            EXPECT_THAT(text, Not(HasSubstr("口香糖")));
    }
    EXPECT_THAT(errors_, IsEmpty());
}

// The template names "first" and the default is "second". An empty request prints on "first", an
// unknown "nobody" falls to "second", and "SECOND" matches "second" despite its letter case.
TEST_F(ReportPrint, TheNamedPrinterElseTheDefaultElseTheTemplates) {
    ASSERT_TRUE(cups_.Running());
    AddPrinter("first");
    AddPrinter("second");
    ASSERT_TRUE(cups_.SetDefaultPrinter("second"));
    // A template laid out for the first printer.
    auto tmpl = report::LoadTemplateFile(Folder() / console::kXiaoShouTemplate);
    ASSERT_TRUE(tmpl.Ok());
    tmpl.Value().page.printer = "first";
    ASSERT_TRUE(report::SaveTemplateFile(Folder() / console::kXiaoShouTemplate, tmpl.Value()));

    struct Case {
        std::u16string requested;
        std::string printedOn;
    };
    const Case cases[] = {{u"nobody", "second"}, {u"", "first"}, {u"SECOND", "second"}};
    int jobs = 0;
    for (const Case& c : cases) {
        // Both outputs are removed before each job, so `exists` reflects only this job.
        std::filesystem::remove(Output("first"));
        std::filesystem::remove(Output("second"));
        Print(kReceipt, console::kXiaoShouKind, c.requested);
        ASSERT_EQ(cups_.WaitForJobsDone(), ++jobs) << cups_.ErrorLog();
        EXPECT_THAT(PdfText(Output(c.printedOn)), HasSubstr("合计：12.00")) << c.printedOn;
        EXPECT_EQ(std::filesystem::exists(Output(c.printedOn == "first" ? "second" : "first")),
                  false);
    }
    EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(ReportPrint, NothingPrintsForAnotherKindOrWithoutPrinters) {
    ASSERT_TRUE(cups_.Running());
    // No printer at all: nothing, at once, and nothing said.
    EXPECT_LT(Print(kReceipt, console::kXiaoShouKind, u""), std::chrono::seconds(5));
    AddPrinter("receipt");
    // Kind 2 is neither report kind, and "not json" cannot be parsed; neither produces a job.
    Print(kReceipt, 2, u"receipt");
    Print("not json", console::kXiaoShouKind, u"receipt");
    EXPECT_EQ(cups_.WaitForJobsDone(), 0);
    EXPECT_FALSE(std::filesystem::exists(Output("receipt")));
    EXPECT_THAT(errors_, IsEmpty());
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(ReportPrint, AJobThePrinterRefusesIsShownAndLogged) {
    ASSERT_TRUE(cups_.Running());
    AddPrinter("receipt");
    // The queue now refuses jobs. The one error must name the printer in quotes and be logged once
    // with the PrintXiaoShouTable tag.
    ASSERT_TRUE(cups_.RejectJobs("receipt"));
    Print(kReceipt, console::kXiaoShouKind, u"receipt");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("\"receipt\""));
    EXPECT_THAT(log_->Take(), testing::ElementsAre(testing_support::LogEntry{
                                  common::LogType::ltError, errors_[0] + "=PrintXiaoShouTable="}));
}

TEST_F(ReportPrint, AServiceThatNeverAnswersHoldsThePrintingOnlyWithinItsBounds) {
    // A server that listens but never answers, used to bound the total wait.
    testing_support::MuteCupsServer mute;
    ASSERT_TRUE(mute.Listening());
    // 5 s to connect, 10 s for the list and again for the job: well under 30 s in all.
    EXPECT_LT(Print(kReceipt, console::kXiaoShouKind, u""), std::chrono::seconds(30));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_THAT(errors_[0], HasSubstr("did not answer in time"));
}

}  // namespace
