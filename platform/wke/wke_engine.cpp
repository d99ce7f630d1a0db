// The web view engine module (libwke.so): WebKitGTK views behind the C interface of wke_api.h.
// UI thread only. Native functions reach the pages through the script bridge: a web-process
// extension, alone in the "wke-extensions" folder beside this module, defines them in every page
// and asks this process over a Unix socket each time one is called.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include "platform/wke/binding_table.h"
#include "platform/wke/bridge_server.h"
#include "platform/wke/wke_api.h"

struct wke_view {
    WebKitWebView* web = nullptr;
    wke_load_end_fn loadEnd = nullptr;
    void* loadEndUser = nullptr;
    // Set by a failed main-frame load and reported with the load end that follows it.
    bool failed = false;
    wke_load_result failure = WKE_LOAD_FAILED;
    std::string failedUri;
    // The engine's error page for failedUri is on its way; its own load is not a page load of
    // the program's, so it brings no load end.
    bool errorPageExpected = false;
    bool loadingErrorPage = false;
};

namespace {

struct Engine {
    wke::BindingTable bindings;
    std::unique_ptr<wke::BridgeServer> bridge;
    WebKitWebContext* context = nullptr;
    std::set<wke_view*> views;

    ~Engine() {
        if (context != nullptr)
            g_object_unref(context);
    }
};

Engine* g_engine = nullptr;

// The extensions folder lies beside this module's real file. Taken once: the module stays
// loaded, and the path it was loaded by need not last.
const std::string& ExtensionsFolder() {
    static const std::string folder = [] {
        Dl_info info{};
        char real[PATH_MAX];
        if (dladdr(reinterpret_cast<void*>(&ExtensionsFolder), &info) == 0 ||
            realpath(info.dli_fname, real) == nullptr)
            return std::string("wke-extensions");
        std::string path = real;
        return path.substr(0, path.rfind('/') + 1) + "wke-extensions";
    }();
    return folder;
}

WebKitWebContext* NewContext(const std::string& dataDir, const wke::BridgeServer& bridge) {
    g_mkdir_with_parents(dataDir.c_str(), 0700);  // cookies are session secrets
    std::string cacheDir = dataDir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
    std::string cookieFile = dataDir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);

    webkit_web_context_set_web_extensions_directory(context, ExtensionsFolder().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(s)", bridge.SocketPath().c_str()));
    // Pages run in a sandbox that sees the bridge's folder and nothing else of ours.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, bridge.Folder().c_str(), FALSE);
    return context;
}

int Initialize(const char* dataDir, char* error, size_t errorSize) {
    if (g_engine != nullptr)
        return 0;
    try {
        auto engine = std::make_unique<Engine>();
        const wke::BindingTable* bindings = &engine->bindings;
        engine->bridge = std::make_unique<wke::BridgeServer>(
            [bindings](std::string_view request) { return bindings->Answer(request); });
        engine->context = NewContext(dataDir != nullptr ? dataDir : "", *engine->bridge);
        g_engine = engine.release();
        return 0;
    } catch (const std::exception& e) {
        if (error != nullptr && errorSize > 0)
            g_strlcpy(error, e.what(), errorSize);
        return -1;
    }
}

void DestroyView(wke_view* view);

void Finalize() {
    if (g_engine == nullptr)
        return;
    while (!g_engine->views.empty())
        DestroyView(*g_engine->views.begin());
    delete g_engine;
    g_engine = nullptr;
}

// The failures after which WebKit shows no error page of its own.
bool ShowsNoErrorPage(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
           g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* view = static_cast<wke_view*>(data);
    view->failed = true;
    view->failure = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                        ? WKE_LOAD_CANCELED
                        : WKE_LOAD_FAILED;
    view->failedUri = uri != nullptr ? uri : "";
    view->errorPageExpected = !ShowsNoErrorPage(error);
    return FALSE;  // the engine shows its own error page
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<wke_view*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        const char* uri = webkit_web_view_get_uri(web);
        view->loadingErrorPage =
            view->errorPageExpected && uri != nullptr && view->failedUri == uri;
        view->errorPageExpected = false;
        view->failed = false;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (view->loadingErrorPage) {
        view->loadingErrorPage = false;
        return;
    }
    std::string uri;
    wke_load_result result = WKE_LOAD_SUCCEEDED;
    if (view->failed) {
        uri = view->failedUri;
        result = view->failure;
    } else if (const char* current = webkit_web_view_get_uri(web)) {
        uri = current;
    }
    view->failed = false;
    if (view->loadEnd != nullptr)
        view->loadEnd(view->loadEndUser, uri.c_str(), result);
}

wke_view* CreateView(void* container) {
    if (g_engine == nullptr || container == nullptr)
        return nullptr;
    auto* web = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_engine->context, nullptr));
    g_object_ref_sink(web);
    auto* view = new wke_view();
    view->web = web;
    g_signal_connect(web, "load-failed", G_CALLBACK(OnLoadFailed), view);
    g_signal_connect(web, "load-changed", G_CALLBACK(OnLoadChanged), view);
    GtkWidget* widget = GTK_WIDGET(web);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    gtk_container_add(GTK_CONTAINER(container), widget);
    gtk_widget_show(widget);
    g_engine->views.insert(view);
    return view;
}

void DestroyView(wke_view* view) {
    if (view == nullptr)
        return;
    if (g_engine != nullptr)
        g_engine->views.erase(view);
    g_signal_handlers_disconnect_by_data(view->web, view);
    gtk_widget_destroy(GTK_WIDGET(view->web));  // also when its window has destroyed it already
    g_object_unref(view->web);
    delete view;
}

void* ViewWidget(wke_view* view) {
    return view != nullptr ? view->web : nullptr;
}

void SetUserAgent(wke_view* view, const char* userAgent) {
    if (view != nullptr && userAgent != nullptr)
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view->web), userAgent);
}

void LoadUrl(wke_view* view, const char* url) {
    if (view != nullptr && url != nullptr)
        webkit_web_view_load_uri(view->web, url);
}

void OnLoadEnd(wke_view* view, wke_load_end_fn fn, void* user) {
    if (view == nullptr)
        return;
    view->loadEnd = fn;
    view->loadEndUser = user;
}

void RunJs(wke_view* view, const char* script) {
    if (view != nullptr && script != nullptr)
        webkit_web_view_evaluate_javascript(view->web, script, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
}

void BindFunction(const char* name, unsigned argCount, wke_native_fn fn, void* user) {
    if (g_engine != nullptr && name != nullptr)
        g_engine->bindings.Bind(name, argCount, fn, user);
}

void OnFrameRefused(wke_frame_refused_fn fn, void* user) {
    if (g_engine != nullptr)
        g_engine->bindings.OnFrameRefused(fn, user);
}

constexpr wke_api kApi = {
    WKE_API_VERSION,
    Initialize,
    Finalize,
    CreateView,
    DestroyView,
    ViewWidget,
    SetUserAgent,
    LoadUrl,
    OnLoadEnd,
    RunJs,
    BindFunction,
    wke::CallArgCount,
    wke::CallArgText,
    wke::CallArgInt,
    wke::CallReturnText,
    wke::CallReturnTrue,
    wke::CallReturnUndefined,
    OnFrameRefused,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const wke_api* wke_get_api(uint32_t version) {
    return version == WKE_API_VERSION ? &kApi : nullptr;
}
