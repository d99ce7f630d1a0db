#pragma once
// A named table of rows that a data band repeats over ("销售列表"): ordered column names,
// each row one value per column. Names and texts are UTF-8.
//
// Threads: not synchronised; filled and read on one thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/core/report_variables.h"

namespace report {

using CellValue = VariableValue;

class ReportDataset {
  public:
    ReportDataset(std::string name, std::vector<std::string> columns);

    const std::string& Name() const { return name_; }
    const std::vector<std::string>& Columns() const { return columns_; }
    // The position of the column of that name; nothing when there is none.
    std::optional<std::size_t> ColumnIndex(std::string_view column) const;

    void Clear() { rows_.clear(); }
    // Appends a row. Values beyond the last column are dropped; missing ones are empty texts,
    // so every row holds exactly one value per column.
    void AppendRow(std::vector<CellValue> row);

    std::size_t RowCount() const { return rows_.size(); }
    // Only for index < RowCount().
    const std::vector<CellValue>& Row(std::size_t index) const { return rows_[index]; }

  private:
    std::string name_;
    std::vector<std::string> columns_;
    std::vector<std::vector<CellValue>> rows_;
};

}  // namespace report
