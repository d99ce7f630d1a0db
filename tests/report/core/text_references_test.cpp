/*
 * Tests FillReferences, which replaces "[name]" with a variable's value and "[dataset.column]"
 * with a cell of the current row. It applies decimals only to numbers that are not whole, and
 * leaves unknown or badly written references as they are.
 */
#include "report/core/text_references.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(TextReferencesTest, FillsVariablesColumnsAndNumberFormats) {
    ReportVariables variables;
    variables.AddCategoryIfMissing("变量");
    variables.Set("收银员", std::string("小王"));
    variables.Set("合计", 12.5);
    variables.Set("数量", 2);
    variables.Set("总收入", std::string("3"));
    variables.Set("负数", -0.001);
    ReportDataset rows("销售列表", {"名称", "数量", "单价", "合价", "编码"});
    rows.AppendRow({std::string("矿泉水"), 3, 2.5, 7.5, std::string()});
    ReportDataset none("销售", {});
    ReportData data(variables);
    data.AddDataset(rows).AddDataset(none);
    // The dataset and row index used for column references. Passing nullptr means the text is
    // outside a data band.
    const CurrentRow row{&rows, 0};

    struct Case {
        const char* text;
        std::optional<int> decimals;
        bool in_row;
        const char* expected;
    };
    // "-0.001" rounded to 2 decimals shows without a sign. "[[" prints a single "[" and nothing
    // after it is filled in. An unclosed "[合计" prints as written.
    const Case cases[] = {
        {"收银员：[收银员]", {}, false, "收银员：小王"},
        {"[合计]", {}, false, "12.5"},
        {"[合计]", 2, false, "12.50"},
        {"[数量] 件", 2, false, "2 件"},  // integers ignore decimals
        {"[总收入]", 2, false, "3"},      // texts print as given
        {"[负数]", 2, false, "0.00"},     // never "-0.00"
        {"[销售列表.名称] x[销售列表.数量]", {}, true, "矿泉水 x3"},
        {"[销售列表.单价] [销售列表.合价]", 2, true, "2.50 7.50"},
        {"[销售列表.名称]", {}, false, ""},  // outside its data band
        {"[销售列表.条码] [无此变量] [别表.名称]",
         {},
         true,
         "[销售列表.条码] [无此变量] [别表.名称]"},  // misspelt names show
        {"[[合计]] [合计", {}, false, "[合计]] [合计"},
        {"", {}, false, ""},
        {"[]", {}, false, "[]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillReferences(c.text, data, c.in_row ? &row : nullptr, c.decimals), c.expected)
            << c.text;
    }
}

}  // namespace
}  // namespace report
