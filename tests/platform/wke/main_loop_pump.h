#pragma once
// The GLib main loop run by a test as a program runs it, until something has happened.
#include <glib.h>

#include <functional>

namespace wke_test {

// Runs the main loop until done holds or timeoutMs pass; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    gint64 deadline = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
    // Blocks in the main loop as a program does; the tick only bounds each wait.
    guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Runs the main loop for ms milliseconds.
inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

}  // namespace wke_test
