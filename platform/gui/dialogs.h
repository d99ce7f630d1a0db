#pragma once
// Modal dialogs. Each runs its own nested loop (window messages keep being handled) and
// returns when the user has answered. UI thread only.
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace plat::gui {

// An error box with the title and text (UTF-8) and an OK button; `parent` may be null.
// Without a display (GTK not initialised) the text goes to standard error instead.
void ShowErrorBox(const std::string& title, const std::string& text, GtkWindow* parent);

// An open-file dialog with the toolkit's defaults (no filter, no title of ours, no starting
// folder). Returns the chosen file's full path (file-system bytes), nothing when cancelled.
std::optional<std::string> ChooseFileToOpen(GtkWindow* parent);

}  // namespace plat::gui
