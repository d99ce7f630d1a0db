#include "platform/gui/message_loop.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/window_messages.h"

namespace plat {
namespace {

struct Reply {
    bool done = false;
    intptr_t result = 0;
};

struct Message {
    WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<Reply> reply;  // set for a send
};

// The layer's state. Everything handed between threads goes through `mutex` (not through
// GLib's own locks), which keeps the hand-over visible to ThreadSanitizer.
struct Layer {
    std::mutex mutex;
    std::condition_variable replied;
    std::deque<Message> queue;
    std::map<WindowHandle, std::shared_ptr<WindowProc>> procs;
    bool open = false;
    std::thread::id uiThread;
    GSource* source = nullptr;
    GMainLoop* loop = nullptr;  // the running RunMessageLoop, UI thread only
    bool quitAsked = false;     // UI thread only
};

Layer& State() {
    static Layer layer;
    return layer;
}

std::shared_ptr<WindowProc> FindProc(WindowHandle window) {
    Layer& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.procs.find(window);
    return it == s.procs.end() ? nullptr : it->second;
}

// Runs a window's procedure on the UI thread. A procedure is expected to catch its own
// failures; one that escapes anyway must not unwind through GLib, so it counts as result 0.
intptr_t Dispatch(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<WindowProc> proc = FindProc(window);
    if (!proc || !*proc)
        return 0;
    try {
        return (*proc)(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

gboolean QueuePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    Layer& s = State();
    std::lock_guard lock(s.mutex);
    return !s.queue.empty();
}

gboolean QueueCheck(GSource* source) {
    gint timeout = 0;
    return QueuePrepare(source, &timeout);
}

// Handles the messages queued when the dispatch began, one at a time, so that a procedure may
// run a nested loop (the source may recurse) and find the rest of the queue still in order.
gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
    Layer& s = State();
    size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        count = s.queue.size();
    }
    for (; count > 0; --count) {
        Message m;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty())
                break;
            m = std::move(s.queue.front());
            s.queue.pop_front();
        }
        intptr_t result = Dispatch(m.window, m.message, m.wParam, m.lParam);
        if (m.reply) {
            std::lock_guard lock(s.mutex);
            m.reply->done = true;
            m.reply->result = result;
            s.replied.notify_all();
        }
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

// Queues a message; false when the layer is closed.
bool Enqueue(Message m) {
    Layer& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (!s.open)
            return false;
        s.queue.push_back(std::move(m));
    }
    g_main_context_wakeup(g_main_context_default());
    return true;
}

}  // namespace

void RegisterWindowProc(WindowHandle window, WindowProc proc) {
    Layer& s = State();
    std::lock_guard lock(s.mutex);
    s.procs[window] = std::make_shared<WindowProc>(std::move(proc));
}

void UnregisterWindowProc(WindowHandle window) {
    Layer& s = State();
    std::lock_guard lock(s.mutex);
    s.procs.erase(window);
}

void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    Enqueue(Message{window, message, wParam, lParam, nullptr});
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam) {
    if (gui::IsUiThread())
        return Dispatch(window, message, wParam, lParam);
    auto reply = std::make_shared<Reply>();
    if (!Enqueue(Message{window, message, wParam, lParam, reply}))
        return 0;
    Layer& s = State();
    std::unique_lock lock(s.mutex);
    s.replied.wait(lock, [&] { return reply->done; });
    return reply->result;
}

void WaitKeepingMessages(const std::function<bool()>& done) {
    if (!gui::IsUiThread()) {
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return;
    }
    // A short timer keeps the blocking iteration waking up to look at done() again.
    GMainContext* context = g_main_context_default();
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!done())
        g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
}

namespace gui {

UiThread::UiThread() {
    Layer& s = State();
    GSource* source = g_source_new(&kQueueFuncs, sizeof(GSource));
    g_source_set_can_recurse(source, TRUE);
    g_source_set_name(source, "window messages");
    {
        std::lock_guard lock(s.mutex);
        if (s.open) {
            g_source_unref(source);
            throw std::logic_error("a UI thread exists already");
        }
        s.open = true;
        s.uiThread = std::this_thread::get_id();
        s.source = source;
        s.quitAsked = false;
    }
    g_source_attach(source, g_main_context_default());
}

UiThread::~UiThread() {
    Layer& s = State();
    GSource* source = nullptr;
    {
        std::lock_guard lock(s.mutex);
        s.open = false;
        s.uiThread = std::thread::id();
        for (Message& m : s.queue) {
            if (m.reply)
                m.reply->done = true;  // result stays 0
        }
        s.queue.clear();
        s.replied.notify_all();
        std::swap(source, s.source);
    }
    g_source_destroy(source);
    g_source_unref(source);
}

bool IsUiThread() {
    Layer& s = State();
    std::lock_guard lock(s.mutex);
    return s.open && s.uiThread == std::this_thread::get_id();
}

void RunMessageLoop() {
    Layer& s = State();
    if (s.quitAsked) {
        s.quitAsked = false;
        return;
    }
    GMainLoop* outer = s.loop;
    s.loop = g_main_loop_new(g_main_context_default(), FALSE);
    g_main_loop_run(s.loop);
    g_main_loop_unref(s.loop);
    s.loop = outer;
    s.quitAsked = false;
}

void QuitMessageLoop() {
    Layer& s = State();
    if (s.loop != nullptr)
        g_main_loop_quit(s.loop);
    else
        s.quitAsked = true;
}

void ProcessPendingEvents() {
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
}

}  // namespace gui
}  // namespace plat
