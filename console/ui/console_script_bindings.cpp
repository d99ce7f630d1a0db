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
using plat::ScriptCall;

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

}  // namespace

void BindConsoleScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget,
                                std::function<void()> aLoginOkChangeFrm) {
    auto shared = [&aTarget](const char* aName) { BindSharedScriptFunction(aName, aTarget); };

    shared("JsMoveFrm");
    shared("JsMinFrm");
    shared("JsMaxFrm");
    // JsPrintReport (3) takes its place here once printing is in.
    shared("JsGetExeStr");
    Bind("JsReadIni", 2,
         [](ScriptCall& c) { ReturnScriptValue(c, JsReadIni(c.ArgText(0), c.ArgText(1))); });
    Bind("JsWriteIni", 3, [](ScriptCall& c) {
        ReturnScriptValue(c, JsWriteIni(c.ArgText(0), c.ArgText(1), c.ArgText(2)));
    });
    Bind("JsLoginSaveAccWbid", 2,
         [login = std::move(aLoginOkChangeFrm)](ScriptCall& c) { JsLoginSaveAccWbid(login, c); });
    shared("JsCloseFrm");
    // JsEditXiaoShouReport (0) and JsEditJiaoBanReport (0) likewise.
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
