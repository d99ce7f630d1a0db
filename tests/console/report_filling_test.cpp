// The receipt and handover printing's filling of the variables and the rows table from the
// page's documents. No template lies beside the program here, so nothing is output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/core/report_printing.h"
#include "platform/json.h"
#include "tests/support/sandbox.h"

namespace {

using console::ReportPrinting;
using report::VariableValue;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Gives every print the same local time, so the 时间 variable can be compared exactly; the expected
// text stops at the second, so the milliseconds are dropped. Ticks stay at 0 and sleeping returns
// at once.
class FixedClock final : public plat::Clock {
  public:
    uint32_t TickCount() override { return 0; }
    plat::LocalDateTime Now() override { return {2024, 1, 31, 9, 5, 7, 123}; }
    void SleepMs(uint32_t) override {}
};

// One row of the printed table as the tests compare it: dataset columns 0 to 3, read as text,
// integer, real and real. The defaulted == lets ElementsAreArray match rows, and PrintTo shows
// them readably when a match fails.
struct Row {
    std::string name;
    int32_t num;
    double price;
    double total;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.name << ", " << r.num << ", " << r.price << ", " << r.total << "}";
}

// One ReportPrinting serves every print in a test, so each test also shows what a print replaces
// and what it keeps from the prints before it.
class ReportFilling : public testing_support::SandboxTest {
  protected:
    // ASSERT_TRUE leaves only this helper on bad JSON; the caller goes on, and its expectations
    // then see the previous print's state.
    void Print(const std::string& aJson, int32_t aLx) {
        const std::optional<plat::JsonDocument> doc = plat::JsonDocument::Parse(aJson);
        ASSERT_TRUE(doc) << aJson;
        printing_.PrintXiaoShouTable(doc->Root(), aLx, false, "");
    }

    // std::get throws if a column holds a different type from the one read here, and gtest reports
    // that as a test failure.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        const report::ReportDataset& set = printing_.Rows();
        for (size_t i = 0; i < set.RowCount(); ++i) {
            const auto& r = set.Row(i);
            EXPECT_EQ(std::get<std::string>(r[4]), "");  // "编码" is always empty
            rows.push_back({std::get<std::string>(r[0]), std::get<int32_t>(r[1]),
                            std::get<double>(r[2]), std::get<double>(r[3])});
        }
        return rows;
    }

    // A name the list lacks yields the text <missing>, so the comparison fails with a readable
    // value instead of a null dereference.
    VariableValue Var(const std::string& aName) const {
        const VariableValue* value = printing_.Variables().Find(aName);
        return value ? *value : VariableValue(std::string("<missing>"));
    }

    // The list's entry names, a category as "[name]".
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : printing_.Variables().Entries())
            names.push_back(entry.is_category ? "[" + entry.name + "]" : entry.name);
        return names;
    }

    FixedClock clock_;
    // clock_ is declared first so it is built before printing_, which receives it at construction.
    ReportPrinting printing_{{}, clock_};
};

