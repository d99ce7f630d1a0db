/*
 * Carries a message number from a second start to the running instance's window over X11 and waits
 * until it has been handled. The sender opens its own Xlib connection, briefly swaps in an error
 * handler that only sets a flag, creates an unmapped reply window, sends a client message holding
 * the number and that window's id, syncs, then waits on the display socket for a done message or
 * the target's destruction. The receiver hangs a Receiver and a GDK filter on its window; the
 * filter checks the type and number, queues a Delivery on the main loop, and Deliver dispatches
 * the message and then answers on the reply window.
 */
#include "platform/gui/handoff.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include "platform/gui/main_window.h"
#include "platform/single_instance.h"

namespace plat::gui {
namespace {

// Each side interns these names on its own connection; the atoms match because the server gives
// equal names one atom.
constexpr char kMessageAtom[] = "_VENDREL_WINDOW_MESSAGE";
constexpr char kDoneAtom[] = "_VENDREL_WINDOW_MESSAGE_DONE";
constexpr char kKey[] = "vendrel-handoff";

// Data words of the client message.
enum Word { kMessage = 0, kReplyWindow = 1 };

// Set by NoteXError and read after XSync in SendHandoffMessage; a global because an Xlib error
// handler gets no user pointer.
bool g_xError = false;

// Stands in for the default handler, which would end the process, and only records the failure,
// such as BadWindow when the target window no longer exists.
int NoteXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

// Waits for the answer on `reply`, or for `target` to go away; false on time-out.
bool AwaitDone(Display* display, Window target, Window reply, Atom done,
               std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Events that Xlib has already read into its queue would not wake poll on the socket, so
        // they are drained first.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.window == reply &&
                event.xclient.message_type == done)
                return true;
            // This arrives because SendHandoffMessage selected StructureNotifyMask on the target.
            if (event.type == DestroyNotify && event.xdestroywindow.window == target)
                return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // What is left is cut to whole milliseconds: with 0.4 ms left this gives 0 and ends the
        // wait rather than polling with a zero time-out again and again.
        if (left.count() <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The result is not checked: on wake-up, time-out or interruption the loop looks at the
        // queue and the clock again.
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

// One per GDK window; a repeated ReceiveHandoffMessages call only changes its message number.
struct Receiver {
    WindowHandle window;
    uint32_t message;
};

// One per accepted client message, owned by the idle source and deleted by its destroy function
// after Deliver has run.
struct Delivery {
    WindowHandle window;
    uint32_t message;
    Window reply;
};

void AnswerDone(Window reply) {
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    // Zero-initialised so that the unused data words go out as 0.
    XEvent answer{};
    answer.xclient.type = ClientMessage;
    answer.xclient.window = reply;
    answer.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, kDoneAtom);
    answer.xclient.format = 32;
    // The sender may have given up and gone: its window then no longer exists.
    gdk_x11_display_error_trap_push(gdkDisplay);
    // With an empty event mask, the event goes to the client that created the reply window, that
    // is, the sender.
    XSendEvent(display, reply, False, NoEventMask, &answer);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

gboolean Deliver(gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    SendWindowMessage(delivery->window, delivery->message, 0, 0);
    // A sender that put 0 in the reply word gets no answer.
    if (delivery->reply != None)
        AnswerDone(delivery->reply);
    return G_SOURCE_REMOVE;
}

GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type != ClientMessage)
        return GDK_FILTER_CONTINUE;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (event->xclient.message_type !=
        gdk_x11_get_xatom_by_name_for_display(gdkDisplay, kMessageAtom))
        return GDK_FILTER_CONTINUE;
    auto* receiver = static_cast<Receiver*>(data);
    // A wrong format or number is dropped rather than passed on to GTK, since any client of the
    // display can send this type.
    if (event->xclient.format != 32 ||
        static_cast<uint32_t>(event->xclient.data.l[kMessage]) != receiver->message)
        return GDK_FILTER_REMOVE;
    // Handled from the main loop rather than inside GDK's event translation.
    auto* delivery = new Delivery{receiver->window, receiver->message,
                                  static_cast<Window>(event->xclient.data.l[kReplyWindow])};
    g_idle_add_full(G_PRIORITY_DEFAULT, Deliver, delivery,
                    [](gpointer p) { delete static_cast<Delivery*>(p); });
    return GDK_FILTER_REMOVE;
}

}  // namespace

bool SendHandoffMessage(WindowHandle window, uint32_t message, std::chrono::milliseconds timeout) {
    // 0 stands for no window to hand to, so nothing is sent.
    if (window == 0)
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    // Runs before the program's own X connection exists, so the process-wide handler is ours
    // for the moment; it is put back below.
    g_xError = false;
    auto previous = XSetErrorHandler(NoteXError);
    Window target = window;
    Window root = DefaultRootWindow(display);
    // A 1 × 1 input-only window, never mapped here, that serves only as the address for the
    // answer.
    Window reply = XCreateWindow(display, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, 0, nullptr);
    Atom done = XInternAtom(display, kDoneAtom, False);
    // Selected so that the target's destruction shows up as DestroyNotify while AwaitDone waits.
    XSelectInput(display, target, StructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, kMessageAtom, False);
    event.xclient.format = 32;
    // Format-32 data words are longs in Xlib, so the number is widened for the send.
    event.xclient.data.l[kMessage] = static_cast<long>(message);
    event.xclient.data.l[kReplyWindow] = static_cast<long>(reply);
    XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);  // the server has delivered it, or reported the window missing
    // A BadWindow from the send has reached NoteXError by now, thanks to the XSync above, and then
    // the wait is skipped.
    bool handled = !g_xError && AwaitDone(display, target, reply, done, timeout);
    XDestroyWindow(display, reply);
    // Errors from destroying the reply window arrive while our handler is still installed, before
    // the previous one is put back.
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(previous);
    return handled;
}

bool ClaimSingleInstance(const char* mappingName) {
    // The handoff's outcome is not passed on: CreateMapFile's result alone decides, and the send
    // uses the default 60-second time-out.
    return CreateMapFile(mappingName, WM_SHOWMAINFRM, [](WindowHandle window, uint32_t message) {
        SendHandoffMessage(window, message);
    });
}

void ReceiveHandoffMessages(MainWindow& window, uint32_t message) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window.Gtk()));
    // A second call for the same window updates the number in place instead of adding a second
    // filter, which would deliver each message twice.
    if (auto* existing = static_cast<Receiver*>(g_object_get_data(G_OBJECT(gdkWindow), kKey))) {
        existing->message = message;
        return;
    }
    auto* receiver = new Receiver{window.Handle(), message};
    // The receiver lives as long as the GDK window, whose filters go with it.
    g_object_set_data_full(G_OBJECT(gdkWindow), kKey, receiver,
                           [](gpointer p) { delete static_cast<Receiver*>(p); });
    // The filter sees this window's raw X events before GTK translates them.
    gdk_window_add_filter(gdkWindow, Filter, receiver);
}

}  // namespace plat::gui
