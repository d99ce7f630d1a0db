#pragma once
// How values print: numbers with "." as the decimal point whatever the process locale.
#include <optional>
#include <string>

#include "report/core/report_variables.h"

namespace report {

// The shortest text that reads back as the same double ("12.5", "10", "0.1").
std::string FormatNumber(double value);

// A value as a report prints it: a text as it is, an integer in decimal digits, a real with
// `decimals` digits after the point (rounded; never "-0.00"), or in its shortest form.
std::string FormatValue(const VariableValue& value, std::optional<int> decimals);

}  // namespace report
