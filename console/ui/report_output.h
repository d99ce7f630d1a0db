#pragma once
// The window side of the receipt and handover printing: its error boxes over the main window
// and the report designer. UI thread only.
#include <gtk/gtk.h>

#include "console/core/report_printing.h"

namespace console {

// aParent: the window the boxes and the designer belong to.
ReportOutput MakeReportOutput(GtkWindow* aParent);

}  // namespace console
