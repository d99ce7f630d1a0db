/*
 * Sets GTK up on X11 alone and routes termination signals through GLib's main context, so the
 * callback runs as an ordinary event source rather than inside a signal handler.
 */
#include "platform/gui/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <stdexcept>
#include <utility>

namespace plat::gui {

void InitApplication() {
    // This must come before gtk_init_check, which opens the display with the allowed back-ends.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("cannot open the X display");
}

TerminationWatch::TerminationWatch(std::function<void()> onRequest)
    : onRequest_(std::move(onRequest)) {
    // Each signal gets its own source id, kept for removal in the destructor; returning
    // G_SOURCE_CONTINUE lets a repeated signal call onRequest again.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        watches_.push_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<TerminationWatch*>(self)->onRequest_();
                return G_SOURCE_CONTINUE;
            },
            this));
    }
}

TerminationWatch::~TerminationWatch() {
    for (unsigned watch : watches_)
        g_source_remove(watch);
}

}  // namespace plat::gui
