#pragma once
// The programs' icon (window and tray), drawn at run time so that no picture file is needed.
// UI thread only.
typedef struct _GdkPixbuf GdkPixbuf;

namespace plat::gui {

// 32 × 32 pixels; owned by this module, valid until the program ends (do not unref).
GdkPixbuf* AppIcon();

}  // namespace plat::gui
