/*
 * Scans the text left to right, copying plain runs and handing each bracketed name to Resolve,
 * which tries the variables first and then a dataset column. Example: "Sum [[x] [total]" with a
 * variable total of 7 gives "Sum [x] 7", since the "[[" becomes "[" and "x] " is plain text.
 */
#include "report/core/text_references.h"

#include "report/core/value_text.h"

namespace report {

namespace {

// The text of one reference's name; nothing when it names nothing the report has.
std::optional<std::string> Resolve(std::string_view name, const ReportData& data,
                                   const CurrentRow* row, std::optional<int> decimals) {
    // A variable wins over a column, so a variable named "a.b" hides column b of dataset a.
    if (const VariableValue* value = data.Variables().Find(name)) {
        return FormatValue(*value, decimals);
    }
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const ReportDataset* dataset = data.FindDataset(name.substr(0, dot));
    if (dataset == nullptr) {
        return std::nullopt;
    }
    const auto column = dataset->ColumnIndex(name.substr(dot + 1));
    if (!column) {
        return std::nullopt;
    }
    // A column that exists but has no row to print here gives the empty text, not the reference as
    // written. This covers a text outside a data band, one in the band of another dataset, and an
    // index past the last row.
    if (row == nullptr || row->dataset != dataset || row->index >= dataset->RowCount()) {
        return std::string();
    }
    return FormatValue(dataset->Row(row->index)[*column], decimals);
}

}  // namespace

std::string FillReferences(std::string_view text, const ReportData& data, const CurrentRow* row,
                           std::optional<int> decimals) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string_view::npos) {
            break;
        }
        out.append(text.substr(pos, open - pos));
        if (open + 1 < text.size() && text[open + 1] == '[') {
            out += '[';
            pos = open + 2;
            continue;
        }
        const std::size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) {
            // An unclosed "[" ends the scan, and everything from it on is copied as it stands.
            pos = open;
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (auto value = Resolve(name, data, row, decimals)) {
            out += *value;
        } else {
            out.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace report
