#pragma once
// The console's binding of its page functions: every function under its script name with its
// declared argument count, in the console's order. Bound once, at the main window's first
// showing, for every page the web view loads until the program ends. UI thread only.
#include <functional>
#include <memory>

#include "page_functions/ui/shared_script_functions.h"

namespace console {

class ReportPrinting;

// What the printing functions reach on the main form: its report printing and the handlers of
// the test bar's two designer buttons.
struct ReportBindings {
    ReportPrinting* printing = nullptr;
    std::function<void()> BitBtn2Click;
    std::function<void()> Button1Click;
};

// aTarget serves the shared functions; aLoginOkChangeFrm is the main form's change to the
// working size, which the login report runs first.
void BindConsoleScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget,
                                std::function<void()> aLoginOkChangeFrm, ReportBindings aReports);

}  // namespace console
