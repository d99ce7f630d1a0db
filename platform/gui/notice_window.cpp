/*
 * Shows pop-up notices as undecorated windows on a grid over the primary monitor's work area.
 * NoticeManager forwards to a NoticeStack. The stack queues each Show in waiting_ and opens queued
 * notices oldest first while FreePlace finds a cell that no open notice overlaps. Each open Notice
 * is owned by notices_ and handed by raw pointer to its click handler and its display timer.
 * Either one calls Close, which destroys the window, frees the Notice and tries the queue again,
 * so every close makes room for the next notice.
 */
#include "platform/gui/notice_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>

namespace plat::gui {
namespace {

// Caption bold at 13 pixels, text at 19 pixels, Tahoma where installed, else the CJK font.
constexpr const char* kNoticeCss =
    "window.notice-window { background-color: #dbe7f8; border: 1px solid #6f8fbf; }"
    ".notice-window scrolledwindow, .notice-window viewport {"
    " background-color: transparent; border: none; }"
    ".notice-caption { font-family: Tahoma, \"WenQuanYi Micro Hei\", sans-serif;"
    " font-weight: bold; font-size: 13px; color: #15428b; }"
    ".notice-text { font-family: Tahoma, \"WenQuanYi Micro Hei\", sans-serif;"
    " font-size: 19px; color: #000000; }";

// Adds the style sheet to the default screen on the first call only; later calls return at once.
void InstallStyleOnce() {
    static bool installed = false;
    if (installed)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kNoticeCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
}

// Uses the primary monitor's work area, else the first monitor's. With no monitor it falls back to
// one notice's size at the origin, which gives FreePlace the single place (0, 0).
GdkRectangle WorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, NoticeManager::kWidth, NoticeManager::kHeight};
    if (monitor != nullptr)
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// A label aligned to the top left that wraps at word or character boundaries and takes the width
// its box gives it.
GtkWidget* NewLabel(const std::string& text, const char* styleClass) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(label), styleClass);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // A narrow natural width lets the label wrap at the window's width instead of widening it.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_widget_set_hexpand(label, TRUE);
    return label;
}

}  // namespace

class NoticeStack {
  public:
    explicit NoticeStack(std::chrono::milliseconds displayTime) : displayTime_(displayTime) {
        InstallStyleOnce();
    }
    // waiting_ is cleared first because each Close calls OpenWaiting, which would otherwise open
    // queued notices during teardown.
    ~NoticeStack() {
        waiting_.clear();
        while (!notices_.empty())
            Close(notices_.front().get());
    }

    // Queues first and lets OpenWaiting decide, so a new notice never overtakes ones still
    // waiting.
    void Show(const std::string& caption, const std::string& text) {
        waiting_.push_back({caption, text});
        OpenWaiting();
    }

    std::vector<GtkWindow*> Windows() const {
        std::vector<GtkWindow*> windows;
        for (const auto& notice : notices_)
            windows.push_back(notice->window);
        return windows;
    }

  private:
    struct Waiting {
        std::string caption;
        std::string text;
    };

    // owner lets the static callbacks reach the stack, place is the top-left corner FreePlace
    // chose, and timer is the display timeout's source id, 0 once it has fired.
    struct Notice {
        NoticeStack* owner = nullptr;
        GtkWindow* window = nullptr;
        GdkPoint place{};
        guint timer = 0;
    };

    // Runs once the display time is over; Close frees the Notice, so nothing touches it
    // afterwards.
    static gboolean OnTimeout(gpointer data) {
        auto* notice = static_cast<Notice*>(data);
        notice->timer = 0;  // this source ends with the return below
        notice->owner->Close(notice);
        return G_SOURCE_REMOVE;
    }

    // A press of any mouse button closes the notice, and TRUE stops the event here.
    static gboolean OnClick(GtkWidget*, GdkEventButton*, gpointer data) {
        auto* notice = static_cast<Notice*>(data);
        notice->owner->Close(notice);
        return TRUE;
    }

