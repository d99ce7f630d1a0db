// The web view in a real window with real pages; needs a display (tests/run-with-display.sh).
// Each case has its own program folder, with the engine module and its extension folder linked
// in as they lie beside an installed program.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/logger.h"
#include "platform/ansi_codec.h"
#include "platform/program_paths.h"
#include "platform/wke/web_view.h"
#include "tests/platform/wke/main_loop_pump.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using plat::ScriptCall;
using plat::WebView;
using wke_test::PumpFor;
using wke_test::PumpUntil;

// Both folders come from macros the build defines.
const fs::path kPages = PAGES_DIR;
const fs::path kModuleDir = WKE_MODULE_DIR;
constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/31.0.1650.63 Safari/537.36 Tamsel.Wke 1.0";

std::u16string U16(const std::string& utf8) {
    return plat::Utf8ToUtf16(utf8);
}

// Turns an absolute path into a file URI with GLib, which escapes what a URI cannot hold; the GLib
// string is freed once copied.
std::string FileUrl(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri;
    g_free(uri);
    return url;
}

// Reads the whole file in binary mode, so pages are served byte for byte.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class WebViewTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        fs::create_symlink(kModuleDir / "libwke.so", Folder() / "libwke.so");
        fs::create_directory_symlink(kModuleDir / "wke-extensions", Folder() / "wke-extensions");
        // The static runs gtk_init_check once per process, and every later case reuses its result;
        // each case then gets a fresh, shown top-level window for its view.
        static const bool displayed = gtk_init_check(nullptr, nullptr);
        ASSERT_TRUE(displayed) << "no display: run under tests/run-with-display.sh";
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 480, 320);
        gtk_widget_show(window_);
    }

    void TearDown() override {
        // The view is destroyed before its window, so it never outlives the container it was
        // placed in; the short pump lets main-loop work queued by the teardown run before the
        // folder goes.
        view_.reset();
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        PumpFor(100);
        SandboxTest::TearDown();
    }

    void CreateView() { view_ = std::make_unique<WebView>(GTK_CONTAINER(window_)); }

    // report(name, value): how the pages hand back what they found.
    void BindReport() {
        // Bind is static, so bindings belong to WebView as a whole rather than to this view; a
        // later report under the same name overwrites the earlier one.
        WebView::Bind("report", 2, [this](ScriptCall& call) {
            reports_[plat::Utf16ToUtf8(call.ArgText(0))] = plat::Utf16ToUtf8(call.ArgText(1));
        });
    }

    std::string Report(const std::string& name) const {
        auto found = reports_.find(name);
        return found != reports_.end() ? found->second : "(not reported)";
    }

    GtkWidget* window_ = nullptr;
    std::unique_ptr<WebView> view_;
    std::map<std::string, std::string> reports_;
};

