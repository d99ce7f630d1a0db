#pragma once
// The ordering client's binding of its page functions: every function under its script name
// with its declared argument count, in the client's order. Bound once, at the main window's
// first showing, for every page the web view loads until the program ends. UI thread only.
#include <memory>

#include "page_functions/ui/shared_script_functions.h"

namespace client {

// aTarget serves the shared functions.
void BindClientScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget);

}  // namespace client