// Takes 2 bytes in the code page, as the cutting case shows: 11 of them come back as 10, exactly
// 20 bytes.
const std::string kWo = "我";

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Members sent as strings are read as numbers: "0x10" gives 16, " 4" gives 4, and text with no
// number gives 0; the codes "2" and 2 map alike. In the cutting case, "abc" plus 9 wide characters
// would need 21 bytes, so one character is dropped and 19 bytes remain, while 26 letters keep
// their first 20.
TEST_F(ReportFilling, SalesDocuments) {
    struct Case {
        const char* what;
        std::string json;
        std::vector<Row> rows;
        std::map<std::string, VariableValue> vars;
    };
    // Cases run in order on the same printing_, so a case that expects an empty 收银员 or 抬头 shows
    // that a missing member clears the earlier value, and an empty row list shows that the
    // previous rows were dropped.
    const Case cases[] = {
        {"members as the page sends them",
         R"({"operate":"收银员甲","sumje":12,"sumNum":3,"ordertype":1,"paytype":1,
             "xiaoshoutaitou":"演示网吧","goods_list":[
             {"goods_name":"可乐","sellNum":2,"shou_price":3.5,"totalPrice":7},
             {"goods_name":"方便面","sellNum":1,"shou_price":5,"totalPrice":5}]})",
         {{"可乐", 2, 3.5, 7}, {"方便面", 1, 5, 5}},
         {{"订单类型", "销售"},
          {"支付方式", "现金"},
          {"合计", 12.0},
          {"数量", 3},
          {"收银员", "收银员甲"},
          {"抬头", "演示网吧"},
          {"时间", "2024-01-31 09:05:07"}}},
        {"amounts and codes as strings",
         R"({"paytype":"2","ordertype":"2","sumje":"12.50","sumNum":" 4",
             "goods_list":[{"sellNum":"0x10","shou_price":"2.50","totalPrice":"x"}]})",
         {{"", 16, 2.5, 0}},
         {{"订单类型", "退货"}, {"支付方式", "收款码"}, {"合计", 12.5}, {"数量", 4}}},
        {"unknown codes, no number",
         R"({"paytype":3,"ordertype":3,"sumje":"abc","sumNum":"x"})",
         {},
         {{"订单类型", ""},
          {"支付方式", "其他"},
          {"合计", 0.0},
          {"数量", 0},
          {"收银员", ""},
          {"抬头", ""}}},
        {"reals read as integers round a half to the even one",
         R"({"sumNum":2.5,"goods_list":[{"sellNum":2.5},{"sellNum":3.5},{"sellNum":-0.5}]})",
         {{"", 2, 0, 0}, {"", 4, 0, 0}, {"", 0, 0, 0}},
         {{"数量", 2}}},
        {"names cut to 20 bytes of the code page, never inside a character",
         R"({"goods_list":[{"goods_name":")" + Repeat(kWo, 11) + R"("},
             {"goods_name":"abc)" +
             Repeat(kWo, 9) + R"("},
             {"goods_name":"abcdefghijklmnopqrstuvwxyz"}]})",
         {{Repeat(kWo, 10), 0, 0, 0},
          {"abc" + Repeat(kWo, 8), 0, 0, 0},
          {"abcdefghijklmnopqrst", 0, 0, 0}},
         {}},
        {"characters the code page lacks",
         R"({"operate":"A\u0e01B","goods_list":[{"goods_name":"x\u0e01"}]})",
         {{"x?", 0, 0, 0}},
         {{"收银员", "A?B"}}},
        {"an element that is no object gives an empty row",
         R"({"goods_list":[5,"x",null]})",
         {{"", 0, 0, 0}, {"", 0, 0, 0}, {"", 0, 0, 0}},
         {}},
        {"an empty goods list", R"({"goods_list":[]})", {}, {}},
        {"no goods list", R"({"sumje":1})", {}, {}},
        {"a goods list that is no array", R"({"goods_list":{"goods_name":"a"}})", {}, {}},
    };
    // Only the variables a case lists are checked; the rounding case reads 2.5 as 2, 3.5 as 4 and
    // -0.5 as 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Print(c.json, console::kXiaoShouKind);
        EXPECT_THAT(Rows(), ElementsAreArray(c.rows));
        for (const auto& [name, value] : c.vars)
            EXPECT_EQ(Var(name), value) << name;
    }
}

// Whether a handover fills rows depends on jbxiaoshoudayin as a truth value: true, 1 and a
// non-empty string, even "false", count; false, 0, the empty string and a missing member do not.
// Handover goods give xiaoshou_num and sumje where sales goods give sellNum and totalPrice.
TEST_F(ReportFilling, HandoverDocuments) {
    const std::string goods =
        R"("goods_list":[{"goods_name":"可乐","xiaoshou_num":10,"shou_price":3.5,"sumje":35}])";
    const std::vector<Row> oneRow = {{"可乐", 10, 3.5, 35}};
    struct Case {
        const char* flag;  // the member "jbxiaoshoudayin", or nothing
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {R"("jbxiaoshoudayin":true,)", oneRow},
        {R"("jbxiaoshoudayin":"false",)", oneRow},
        {R"("jbxiaoshoudayin":1,)", oneRow},
        {R"("jbxiaoshoudayin":false,)", {}},
        {R"("jbxiaoshoudayin":0,)", {}},
        {R"("jbxiaoshoudayin":"",)", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        Print(std::string("{") + c.flag + goods + "}", console::kJiaoBanKind);
        EXPECT_THAT(Rows(), ElementsAreArray(c.rows));
    }
    // The flag alone, with no goods list, gives no rows and clears the previous case's rows.
    Print(R"({"jbxiaoshoudayin":true})", console::kJiaoBanKind);
    EXPECT_THAT(Rows(), ElementsAre());

    // Amounts print as their JSON text; strings unchanged.
    Print(R"({"shangbantime":"2024-01-31 08:00:00","endtime":"2024-01-31 16:00:00",
              "beizhu":"无","jbyg_str":"乙","dbyg_str":"甲","sum_sr_je":3,"sumje_cash":2.5,
              "sumje_nocash":"40.00","sumje_other":true,"jiaobantaitou":"交班"})",
          console::kJiaoBanKind);
    // Handover variables are text: 3 becomes "3", 2.5 becomes "2.5", "40.00" keeps its zeros and
    // true becomes "true".
    const std::map<std::string, VariableValue> expected = {
        {"当班接班班时间", "2024-01-31 08:00:00"},
        {"当班交班班时间", "2024-01-31 16:00:00"},
        {"备注", "无"},
        {"下班接班人", "乙"},
        {"当班交班人", "甲"},
        {"总收入", "3"},
        {"现金收入", "2.5"},
        {"非现金收入", "40.00"},
        {"其他收入", "true"},
        {"抬头", "交班"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Var(name), value) << name;
}

