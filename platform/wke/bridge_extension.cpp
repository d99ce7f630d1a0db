// The web-process end of the script bridge, loaded by WebKit into every web process of the
// engine. Whenever a frame gets a fresh global object it asks the UI process for the bound names
// and defines each as a global function; a call sends its arguments over the socket and blocks
// the page until the UI process answers, as the page's own engine runs native functions.
// Everything here runs on the web process's main thread.
//
// Only this process knows which frame a global belongs to, so the decision which frames get the
// functions is taken here, from the origins WebKit gives the documents, never from anything a
// page's script can set: a frame that is refused has no function to call, and its document's
// origin cannot change without a fresh global (and a fresh decision).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/wke/bridge_wire.h"

namespace {

std::string g_socketPath;
int g_fd = -1;

int Connected() {
    if (g_fd >= 0)
        return g_fd;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (g_socketPath.empty() || g_socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, g_socketPath.c_str(), g_socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    g_fd = fd;
    return g_fd;
}

// One request and its answer. A broken connection is dropped, and the next request connects
// anew; a request is never sent twice, as a native function must not run twice for one call.
std::optional<std::string> Ask(const wke::Request& request) {
    int fd = Connected();
    std::string answer;
    if (fd < 0)
        return std::nullopt;
    if (wke::WriteAll(fd, wke::Frame(wke::EncodeRequest(request)), -1) &&
        wke::ReadFrame(fd, answer))
        return answer;
    close(fd);
    g_fd = -1;
    return std::nullopt;
}

// The script's ToString of the value, up to its first NUL; an exception thrown on the way (a
// symbol, a throwing toString) gives the empty text and goes no further.
std::string TextOf(JSCContext* context, JSCValue* value) {
    char* text = jsc_value_to_string(value);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    jsc_context_clear_exception(context);
    return result;
}

int32_t NumberOf(JSCContext* context, JSCValue* value) {
    int32_t number = jsc_value_to_int32(value);
    jsc_context_clear_exception(context);
    return number;
}

JSCValue* OnCall(GPtrArray* args, gpointer name) {
    JSCContext* context = jsc_context_get_current();
    wke::Request request;
    request.kind = wke::RequestKind::kCall;
    request.name = static_cast<const char*>(name);
    for (guint i = 0; i < args->len; ++i) {
        auto* value = JSC_VALUE(g_ptr_array_index(args, i));
        request.args.push_back({TextOf(context, value), NumberOf(context, value)});
    }
    std::optional<std::string> answer = Ask(request);
    std::optional<wke::CallResult> result =
        answer ? wke::DecodeCallResult(*answer) : std::optional<wke::CallResult>();
    if (result && result->kind == wke::ResultKind::kText)
        return jsc_value_new_string(context, result->text.c_str());
    if (result && result->kind == wke::ResultKind::kTrue)
        return jsc_value_new_boolean(context, TRUE);
    return jsc_value_new_undefined(context);
}

void Define(JSCContext* context, const wke::BoundName& bound) {
    JSCValue* function =
        jsc_value_new_function_variadic(context, bound.name.c_str(), G_CALLBACK(OnCall),
                                        g_strdup(bound.name.c_str()), g_free, JSC_TYPE_VALUE);
    // The declared argument count is what the function announces to the page.
    JSCValue* length = jsc_value_new_number(context, bound.argCount);
    jsc_value_object_define_property_data(function, "length", JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          length);
    jsc_context_set_value(context, bound.name.c_str(), function);
    g_object_unref(length);
    g_object_unref(function);
}

// A world of the bridge's own: the pages' scripts cannot reach into it to disguise what it reads.
WebKitScriptWorld* ProbeWorld() {
    static WebKitScriptWorld* const world = webkit_script_world_new();
    return world;
}

// Asked of a subframe in the bridge's world. Its origin must be the main frame's, read through
// WebKit's own access check: reading top's origin throws for a top of another origin (or one
// that is not in this process). An opaque origin ("null": sandboxed, data:) is no one's.
constexpr char kSameOriginAsTop[] =
    "(() => { try { return self.origin !== 'null' && self.origin === top.origin; }"
    " catch (e) { return false; } })()";

// What the frame's script would read as its origin; "null" when it cannot be read.
std::string OriginOf(JSCContext* context) {
    JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
    std::string origin = jsc_value_is_string(value) ? TextOf(context, value) : "null";
    g_object_unref(value);
    return origin;
}

// The page's origin for the log, from its address: scheme, host and port, nothing more.
std::string PageOrigin(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (parsed == nullptr)
        return "null";
    std::string origin = g_uri_get_scheme(parsed);
    if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0')
        origin += std::string("://") + host;
    if (g_uri_get_port(parsed) > 0) {
        // Appended in two steps: GCC 12 at -O3 falsely reports ":" + to_string as -Wrestrict.
        origin += ':';
        origin += std::to_string(g_uri_get_port(parsed));
    }
    g_uri_unref(parsed);
    return origin;
}

// The main frame, whatever its origin, gets the functions; a subframe only when its origin is
// the main frame's. A refused frame is reported for the UI's log.
bool GetsFunctions(WebKitWebPage* page, WebKitFrame* frame) {
    if (webkit_frame_is_main_frame(frame))
        return true;
    JSCContext* probe = webkit_frame_get_js_context_for_script_world(frame, ProbeWorld());
    if (probe == nullptr)
        return false;
    JSCValue* same = jsc_context_evaluate(probe, kSameOriginAsTop, -1);
    bool allowed = jsc_value_is_boolean(same) && jsc_value_to_boolean(same);
    g_object_unref(same);
    if (!allowed) {
        wke::Request refused{
            wke::RequestKind::kRefusedFrame, {}, {}, OriginOf(probe), PageOrigin(page)};
        Ask(refused);
    }
    jsc_context_clear_exception(probe);
    g_object_unref(probe);
    return allowed;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
    if (!GetsFunctions(page, frame))
        return;
    std::optional<std::string> answer = Ask(wke::Request{});
    std::optional<std::vector<wke::BoundName>> names =
        answer ? wke::DecodeBindingList(*answer) : std::nullopt;
    if (!names || names->empty())
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    for (const wke::BoundName& bound : *names)
        Define(context, bound);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* data) {
    auto* variant = const_cast<GVariant*>(data);
    if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(s)")))
        return;
    const char* socketPath = nullptr;
    g_variant_get(variant, "(&s)", &socketPath);
    g_socketPath = socketPath;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), nullptr);
}
