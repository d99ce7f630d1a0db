#pragma once
// Pop-up notices, in place of the alert-window manager: small undecorated windows of
// 300 × 200 pixels at the top right of the primary monitor's work area, each with a bold
// caption over its text, stacked downwards while several are open, each closing by itself
// after the display time (or at once when clicked). They take no focus from the window the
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
    // lines of the text are separated by CR LF (or LF). It takes the highest free place of
    // the stack; when the work area is full, the places are used again from the top.
    void Show(const std::string& caption, const std::string& text);

    // The open notices, oldest first.
    std::vector<GtkWindow*> Windows() const;

  private:
    std::unique_ptr<NoticeStack> stack_;
};

}  // namespace plat::gui
