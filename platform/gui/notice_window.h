#pragma once
// Pop-up notices, in place of the alert-window manager: small undecorated windows of
// 300 × 200 pixels at the top right of the primary monitor's work area, each with a bold
// caption over its text, stacked downwards while several are open and in further columns to
// the left when one column is full, each closing by itself after the display time (or at once
// when clicked). No notice ever covers another. They take no focus from the window the
// cashier works in. UI thread only.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace plat::gui {

class NoticeStack;

class NoticeManager {
  public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 200;
    static constexpr std::chrono::milliseconds kDefaultDisplayTime{5000};

    explicit NoticeManager(std::chrono::milliseconds displayTime = kDefaultDisplayTime);
    // Closes the notices still open.
    ~NoticeManager();
    NoticeManager(const NoticeManager&) = delete;
    NoticeManager& operator=(const NoticeManager&) = delete;

    // Opens a notice and returns without waiting for the user. Caption and text are UTF-8;
    // lines of the text are separated by CR LF (or LF). It takes the first free place: down
    // the rightmost column, then down each column further left. When the work area has no
    // free place, the notice waits (and its display time with it) until one closes; waiting
    // notices open in the order shown.
    void Show(const std::string& caption, const std::string& text);

    // The open notices, oldest first.
    std::vector<GtkWindow*> Windows() const;

  private:
    std::unique_ptr<NoticeStack> stack_;
};

}  // namespace plat::gui
