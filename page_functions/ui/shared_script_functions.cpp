#include "page_functions/ui/shared_script_functions.h"

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/logger.h"
#include "page_functions/core/chosen_file.h"
#include "platform/gui/dialogs.h"
#include "platform/window_messages.h"
#include "platform/wke/web_view.h"

namespace page_functions {
namespace {

using Target = ScriptWindowTarget;
using plat::ScriptCall;

// The window follows the mouse while the left button stays down, as a drag on a caption bar
// would, and the page gets its answer once the button is up. The arguments are not read.
void JsMoveFrm(const Target& aTarget, ScriptCall& aCall) {
    aTarget.window->MoveWithMouse();
    aCall.ReturnUndefined();
}

void JsMinFrm(const Target& aTarget, ScriptCall& aCall) {
    aTarget.window->Minimise();
    aCall.ReturnUndefined();
}

void JsMaxFrm(const Target& aTarget, ScriptCall& aCall) {
    aTarget.window->Maximise();
    aCall.ReturnUndefined();
}

void JsGetExeStr(const Target&, ScriptCall& aCall) {
    aCall.ReturnText(u"kl");
}

// Hides the window; the tray icon brings it back.
void JsCloseFrm(const Target& aTarget, ScriptCall& aCall) {
    aTarget.window->Hide();
    aCall.ReturnUndefined();
}

// Undefined when the dialog is cancelled; otherwise the path and length as escaped JSON,
// built from the path's characters without passing through the code page.
void JsGetFileName(const Target& aTarget, ScriptCall& aCall) {
    std::optional<std::string> path = plat::gui::ChooseFileToOpen(aTarget.window->Gtk());
    if (!path) {
        aCall.ReturnUndefined();
        return;
    }
    aCall.ReturnText(plat::Utf8ToUtf16(ChosenFileJson(*path)));
}

// Raises the window without keeping it on top and gives the web view the keyboard focus; a
// hidden window stays hidden and a minimised one minimised.
void JsActiveFrm(const Target& aTarget, ScriptCall& aCall) {
    aTarget.window->RaiseWithoutKeepingOnTop();
    GtkWidget* view = aTarget.webViewWidget ? aTarget.webViewWidget() : nullptr;
    if (view != nullptr)
        gtk_widget_grab_focus(view);
    aCall.ReturnUndefined();
}

void JsWriteLog(const Target&, ScriptCall& aCall) {
    common::WriteLog(plat::Utf16ToAnsi(aCall.ArgText(0)), common::LogType::ltNormal);
    aCall.ReturnUndefined();
}

void JsExitExe(const Target& aTarget, ScriptCall& aCall) {
    if (aTarget.exitHandler)
        plat::WebView::AfterAnswer(aTarget.exitHandler);
    aCall.ReturnUndefined();
}

// The page waits for the reply, but the window does not: the call runs on a thread of its own
// while the UI thread goes on handling its messages, so a payment that the link hands over
// meanwhile is shown at once. An exit asked for meanwhile waits for the call, which ends by
// its deadline.
void JsGetHttpSend(const Target& aTarget, ScriptCall& aCall) {
    if (!aTarget.httpSend) {
        aCall.ReturnText(u"");
        return;
    }
    std::future<plat::AnsiString> reply =
        std::async(std::launch::async, aTarget.httpSend, plat::Utf16ToAnsi(aCall.ArgText(0)));
    plat::WaitKeepingMessages(
        [&reply] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    aCall.ReturnText(plat::AnsiToUtf16(reply.get()));
}

struct SharedFunction {
    std::string_view name;
    unsigned argCount;
    void (*function)(const Target&, ScriptCall&);
};

constexpr std::array<SharedFunction, 10> kSharedFunctions = {{
    {"JsMoveFrm", 2, JsMoveFrm},
    {"JsMinFrm", 0, JsMinFrm},
    {"JsMaxFrm", 0, JsMaxFrm},
    {"JsGetExeStr", 0, JsGetExeStr},
    {"JsCloseFrm", 0, JsCloseFrm},
    {"JsGetFileName", 0, JsGetFileName},
    {"JsActiveFrm", 0, JsActiveFrm},
    {"JsWriteLog", 1, JsWriteLog},
    {"JsExitExe", 0, JsExitExe},
    {"JsGetHttpSend", 1, JsGetHttpSend},
}};

}  // namespace

void ReturnScriptValue(ScriptCall& aCall, const ScriptValue& aValue) {
    switch (aValue.kind) {
        case ScriptValue::Kind::Text:
            aCall.ReturnText(aValue.text);
            break;
        case ScriptValue::Kind::True:
            aCall.ReturnTrue();
            break;
        case ScriptValue::Kind::Undefined:
            aCall.ReturnUndefined();
            break;
    }
}

void BindSharedScriptFunction(std::string_view aName,
                              std::shared_ptr<const ScriptWindowTarget> aTarget) {
    for (const SharedFunction& shared : kSharedFunctions) {
        if (shared.name != aName)
            continue;
        plat::WebView::Bind(std::string(shared.name), shared.argCount,
                            [target = std::move(aTarget), function = shared.function](
                                ScriptCall& aCall) { function(*target, aCall); });
        return;
    }
    throw std::invalid_argument("no shared page function " + std::string(aName));
}

}  // namespace page_functions
