/*
 * Binds the console's page functions on the web view. The shared window functions go through
 * BindSharedScriptFunction with the one target. The rest go through plat::WebView::Bind with a
 * lambda that reads the call's arguments, runs the console function and hands its result back with
 * ReturnScriptValue. The login and report-editing bindings take the main form's callbacks by move,
 * so each script function owns its callback from then on.
 */
#include "console/ui/console_script_bindings.h"

#include <string>
#include <utility>

#include "console/core/console_page_functions.h"
#include "console/core/tcp_client.h"
#include "page_functions/core/settings_page_functions.h"
#include "platform/ansi_codec.h"
#include "platform/wke/web_view.h"

namespace console {
namespace {

using page_functions::BindSharedScriptFunction;
using page_functions::JsReadSetConfigIni;
using page_functions::JsWriteSetConfigIni;
using page_functions::ReturnScriptValue;
using page_functions::ScriptValue;
using plat::ScriptCall;

// Binds on the WebView class rather than on one view, so the function serves every page loaded
// later.
void Bind(const char* aName, unsigned aArgCount, plat::ScriptFunction aFunction) {
    plat::WebView::Bind(aName, aArgCount, std::move(aFunction));
}

// The page reports its login: the window takes its working size first, then the account is
// kept for the command server and bound on the TCP link (stored for later while it is down).
void JsLoginSaveAccWbid(const std::function<void()>& aLoginOkChangeFrm, ScriptCall& aCall) {
    aLoginOkChangeFrm();
    plat::AnsiString account = plat::Utf16ToAnsi(aCall.ArgText(0));
    int32_t id = aCall.ArgInt(1);
    LoginSaveAccWbid(account, id);
    aCall.ReturnUndefined();
}

// A designer button's handler run for the page; whatever it meets stays out of the page.
void RunHandler(const std::function<void()>& aHandler, ScriptCall& aCall) {
    // Either way the page receives undefined: the handler's own result is Undefined, and so is the
    // fallback given to Guarded.
    ReturnScriptValue(aCall, page_functions::Guarded(ScriptValue::Undefined(), [&] {
                          aHandler();
                          return ScriptValue::Undefined();
                      }));
}

}  // namespace

void BindConsoleScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget,
                                std::function<void()> aLoginOkChangeFrm, ReportBindings aReports) {
    // Every shared function gets the same target, which this lambda captures by reference and so
    // uses only within this call.
    auto shared = [&aTarget](const char* aName) { BindSharedScriptFunction(aName, aTarget); };

    shared("JsMoveFrm");
    shared("JsMinFrm");
    shared("JsMaxFrm");
    // The raw printing pointer is captured and dereferenced on each call, so the report printing
    // must outlive the binding.
    Bind("JsPrintReport", 3, [printing = aReports.printing](ScriptCall& c) {
        ReturnScriptValue(c, JsPrintReport(*printing, c.ArgText(0), c.ArgInt(1), c.ArgText(2)));
    });
    shared("JsGetExeStr");
    Bind("JsReadIni", 2,
         [](ScriptCall& c) { ReturnScriptValue(c, JsReadIni(c.ArgText(0), c.ArgText(1))); });
    Bind("JsWriteIni", 3, [](ScriptCall& c) {
        ReturnScriptValue(c, JsWriteIni(c.ArgText(0), c.ArgText(1), c.ArgText(2)));
    });
    // The callback is moved into the lambda, so aLoginOkChangeFrm is empty for the rest of this
    // function.
    Bind("JsLoginSaveAccWbid", 2,
         [login = std::move(aLoginOkChangeFrm)](ScriptCall& c) { JsLoginSaveAccWbid(login, c); });
    shared("JsCloseFrm");
    Bind("JsEditXiaoShouReport", 0,
         [handler = std::move(aReports.BitBtn2Click)](ScriptCall& c) { RunHandler(handler, c); });
    Bind("JsEditJiaoBanReport", 0,
         [handler = std::move(aReports.Button1Click)](ScriptCall& c) { RunHandler(handler, c); });
    shared("JsGetFileName");
    shared("JsActiveFrm");
    Bind("JsGetFileBase64", 1,
         [](ScriptCall& c) { ReturnScriptValue(c, JsGetFileBase64(c.ArgText(0))); });
    Bind("JsGetPrintNames", 0, [](ScriptCall& c) { ReturnScriptValue(c, JsGetPrintNames()); });
    shared("JsWriteLog");
    shared("JsExitExe");
    Bind("JsJiamiStr", 1, [](ScriptCall& c) { ReturnScriptValue(c, JsJiamiStr(c.ArgText(0))); });
    Bind("JsJiemiStr", 1, [](ScriptCall& c) { ReturnScriptValue(c, JsJiemiStr(c.ArgText(0))); });
    shared("JsGetHttpSend");
    Bind("JsReadSetConfigIni", 2, [](ScriptCall& c) {
        ReturnScriptValue(c, JsReadSetConfigIni(c.ArgText(0), c.ArgText(1)));
    });
    Bind("JsWriteSetConfigIni", 3, [](ScriptCall& c) {
        ReturnScriptValue(c, JsWriteSetConfigIni(c.ArgText(0), c.ArgText(1), c.ArgText(2)));
    });
    Bind("JsOpenWebBrowser", 3,
         [](ScriptCall& c) { ReturnScriptValue(c, JsOpenWebBrowser(c.ArgText(0))); });
}

}  // namespace console
