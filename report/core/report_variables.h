#pragma once
// The report variables: one ordered list of named values for the whole run, which templates
// refer to by name ("[合计]"). A category is an entry of the list of its own, only there to
// group the variables after it (a designer lists them under it); it holds no value.
//
// Setting a variable that exists replaces its value where it stands (the kind may change: the
// variable keeps whatever was set last); a new variable goes to the end. The list is never
// cleared. Names and texts are UTF-8.
//
// Threads: not synchronised; the owner uses it from one thread (the UI thread).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace report {

using VariableValue = std::variant<std::string, std::int32_t, double>;

class ReportVariables {
  public:
    struct Entry {
        std::string name;
        bool is_category = false;
        VariableValue value;  // empty text for a category
    };

    // Appends the category when no category of that name is in the list yet.
    void AddCategoryIfMissing(std::string_view name);
    // Replaces the value of the variable of that name in its place, or appends a new variable.
    // Categories are not variables: a category of the same name is left alone.
    void Set(std::string_view name, VariableValue value);
    // The value of the variable of that name; nullptr when there is none.
    const VariableValue* Find(std::string_view name) const;
    // Every entry, categories included, in list order.
    const std::vector<Entry>& Entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

}  // namespace report