TEST_F(ReportFilling, OneListForTheRunWithTheCategoryWhereTheFirstPrintPutsIt) {
    Print(R"({"operate":"甲","sumje":5,"sumNum":1,"ordertype":1,"paytype":2,
              "xiaoshoutaitou":"销售抬头","goods_list":[{"goods_name":"a","sellNum":1}]})",
          console::kXiaoShouKind);
    // The first print decides the order: the category goes after the first three sales variables,
    // and names from later prints are appended to the same list.
    EXPECT_THAT(Names(), ElementsAre("订单类型", "支付方式", "合计", "[变量]", "时间", "收银员",
                                     "数量", "抬头"));

    // A handover replaces the title and the rows and keeps the sales variables.
    Print(R"({"sum_sr_je":"9","jiaobantaitou":"交班抬头"})", console::kJiaoBanKind);
    // 抬头 is not added twice; the handover reuses the entry the sales print made and changes only
    // its value.
    EXPECT_THAT(Names(),
                ElementsAre("订单类型", "支付方式", "合计", "[变量]", "时间", "收银员", "数量",
                            "抬头", "当班接班班时间", "当班交班班时间", "备注", "下班接班人",
                            "当班交班人", "总收入", "现金收入", "非现金收入", "其他收入"));
    EXPECT_EQ(Var("抬头"), VariableValue("交班抬头"));
    EXPECT_EQ(Var("支付方式"), VariableValue("收款码"));
    EXPECT_EQ(Var("收银员"), VariableValue("甲"));
    EXPECT_EQ(Var("合计"), VariableValue(5.0));
    EXPECT_EQ(Var("数量"), VariableValue(1));
    EXPECT_THAT(Rows(), ElementsAre());

    // A sales print leaves the handover variables; another kind and a missing document change
    // nothing at all.
    Print(R"({"sumje":7,"goods_list":[{"goods_name":"b"}]})", console::kXiaoShouKind);
    EXPECT_EQ(Var("总收入"), VariableValue("9"));
    EXPECT_EQ(Var("合计"), VariableValue(7.0));
    const auto before = Names();
    // Kind 2 is neither of the kinds these tests print, and the nullopt call passes no document;
    // neither call changes the list, 合计 or the row from the print of b.
    Print(R"({"sumje":8,"xiaoshoutaitou":"x","goods_list":[]})", 2);
    printing_.PrintXiaoShouTable(std::nullopt, console::kXiaoShouKind, false, "");
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Var("合计"), VariableValue(7.0));
    EXPECT_THAT(Rows(), ElementsAre(Row{"b", 0, 0, 0}));
}

TEST_F(ReportFilling, AHandoverFirstPutsTheCategoryFirst) {
    Print(R"({"jiaobantaitou":"t"})", console::kJiaoBanKind);
    // With no sales print before it, the category heads the list and the handover's names follow,
    // ending with 抬头.
    EXPECT_EQ(Names().front(), "[变量]");
    EXPECT_EQ(Names().back(), "抬头");
}

TEST_F(ReportFilling, TheSampleDocumentsFillWhatTheDesignersShow) {
    // The sales sample gives two rows whose totals add up to its 合计 of 12.5, and leaves 收银员 and 抬头
    // empty.
    printing_.DesignXiaoShouSample();
    EXPECT_THAT(Rows(), ElementsAre(Row{"矿泉水", 1, 2.5, 2.5}, Row{"方便面", 1, 10, 10}));
    const std::map<std::string, VariableValue> sales = {{"订单类型", "销售"}, {"支付方式", "现金"},
                                                        {"合计", 12.5},       {"数量", 2},
                                                        {"收银员", ""},       {"抬头", ""}};
    for (const auto& [name, value] : sales)
        EXPECT_EQ(Var(name), value) << name;

    // The handover sample clears the rows and sets fixed texts for the handover variables, 抬头
    // among them.
    printing_.DesignJiaoBanSample();
    EXPECT_THAT(Rows(), ElementsAre());
    const std::map<std::string, VariableValue> handover = {
        {"当班接班班时间", "2018-06-08 17:07:48"},
        {"当班交班班时间", "2018-06-08 17:08:26"},
        {"备注", ""},
        {"下班接班人", "boss"},
        {"当班交班人", "boss"},
        {"总收入", "3"},
        {"现金收入", "2"},
        {"非现金收入", "0"},
        {"其他收入", "1"},
        {"抬头", "jiaobantitle"}};
    for (const auto& [name, value] : handover)
        EXPECT_EQ(Var(name), value) << name;
}

}  // namespace
