#pragma once
// Fills the references of a text object's text: "[name]" the variable of that name,
// "[dataset.column]" that column of the current row of the data band over that dataset (the
// empty text elsewhere), "[[" a literal "[". A reference that names neither a variable nor a
// column of a dataset the report has, and a "[" never closed, print as written, so a misspelt
// name shows on the page.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "report/core/report_data.h"

namespace report {

// The row a data band is printing.
struct CurrentRow {
    const ReportDataset* dataset = nullptr;
    std::size_t index = 0;
};

// `decimals` as in FormatValue: digits after the point for real values.
std::string FillReferences(std::string_view text, const ReportData& data, const CurrentRow* row,
                           std::optional<int> decimals);

}  // namespace report
