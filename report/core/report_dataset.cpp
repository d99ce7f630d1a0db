/*
 * Holds a dataset's column names and its rows. Column lookup is a linear scan that returns the
 * first match.
 */
#include "report/core/report_dataset.h"

#include <utility>

namespace report {

ReportDataset::ReportDataset(std::string name, std::vector<std::string> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {}

std::optional<std::size_t> ReportDataset::ColumnIndex(std::string_view column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i] == column) {
            return i;
        }
    }
    return std::nullopt;
}

void ReportDataset::AppendRow(std::vector<CellValue> row) {
    // resize both pads and trims: with three columns, a row of one value gains two empty texts and
    // a row of five loses its last two.
    row.resize(columns_.size(), CellValue(std::string()));
    rows_.push_back(std::move(row));
}

}  // namespace report
