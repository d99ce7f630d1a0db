#pragma once
// The console's binding of its page functions: every function under its script name with its
// declared argument count, in the console's order. Bound once, at the main window's first
// showing, for every page the web view loads until the program ends. UI thread only.
#include <functional>
#include <memory>

#include "page_functions/ui/shared_script_functions.h"

namespace console {

// aTarget serves the shared functions; aLoginOkChangeFrm is the main form's change to the
// working size, which the login report runs first.
void BindConsoleScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget,
                                std::function<void()> aLoginOkChangeFrm);

}  // namespace console
