#include "client/ui/client_script_bindings.h"

#include <utility>

#include "client/core/computer_name.h"
#include "page_functions/core/settings_page_functions.h"
#include "platform/wke/web_view.h"

namespace client {
namespace {

using plat::ScriptCall;

// Bound under the console's names and counts, so a page may call them the same way in both
// programs; the client keeps no account, prints nothing and reads no file.
void BindWithoutEffect(const char* aName, unsigned aArgCount) {
    plat::WebView::Bind(aName, aArgCount, [](ScriptCall& c) { c.ReturnUndefined(); });
}

}  // namespace

void BindClientScriptFunctions(std::shared_ptr<const page_functions::ScriptWindowTarget> aTarget) {
    auto shared = [&aTarget](const char* aName) {
        page_functions::BindSharedScriptFunction(aName, aTarget);
    };

    shared("JsMoveFrm");
    shared("JsMinFrm");
    shared("JsMaxFrm");
    BindWithoutEffect("JsPrintReport", 3);
    shared("JsGetExeStr");
    // The client's settings file is "SetConfig.ini": its JsReadIni/JsWriteIni are the
    // console's SetConfig functions under the shorter names.
    plat::WebView::Bind("JsReadIni", 2, [](ScriptCall& c) {
        page_functions::ReturnScriptValue(
            c, page_functions::JsReadSetConfigIni(c.ArgText(0), c.ArgText(1)));
    });
    plat::WebView::Bind("JsWriteIni", 3, [](ScriptCall& c) {
        page_functions::ReturnScriptValue(
            c, page_functions::JsWriteSetConfigIni(c.ArgText(0), c.ArgText(1), c.ArgText(2)));
    });
    BindWithoutEffect("JsLoginSaveAccWbid", 2);
    shared("JsCloseFrm");
    BindWithoutEffect("JsEditXiaoShouReport", 0);
    BindWithoutEffect("JsEditJiaoBanReport", 0);
    shared("JsGetFileName");
    shared("JsActiveFrm");
    BindWithoutEffect("JsGetFileBase64", 1);
    BindWithoutEffect("JsGetPrintNames", 0);
    shared("JsWriteLog");
    plat::WebView::Bind("JsGetComputerName", 0,
                        [](ScriptCall& c) { c.ReturnText(JsGetComputerName()); });
    shared("JsExitExe");
    shared("JsGetHttpSend");
}

}  // namespace client
