/*
 * Keeps variables and categories in one vector that is searched linearly. Every lookup filters on
 * is_category, so a variable and a category can share a name without touching each other.
 */
#include "report/core/report_variables.h"

#include <algorithm>
#include <utility>

namespace report {

void ReportVariables::AddCategoryIfMissing(std::string_view name) {
    // Only categories are compared, so a variable of that name does not stop the category from
    // being added.
    const bool present = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.is_category && entry.name == name;
    });
    if (!present) {
        entries_.push_back(Entry{std::string(name), true, std::string()});
    }
}

void ReportVariables::Set(std::string_view name, VariableValue value) {
    for (Entry& entry : entries_) {
        if (!entry.is_category && entry.name == name) {
            entry.value = std::move(value);
            return;
        }
    }
    // No variable of that name exists yet, so the new one goes at the end, after the last category
    // added.
    entries_.push_back(Entry{std::string(name), false, std::move(value)});
}

const VariableValue* ReportVariables::Find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (!entry.is_category && entry.name == name) {
            return &entry.value;
        }
    }
    return nullptr;
}

}  // namespace report