// bridge.html reports each finding through report; the test waits for both "done" and "pong", then
// checks every finding against the table below.
TEST_F(WebViewTest, PageCallsBoundFunctionsAndGetsTheirResults) {
    CreateView();
    view_->SetUserAgent(kUserAgent);
    BindReport();
    WebView::Bind("EchoText", 1, [](ScriptCall& call) { call.ReturnText(call.ArgText(0)); });
    WebView::Bind("IntOf", 1,
                  [](ScriptCall& call) { call.ReturnText(U16(std::to_string(call.ArgInt(0)))); });
    WebView::Bind("TextWithNul", 0,
                  [](ScriptCall& call) { call.ReturnText(std::u16string(u"ab\0cd", 5)); });
    WebView::Bind("GiveTrue", 0, [](ScriptCall& call) { call.ReturnTrue(); });
    WebView::Bind("GiveUndefined", 0, [](ScriptCall& call) { call.ReturnUndefined(); });
    // The text set before the throw must not reach the page: the expected "throws" finding is
    // undefined.
    WebView::Bind("Throws", 0, [](ScriptCall& call) {
        call.ReturnText(u"half done");
        throw std::runtime_error("native failure");
    });
    WebView::Bind("ArgCountOf", 3,
                  [](ScriptCall& call) { call.ReturnText(U16(std::to_string(call.ArgCount()))); });
    // Runs a page function from inside a native function: the page must not be waited for.
    WebView::Bind("Ping", 0, [this](ScriptCall& call) {
        view_->RunJs(u"pong('中文')");
        call.ReturnText(u"pinged");
    });
    view_->LoadUrl(U16(FileUrl(kPages / "bridge.html")));
    // pong arrives by its own route, through Ping's RunJs, so "done" alone does not mean it has
    // come.
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("done") && reports_.count("pong"); }))
        << "the page did not finish; it reported " << reports_.size() << " findings";

    const std::pair<const char*, const char*> expected[] = {
        {"first_script", "function:early"},
        {"echo_chinese", "string:中文ü😀"},
        {"echo_nul_arg", "string:ab"},
        {"echo_missing", "string:undefined"},
        {"echo_values", "string:3.5|null|true|[object Object]"},
        {"echo_throwing_arg", "string:"},
        {"int_values", "42|-7|3|-3|12|-5|5|-2147483648|0|0|1|0|1661992960|0"},
        {"nul_result", "string:ab"},
        {"true", "boolean:true"},
        {"undefined", "(undefined)"},
        {"throws", "(undefined)"},
        {"lengths", "string:1,1,2,0"},
        {"arg_count", "string:3"},
        {"ping", "string:pinged"},
        {"pong", "中文"},
        {"user_agent", kUserAgent},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Report(name), value) << name;
    // int_values must also equal the page's own computed expectation, so the fixed list above and
    // the page agree.
    EXPECT_EQ(Report("int_values"), Report("int_expected"));
    std::cout << "[ figure   ] one native call from the page: " << Report("per_call_us")
              << " us (mean of 10000)\n";
    // The per-call mean is printed and recorded as a test property for the results file; it is not
    // checked.
    RecordProperty("per_call_us", Report("per_call_us"));

    // Old findings are cleared so the wait below can only end on the report made by this RunJs.
    reports_.clear();
    view_->RunJs(u"report('runjs', '中文ü')");
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("runjs") > 0; }));
    EXPECT_EQ(Report("runjs"), "中文ü");

    GtkWidget* widget = view_->Widget();
    EXPECT_EQ(gtk_widget_get_parent(widget), window_);
    // The view must fill the window's width and be able to take keyboard focus.
    EXPECT_EQ(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_width(window_));
    gtk_widget_grab_focus(widget);
    EXPECT_TRUE(gtk_widget_is_focus(widget));
}

// Both the first page's earliest script and the next page must see Hello, though it is bound only
// after LoadUrl has been asked for.
TEST_F(WebViewTest, FunctionsBoundInTheLoadTurnServeTheFirstScriptAndLaterPages) {
    CreateView();
    // As the programs do it: the load is asked for first, the binding follows in the same turn.
    view_->LoadUrl(U16(FileUrl(kPages / "first.html")));
    BindReport();
    WebView::Bind("Hello", 0, [](ScriptCall& call) { call.ReturnText(u"hello"); });
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("second") > 0; }));
    EXPECT_EQ(Report("first"), "hello");
    EXPECT_EQ(Report("second"), "hello");
}

// A missing file must give exactly one load end, with ok false; the pause after it gives a stray
// second end time to show up in ends.
TEST_F(WebViewTest, LoadEndComesOnceForAGoodAndForAFailedLoad) {
    CreateView();
    BindReport();
    std::vector<std::pair<std::string, bool>> ends;
    view_->OnLoadEnd(
        [&](const std::u16string& url, bool ok) { ends.emplace_back(plat::Utf16ToUtf8(url), ok); });
    std::string good = FileUrl(kPages / "second.html");
    std::string missing = FileUrl(Folder() / "missing.html");

    view_->LoadUrl(U16(good));
    ASSERT_TRUE(PumpUntil([&] { return ends.size() == 1; }));
    view_->LoadUrl(U16(missing));
    ASSERT_TRUE(PumpUntil([&] { return ends.size() == 2; }));
    PumpFor(1500);  // the engine's error page brings no load end of its own

    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], std::make_pair(good, true));
    EXPECT_EQ(ends[1], std::make_pair(missing, false));
    // What shows, once it has come, is the engine's error page.
    auto showsError = [&] { return Report("shown").find("missing.html") != std::string::npos; };
    // Asks the page for its text up to 100 times, 100 ms each, since the error page shows some
    // time after the failed load end.
    for (int tries = 0; tries < 100 && !showsError(); ++tries) {
        view_->RunJs(u"report('shown', document.body.textContent)");
        PumpUntil(showsError, 100);
    }
    EXPECT_TRUE(showsError()) << Report("shown");
}

