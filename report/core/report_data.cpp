/*
 * Keeps borrowed dataset pointers in the order they were added; FindDataset scans from the newest,
 * so the latest dataset of a name wins.
 */
#include "report/core/report_data.h"

namespace report {

ReportData& ReportData::AddDataset(const ReportDataset& dataset) {
    datasets_.push_back(&dataset);
    return *this;
}

const ReportDataset* ReportData::FindDataset(std::string_view name) const {
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) {
        if ((*it)->Name() == name) {
            return *it;
        }
    }
    return nullptr;
}

}  // namespace report