    // The hints keep the window out of the task bar and pager, above other windows and without
    // focus; the size request fixes it at one grid cell.
    static GtkWindow* BuildWindow(const std::string& caption, const std::string& text) {
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                    "notice-window");
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
        gtk_window_set_resizable(window, FALSE);
        gtk_widget_set_size_request(GTK_WIDGET(window), NoticeManager::kWidth,
                                    NoticeManager::kHeight);
        // Without this mask the window gets no button-press-event, so a click could not close it.
        gtk_widget_add_events(GTK_WIDGET(window), GDK_BUTTON_PRESS_MASK);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        gtk_container_set_border_width(GTK_CONTAINER(box), 8);
        GtkWidget* captionLabel = NewLabel(caption, "notice-caption");
        gtk_label_set_line_wrap(GTK_LABEL(captionLabel), FALSE);
        gtk_label_set_ellipsize(GTK_LABEL(captionLabel), PANGO_ELLIPSIZE_END);
        // A text too long for the window is cut at its bottom rather than growing it: the
        // viewport takes the room left and shows no scroll bar.
        GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_NEVER,
                                       GTK_POLICY_EXTERNAL);
        gtk_container_add(GTK_CONTAINER(clip), NewLabel(text, "notice-text"));
        gtk_box_pack_start(GTK_BOX(box), captionLabel, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), clip, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        return window;
    }

    // Opens the waiting notices, oldest first, while the screen has a free place.
    void OpenWaiting() {
        while (!waiting_.empty()) {
            const std::optional<GdkPoint> place = FreePlace(WorkArea());
            if (!place)
                return;
            auto notice = std::make_unique<Notice>();
            notice->owner = this;
            notice->place = *place;
            notice->window = BuildWindow(waiting_.front().caption, waiting_.front().text);
            waiting_.pop_front();
            // Moved before it is shown, so it maps at its place; with north-west gravity these are
            // its top-left corner's coordinates.
            gtk_window_move(notice->window, place->x, place->y);
            g_signal_connect(notice->window, "button-press-event", G_CALLBACK(OnClick),
                             notice.get());
            // The display time starts when the notice opens, not at Show, so a waiting notice
            // keeps its full time.
            notice->timer =
                g_timeout_add(static_cast<guint>(displayTime_.count()), OnTimeout, notice.get());
            gtk_widget_show_all(GTK_WIDGET(notice->window));
            notices_.push_back(std::move(notice));
        }
    }

    // The first place that no open notice covers: down the rightmost column, then down each
    // column further to the left. Compared by area, so a work area that changed in between
    // (a panel added) cannot put one notice over another either.
    std::optional<GdkPoint> FreePlace(const GdkRectangle& area) const {
        // Example: a work area at (0, 0) of 1920 × 1040 gives 5 rows and 6 columns; the first
        // place is (1620, 0), then (1620, 200), and the sixth starts the next column at (1320, 0).
        const int rows = std::max(1, area.height / NoticeManager::kHeight);
        const int columns = std::max(1, area.width / NoticeManager::kWidth);
        for (int column = 0; column < columns; ++column) {
            for (int row = 0; row < rows; ++row) {
                const GdkPoint place{area.x + area.width - (column + 1) * NoticeManager::kWidth,
                                     area.y + row * NoticeManager::kHeight};
                // Two equal-sized notices overlap exactly when their corners are closer than one
                // width horizontally and one height vertically.
                bool covered = std::any_of(notices_.begin(), notices_.end(), [&](const auto& n) {
                    return std::abs(n->place.x - place.x) < NoticeManager::kWidth &&
                           std::abs(n->place.y - place.y) < NoticeManager::kHeight;
                });
                if (!covered)
                    return place;
            }
        }
        return std::nullopt;
    }

    // Removes the timer unless it has fired, destroys the window and its click handler, frees the
    // Notice, then fills the room it made.
    void Close(Notice* notice) {
        if (notice->timer != 0)
            g_source_remove(notice->timer);
        gtk_widget_destroy(GTK_WIDGET(notice->window));
        std::erase_if(notices_, [notice](const auto& open) { return open.get() == notice; });
        OpenWaiting();
    }

    const std::chrono::milliseconds displayTime_;
    std::vector<std::unique_ptr<Notice>> notices_;
    // Notices for which the screen has no free place yet.
    std::deque<Waiting> waiting_;
};

NoticeManager::NoticeManager(std::chrono::milliseconds displayTime)
    : stack_(std::make_unique<NoticeStack>(displayTime)) {}

NoticeManager::~NoticeManager() = default;

void NoticeManager::Show(const std::string& caption, const std::string& text) {
    stack_->Show(caption, text);
}

std::vector<GtkWindow*> NoticeManager::Windows() const {
    return stack_->Windows();
}

}  // namespace plat::gui