// Three ways the module can be unusable: absent, not a shared object, or a shared object without
// the entry point; each must make the constructor throw, so no view is ever made.
TEST_F(WebViewTest, EngineThatCannotBeLoadedRaisesTheEngineError) {
    const std::function<void()> spoil[] = {
        [&] {},  // no module at all
        [&] { WriteFile(Folder() / "libwke.so", "not a shared object"); },
        // A real shared object without the engine's entry point.
        [&] {
            fs::copy_file(kModuleDir / "wke-extensions" / "libwke_bridge.so",
                          Folder() / "libwke.so");
        },
    };
    for (const auto& make : spoil) {
        // Removes the link SetUp made, or the file the last pass left, before spoiling it anew.
        fs::remove(Folder() / "libwke.so");
        make();
        try {
            WebView view(GTK_CONTAINER(window_));
            ADD_FAILURE() << "the view was created";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Load wke.dll Error,Please check the file!");
        }
    }
}

// The function asks for the view to be reset only after its answer has gone back to the page; a
// view made afterwards must start the engine with no bindings, so second.html reports "missing".
TEST_F(WebViewTest, FunctionMayTakeTheViewAwayAfterItsAnswerAndTheEngineStartsAgain) {
    CreateView();
    bool answered = false;
    WebView::Bind("CloseMe", 0, [&](ScriptCall& call) {
        WebView::AfterAnswer([&] { view_.reset(); });
        answered = true;
        call.ReturnTrue();
    });
    view_->LoadUrl(U16(FileUrl(kPages / "close.html")));
    ASSERT_TRUE(PumpUntil([&] { return view_ == nullptr; }));
    EXPECT_TRUE(answered);
    PumpFor(300);

    // The engine finished with its last view and dropped its bindings; a new view starts it anew.
    CreateView();
    BindReport();
    view_->LoadUrl(U16(FileUrl(kPages / "second.html")));
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("second") > 0; }));
    EXPECT_EQ(Report("second"), "missing");
}

// Serves the test pages on 127.0.0.1 at a port of its own (each server is an origin of its own);
// "?set" adds a session cookie to the answer. Each connection is served on a thread of the
// service's own, as the engine may open one and send nothing on it.
class PageServer {
  public:
    // A threaded service with at most 4 threads listens on IPv4 loopback at port 0, so the system
    // picks a free port, which is read back from the bound address; OnRun runs for each connection
    // on a service thread.
    PageServer() : service_(g_threaded_socket_service_new(4)) {
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* bound = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
        g_object_unref(address);
        g_object_unref(loopback);
        g_signal_connect(service_, "run", G_CALLBACK(OnRun), nullptr);
    }
    ~PageServer() {
        // Stops the service and closes its listeners before the last reference is dropped.
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }

    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Url(const std::string& path) const { return Origin() + "/" + path; }

  private:
    // The request line; the header lines are read and dropped.
    static std::string ReadRequest(GSocketConnection* connection) {
        GDataInputStream* in =
            g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
        std::string request;
        char* line = nullptr;
        while ((line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) != nullptr) {
            std::string text = line;
            g_free(line);
            // read_line drops the newline but keeps a carriage return, so the blank line after
            // CRLF headers reads as "\r".
            if (text.empty() || text == "\r")
                break;
            if (request.empty())
                request = text;
        }
        g_object_unref(in);
        return request;
    }

