/*
 * Tests ReportVariables and ReportDataset. ReportVariables is an ordered list of named values and
 * category entries: Set appends a new name or replaces the value of a known one in place, even
 * with a different type, and AddCategoryIfMissing adds each category once. ReportDataset is a
 * named table: short rows are padded with empty text and cells beyond the columns are dropped.
 */
#include "report/core/report_variables.h"

#include <gtest/gtest.h>

#include "report/core/report_dataset.h"

namespace report {
namespace {

// Wraps categories in angle brackets so the order checks can tell them apart from variables of the
// same name.
std::vector<std::string> Names(const ReportVariables& variables) {
    std::vector<std::string> names;
    for (const auto& entry : variables.Entries()) {
        names.push_back(entry.is_category ? "<" + entry.name + ">" : entry.name);
    }
    return names;
}

TEST(ReportVariablesTest, NewNamesAppendAndExistingOnesChangeInPlace) {
    ReportVariables variables;
    variables.Set("订单类型", std::string("销售"));
    variables.Set("合计", 12.5);
    variables.AddCategoryIfMissing("变量");
    variables.Set("数量", 2);
    variables.AddCategoryIfMissing("变量");
    variables.Set("合计", std::string("now a text"));
    variables.Set("订单类型", std::string("退货"));

    // "合计" keeps its second place even though its value changed from a number to text, and the
    // second "变量" category was not added again.
    EXPECT_EQ(Names(variables), (std::vector<std::string>{"订单类型", "合计", "<变量>", "数量"}));
    EXPECT_EQ(*variables.Find("合计"), VariableValue(std::string("now a text")));
    EXPECT_EQ(*variables.Find("订单类型"), VariableValue(std::string("退货")));
    EXPECT_EQ(*variables.Find("数量"), VariableValue(2));
}

TEST(ReportVariablesTest, ACategoryIsNoVariableOfItsName) {
    ReportVariables variables;
    variables.AddCategoryIfMissing("变量");
    // Find looks only at variables, so a category with the same name is not found.
    EXPECT_EQ(variables.Find("变量"), nullptr);
    variables.Set("变量", 1.5);
    EXPECT_EQ(Names(variables), (std::vector<std::string>{"<变量>", "变量"}));
    EXPECT_EQ(*variables.Find("变量"), VariableValue(1.5));
    EXPECT_EQ(variables.Find("missing"), nullptr);
}

TEST(ReportDatasetTest, RowsHoldOneValuePerColumn) {
    ReportDataset rows("销售列表", {"名称", "数量"});
    rows.AppendRow({std::string("矿泉水")});
    rows.AppendRow({std::string("方便面"), 2, 3.5});
    ASSERT_EQ(rows.RowCount(), 2u);
    // The missing column is filled with an empty string, not a number.
    EXPECT_EQ(rows.Row(0), (std::vector<CellValue>{std::string("矿泉水"), std::string()}));
    // The third cell, 3.5, has no column and is dropped.
    EXPECT_EQ(rows.Row(1), (std::vector<CellValue>{std::string("方便面"), 2}));
    EXPECT_EQ(rows.ColumnIndex("数量"), 1u);
    // An unknown column gives an empty optional.
    EXPECT_FALSE(rows.ColumnIndex("单价"));
    rows.Clear();
    EXPECT_EQ(rows.RowCount(), 0u);
}

}  // namespace
}  // namespace report
