#pragma once
// The program's web view: the engine module (libwke.so in the program's folder) loaded when the
// first view is created, finished and released when the last one goes. UI thread only.
//
// Native functions are global to the engine, as the page's engine binds them: every page of
// every view sees each bound name, from its first script on, until the engine finishes. A page
// waits while its native function runs; a function must therefore never wait for the page, and
// whatever would take the page away under it (closing the window, destroying the view, loading
// another page) goes through AfterAnswer.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct wke_view;
struct wke_call;

namespace plat {

// Raised when the engine module is missing or cannot be loaded.
inline constexpr char kEngineLoadError[] = "Load wke.dll Error,Please check the file!";

// One call of a native function by a page. Only valid while the function runs.
class ScriptCall {
  public:
    explicit ScriptCall(wke_call* call) : call_(call) {}

    int ArgCount() const;
    // Argument i (from 0) as the page's ToString and ToInt32 give it; an argument that the page
    // did not pass reads as undefined does.
    std::u16string ArgText(int i) const;
    int32_t ArgInt(int i) const;

    // The page receives a text result up to its first NUL. Without a result it gets undefined.
    void ReturnText(std::u16string_view text);
    void ReturnTrue();
    void ReturnUndefined();

  private:
    wke_call* call_;
};

// A native function. An exception it lets out is swallowed and the page gets undefined.
using ScriptFunction = std::function<void(ScriptCall& call)>;

class WebView {
  public:
    // A view filling parent. Loads the engine on first use; throws std::runtime_error with
    // kEngineLoadError when the module is missing or unusable, or with the engine's reason when
    // it cannot start.
    explicit WebView(GtkContainer* parent);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    void SetUserAgent(const std::string& userAgent);
    // Returns at once; the page loads while the main loop runs.
    void LoadUrl(std::u16string_view url);
    // Once per finished page load, also after a failed one (the engine's error page shows then).
    void OnLoadEnd(std::function<void(const std::u16string& url, bool ok)> handler);
    // Runs a script in the page, fire-and-forget; safe inside a native function.
    void RunJs(std::u16string_view script);
    // The view's own widget, the one that takes the keyboard focus.
    GtkWidget* Widget() const;

    // Binds name for every page of the engine; the page sees argCount as the function's length.
    // Bound before the engine is loaded, the function is handed over when it loads.
    static void Bind(const std::string& name, unsigned argCount, ScriptFunction function);

    // Queues task on the main loop. Asked for inside a native function, it runs only after the
    // outermost running function has answered its page.
    static void AfterAnswer(std::function<void()> task);

  private:
    wke_view* view_ = nullptr;
    std::function<void(const std::u16string&, bool)> loadEnd_;
};

}  // namespace plat
