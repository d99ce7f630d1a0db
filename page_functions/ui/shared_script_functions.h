#pragma once
// The page functions that both programs (the console and the ordering client) bind the same
// way: window control (JsMoveFrm, JsMinFrm, JsMaxFrm, JsCloseFrm, JsActiveFrm, JsExitExe), the
// choice of a local file (JsGetFileName), the constant text (JsGetExeStr), logging (JsWriteLog)
// and the encrypted HTTP call (JsGetHttpSend). What differs between the programs is the target
// below.
//
// UI thread only: every function runs inside the page's script call, and the page waits for
// its answer (JsGetHttpSend keeps the window's messages going meanwhile). No failure reaches
// the page's engine.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "page_functions/core/script_value.h"
#include "platform/ansi_codec.h"
#include "platform/gui/main_window.h"

namespace plat {
class ScriptCall;
}

namespace page_functions {

// What the functions act on.
struct ScriptWindowTarget {
    // The program's main window; it outlives the bindings.
    plat::gui::MainWindow* window = nullptr;
    // The web view's own widget, which JsActiveFrm gives the keyboard focus; null without one.
    std::function<GtkWidget*()> webViewWidget;
    // The program's exit (N1Click of either program); JsExitExe runs it once the page has its
    // answer, so that the page is not taken away while it waits.
    std::function<void()> exitHandler;
    // The program's request builder for JsGetHttpSend (BillingHttpSend of either program): ANSI
    // body in, ANSI reply out, the empty text on any failure. Runs on a thread of its own.
    std::function<plat::AnsiString(const plat::AnsiString& aData)> httpSend;
};

// Binds the shared function aName for every page under that name with its declared argument
// count: JsMoveFrm 2, JsMinFrm 0, JsMaxFrm 0, JsGetExeStr 0, JsCloseFrm 0, JsGetFileName 0,
// JsActiveFrm 0, JsWriteLog 1, JsExitExe 0, JsGetHttpSend 1. Throws std::invalid_argument for
// any other name.
void BindSharedScriptFunction(std::string_view aName,
                              std::shared_ptr<const ScriptWindowTarget> aTarget);

// Hands a page function's value back to the page.
void ReturnScriptValue(plat::ScriptCall& aCall, const ScriptValue& aValue);

}  // namespace page_functions