    static gboolean OnRun(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                          gpointer) {
        std::string request = ReadRequest(connection);
        // Anything but a GET is dropped without an answer.
        if (!request.starts_with("GET /"))
            return TRUE;
        // For "GET /cookie.html?set HTTP/1.1", target is "/cookie.html?set" and file
        // "cookie.html"; with no '?', find gives npos, and npos - 1 as a length takes the rest of
        // the string.
        std::string target = request.substr(4, request.find(' ', 4) - 4);
        std::string file = target.substr(1, target.find('?') - 1);
        // Only a plain file name lying directly in the pages folder is served: slashes and ".."
        // are refused, and anything else gets a 404 with an empty body.
        bool known = !file.empty() && file.find('/') == std::string::npos &&
                     file.find("..") == std::string::npos && fs::is_regular_file(kPages / file);
        std::string body = known ? ReadText(kPages / file) : "";
        std::string answer = known ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
        answer += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\n";
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Only a target ending in "?set" gets the cookie, so a query such as frames.html?other=...
        // sets none.
        if (target.ends_with("?set"))
            answer += "Set-Cookie: session=abc123; Max-Age=3600; Path=/\r\n";
        answer += "\r\n" + body;
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)),
                                  answer.data(), answer.size(), nullptr, nullptr, nullptr);
        return TRUE;
    }

    GSocketService* service_;
    uint16_t port_ = 0;
};

// The second load asks without ?set, so the cookie it reports can only come from the engine's
// store, which must outlive the view and be kept under the program's data folder.
TEST_F(WebViewTest, CookiesAreKeptInTheProgramsDataFolderAcrossEngineRestarts) {
    PageServer server;
    CreateView();
    BindReport();
    view_->LoadUrl(U16(server.Url("cookie.html?set")));
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("cookie") > 0; }));
    EXPECT_EQ(Report("cookie"), "session=abc123");

    view_.reset();  // the engine finishes
    PumpFor(300);
    reports_.clear();
    CreateView();
    BindReport();
    view_->LoadUrl(U16(server.Url("cookie.html")));
    ASSERT_TRUE(PumpUntil([&] { return reports_.count("cookie") > 0; }));
    EXPECT_EQ(Report("cookie"), "session=abc123");
    EXPECT_TRUE(fs::exists(Folder() / (plat::ProgramFileName() + ".WebData") / "cookies.sqlite"));
}

// Only the main frame, whatever its origin, and frames of the main frame's origin get the native
// functions; a frame of another origin (and an empty frame it makes), or a sandboxed one, sees
// none. Each refused origin is logged once.
TEST_F(WebViewTest, OnlyTheMainFrameAndFramesOfItsOriginGetTheFunctions) {
    // Two servers on different ports are two origins; the page from the first is told the second's
    // origin in its query.
    PageServer server;
    PageServer other;
    CreateView();
    BindReport();
    WebView::Bind("Hello", 0, [](ScriptCall& call) { call.ReturnText(u"hello"); });
    view_->LoadUrl(U16(server.Url("frames.html?other=" + other.Origin())));
    const std::pair<const char*, const char*> expected[] = {
        {"main", "function"},
        {"same", "function"},
        {"same_inner", "function"},
        {"cross", "undefined"},
        {"cross_inner", "undefined"},
        {"cross_again", "undefined"},
        {"cross_again_inner", "undefined"},
        {"sandboxed", "undefined"},
        {"sandboxed_inner", "unreachable"},
    };
    // Not asserted itself: the checks below name any missing finding, and the size assert after
    // them fails on extra ones too.
    PumpUntil([&] { return reports_.size() == std::size(expected); });
    for (const auto& [name, value] : expected)
        EXPECT_EQ(Report(name), value) << name;
    ASSERT_EQ(reports_.size(), std::size(expected));

    view_.reset();
    common::ShutdownLogger();  // writes out what the logger holds
    std::string log;
    // Each file's name is prepended to its text, so the counts run over all the log files at once.
    for (const auto& entry : fs::directory_iterator(Folder() / (plat::ProgramFileName() + ".Log")))
        log += entry.path().filename().string() + ":" + ReadText(entry.path());
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // rfind from 0 tests that the text starts with "ERR-", where the first file name read sits.
    EXPECT_EQ(log.rfind("ERR-", 0), 0u) << log;
    // Two refusals, one per refused origin: each is logged once, though several frames of each are
    // refused.
    EXPECT_EQ(count("Script functions refused"), 2u) << log;
    // The line must end with CRLF.
    EXPECT_EQ(count("refused to a frame of origin " + other.Origin() + " in a page of origin " +
                    server.Origin() + "\r\n"),
              1u)
        << log;
    EXPECT_EQ(count("refused to a frame of origin null in a page of origin " + server.Origin()), 1u)
        << log;
}

}  // namespace
