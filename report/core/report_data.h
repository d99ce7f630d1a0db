#pragma once
// What one render reads: the run-long variable list and the datasets, all owned by the
// caller, who keeps them alive and unchanged while the render runs.
#include <string_view>
#include <vector>

#include "report/core/report_dataset.h"
#include "report/core/report_variables.h"

namespace report {

class ReportData {
  public:
    explicit ReportData(const ReportVariables& variables) : variables_(variables) {}

    // Makes the dataset available under its name; a later dataset of the same name hides an
    // earlier one.
    ReportData& AddDataset(const ReportDataset& dataset);

    const ReportVariables& Variables() const { return variables_; }
    // The dataset of that name; nullptr when there is none.
    const ReportDataset* FindDataset(std::string_view name) const;

  private:
    const ReportVariables& variables_;
    std::vector<const ReportDataset*> datasets_;
};

}  // namespace report
