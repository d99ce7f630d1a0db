#include "platform/wke/web_view.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/logger.h"
#include "platform/ansi_codec.h"
#include "platform/program_paths.h"
#include "platform/wke/wke_api.h"

namespace plat {
namespace {

struct Binding {
    unsigned argCount;
    ScriptFunction function;
};

// The loaded engine and what the program has handed to it. UI thread only.
struct Engine {
    void* module = nullptr;
    const wke_api* api = nullptr;
    int views = 0;
    // Native functions and load-end handlers running right now (nested when one runs the main
    // loop): the engine must not finish under them.
    int callDepth = 0;
    bool afterAnswerQueued = false;
    std::vector<std::function<void()>> afterAnswer;
    // Nodes stay put, so the engine holds each binding's address as its user data.
    std::map<std::string, std::unique_ptr<Binding>> bindings;
    // Origins whose frames were refused the functions and logged, for the program's lifetime.
    std::set<std::string> refusedOrigins;
};

Engine& State() {
    static Engine engine;
    return engine;
}

// Counts a call from the engine into the program; the deferred tasks wait for the outermost.
class EngineCallback {
  public:
    EngineCallback() { ++State().callDepth; }
    ~EngineCallback() {
        if (--State().callDepth == 0)
            WebView::AfterAnswer(nullptr);
    }
    EngineCallback(const EngineCallback&) = delete;
    EngineCallback& operator=(const EngineCallback&) = delete;
};

void RunNative(wke_call* call, void* user) {
    ScriptCall script(call);
    EngineCallback running;
    try {
        // A copy: the function may bind its own name again while it runs.
        ScriptFunction function = static_cast<Binding*>(user)->function;
        function(script);
    } catch (...) {
        script.ReturnUndefined();
    }
}

gboolean RunAfterAnswer(gpointer) {
    Engine& engine = State();
    engine.afterAnswerQueued = false;
    // Reached from a main loop that a native function runs: wait for its answer.
    if (engine.callDepth > 0)
        return G_SOURCE_REMOVE;
    std::vector<std::function<void()>> tasks = std::move(engine.afterAnswer);
    engine.afterAnswer.clear();
    for (std::function<void()>& task : tasks) {
        try {
            task();
        } catch (const std::exception& e) {
            g_warning("web view: a deferred task failed: %s", e.what());
        } catch (...) {
            g_warning("web view: a deferred task failed");
        }
    }
    return G_SOURCE_REMOVE;
}

// The first refusal of each origin goes to the error log: a page that relied on a frame of
// another origin calling the program shows up there.
void LogRefusedFrame(void*, const char* frameOrigin, const char* pageOrigin) {
    try {
        std::string origin = frameOrigin != nullptr ? frameOrigin : "";
        if (!State().refusedOrigins.insert(origin).second)
            return;
        common::WriteLog(Utf8ToAnsi("Script functions refused to a frame of origin " + origin +
                                    " in a page of origin " + (pageOrigin ? pageOrigin : "")),
                         common::LogType::ltError);
    } catch (...) {
        // Nothing may unwind into the engine; the refusal stands, logged or not.
    }
}

void HandOver(const wke_api& api, const std::string& name, Binding& binding) {
    api.bind_function(name.c_str(), binding.argCount, RunNative, &binding);
}

const wke_api& LoadedApi() {
    Engine& engine = State();
    if (engine.api != nullptr)
        return *engine.api;
    std::string path = ProgramFolder() + WKE_MODULE_FILE_NAME;
    // WebKit keeps threads and registered types that cannot be taken back: the module's code stays
    // mapped after it has been released.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr)
        throw std::runtime_error(kEngineLoadError);
    auto getApi = reinterpret_cast<wke_get_api_fn>(dlsym(module, WKE_GET_API_SYMBOL));
    const wke_api* api = getApi != nullptr ? getApi(WKE_API_VERSION) : nullptr;
    if (api == nullptr) {
        dlclose(module);
        throw std::runtime_error(kEngineLoadError);
    }
    std::string dataDir = ProgramFolder() + ProgramFileName() + ".WebData";
    char error[512] = "";
    if (api->initialize(dataDir.c_str(), error, sizeof error) != 0) {
        dlclose(module);
        throw std::runtime_error(error);
    }
    engine.module = module;
    engine.api = api;
    api->on_frame_refused(LogRefusedFrame, nullptr);
    for (auto& [name, binding] : engine.bindings)
        HandOver(*api, name, *binding);
    return *api;
}

// The engine finishes once its last view is gone; the bindings go with it.
void FinishWhenUnused() {
    Engine& engine = State();
    if (engine.views > 0 || engine.api == nullptr)
        return;
    engine.api->finalize();
    dlclose(engine.module);
    engine.api = nullptr;
    engine.module = nullptr;
    engine.bindings.clear();
}

void OnLoadEndThunk(void* user, const char* url, wke_load_result result) {
    EngineCallback running;
    try {
        // A copy: the handler may destroy its view, and the handler with it.
        auto handler = *static_cast<std::function<void(const std::u16string&, bool)>*>(user);
        if (handler)
            handler(Utf8ToUtf16(url != nullptr ? url : ""), result == WKE_LOAD_SUCCEEDED);
    } catch (const std::exception& e) {
        g_warning("web view: the load-end handler failed: %s", e.what());
    } catch (...) {
        g_warning("web view: the load-end handler failed");
    }
}

}  // namespace

int ScriptCall::ArgCount() const {
    return State().api->arg_count(call_);
}

std::u16string ScriptCall::ArgText(int i) const {
    return Utf8ToUtf16(State().api->arg_text(call_, i));
}

int32_t ScriptCall::ArgInt(int i) const {
    return State().api->arg_int(call_, i);
}

void ScriptCall::ReturnText(std::u16string_view text) {
    State().api->return_text(call_, Utf16ToUtf8(text.substr(0, text.find(u'\0'))).c_str());
}

void ScriptCall::ReturnTrue() {
    State().api->return_true(call_);
}

void ScriptCall::ReturnUndefined() {
    State().api->return_undefined(call_);
}

WebView::WebView(GtkContainer* parent) {
    const wke_api& api = LoadedApi();
    view_ = api.create_view(parent);
    if (view_ == nullptr) {
        FinishWhenUnused();
        throw std::runtime_error("web view: the engine cannot create a view");
    }
    ++State().views;
    api.on_load_end(view_, OnLoadEndThunk, &loadEnd_);
}

WebView::~WebView() {
    Engine& engine = State();
    engine.api->destroy_view(view_);
    if (--engine.views == 0) {
        if (engine.callDepth > 0)
            AfterAnswer(FinishWhenUnused);
        else
            FinishWhenUnused();
    }
}

void WebView::SetUserAgent(const std::string& userAgent) {
    State().api->set_user_agent(view_, userAgent.c_str());
}

void WebView::LoadUrl(std::u16string_view url) {
    State().api->load_url(view_, Utf16ToUtf8(url).c_str());
}

void WebView::OnLoadEnd(std::function<void(const std::u16string& url, bool ok)> handler) {
    loadEnd_ = std::move(handler);
}

void WebView::RunJs(std::u16string_view script) {
    State().api->run_js(view_, Utf16ToUtf8(script).c_str());
}

GtkWidget* WebView::Widget() const {
    return GTK_WIDGET(State().api->view_widget(view_));
}

void WebView::Bind(const std::string& name, unsigned argCount, ScriptFunction function) {
    Engine& engine = State();
    std::unique_ptr<Binding>& binding = engine.bindings[name];
    if (binding == nullptr)
        binding = std::make_unique<Binding>();
    binding->argCount = argCount;
    binding->function = std::move(function);
    if (engine.api != nullptr)
        HandOver(*engine.api, name, *binding);
}

void WebView::AfterAnswer(std::function<void()> task) {
    Engine& engine = State();
    if (task)
        engine.afterAnswer.push_back(std::move(task));
    if (engine.callDepth == 0 && !engine.afterAnswerQueued && !engine.afterAnswer.empty()) {
        engine.afterAnswerQueued = true;
        g_idle_add(RunAfterAnswer, nullptr);
    }
}

}  // namespace plat
