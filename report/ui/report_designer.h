#pragma once
// The report designer: a modal GTK window on a loaded template with a live preview of the
// report on the caller's rows and variables, the list of the template's objects, an editor
// for the selected object (text with the variables and columns offered for insertion, box,
// font, alignment), adding and deleting text and line objects, dragging objects on the
// preview, and saving to the template's file. Lengths are in millimetres.
//
// Modality keeps GLib's default main context serving (a nested main loop, as GTK's own
// dialogs do): the program's sources, messages and sockets go on being handled while the
// designer is open.
//
// Threads: UI thread only.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/core/report_data.h"
#include "report/core/report_template.h"
#include "report/render/report_renderer.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;

namespace report::ui {

// Opens the designer on the template (loaded from templatePath) over `parent` and returns when
// it closes; the data is only read, for the preview.
void RunReportDesigner(GtkWindow* parent, const std::filesystem::path& templatePath,
                       const ReportTemplate& tmpl, const ReportData& data);

// The answer to "save the changes?" when the designer is closed with unsaved changes.
enum class UnsavedAnswer { kSave, kDiscard, kCancel };

// The boxes the designer shows; a test answers them itself.
struct DesignerPrompts {
    std::function<UnsavedAnswer(GtkWindow* designer)> askUnsaved;
    std::function<void(GtkWindow* designer, const std::string& text)> showError;
};
// The designer's own boxes: a question with save, discard and cancel; an error box.
DesignerPrompts DefaultDesignerPrompts();

// A template object: its band and its place in that band's objects.
struct ObjectRef {
    std::size_t band = 0;
    std::size_t object = 0;
    bool operator==(const ObjectRef&) const = default;
};

class ReportDesigner {
  public:
    ReportDesigner(GtkWindow* parent, std::filesystem::path templatePath, ReportTemplate tmpl,
                   const ReportData& data, DesignerPrompts prompts = DefaultDesignerPrompts());
    ~ReportDesigner();
    ReportDesigner(const ReportDesigner&) = delete;
    ReportDesigner& operator=(const ReportDesigner&) = delete;

    // Shows the window, modal, and handles the default main context until it closes.
    void Run();
    // Shows the window modal and returns (the caller runs the loop).
    void Show();
    bool IsOpen() const { return open_; }
    GtkWindow* Window() const { return window_; }

    const ReportTemplate& Template() const { return template_; }
    bool HasUnsavedChanges() const { return dirty_; }
    // The report as the preview shows it; nothing when the template cannot be laid out on
    // the data (LayoutError() says why).
    const std::optional<LaidOutReport>& Preview() const { return preview_; }
    const std::string& LayoutError() const { return layout_error_; }
    // The drawing area of the preview, and where a point of a page (mm) is on it (pixels).
    GtkWidget* PreviewArea() const;
    std::pair<double, double> PreviewPoint(std::size_t page, double x, double y) const;
    // The texts offered for insertion: "[variable]" for every variable of the data, then
    // "[dataset.column]" for the columns of the datasets the template's data bands repeat over.
    const std::vector<std::string>& InsertableReferences() const { return references_; }

    // Selection, as the object list and a click on the preview make it.
    void Select(std::optional<ObjectRef> object);
    std::optional<ObjectRef> Selected() const { return selected_; }

    // Edits of the selected object (ignored without a selection, or on an object of another
    // type); each one updates the preview.
    void SetText(const std::string& text);
    void SetBox(const MmRect& box);
    void SetFont(const FontSpec& font);
    void SetAlign(HAlign align);
    // Inserts the reference into the selected text object's text at the editor's cursor.
    void InsertReference(const std::string& reference);

    // A new object in the selected object's band (the first band without a selection),
    // selected; nothing when the template has no band.
    void AddText();
    void AddLine();
    void DeleteSelected();

    // Writes the template to its file (a temporary file renamed over it); a failure is shown
    // and the changes stay unsaved.
    bool Save();
    // Closing as the window's close button does: with unsaved changes, asks first.
    void RequestClose();

  private:
    // A mouse drag on the preview, in preview pixels: a press selects the object under the
    // pointer, motion moves it by the distance dragged.
    void PressOnPreview(double x, double y);
    void DragOnPreview(double x, double y);
    void ReleaseOnPreview();

    void BuildWindow(GtkWindow* parent);
    GtkWidget* BuildEditor();
    void CollectReferences(const ReportData& data);
    ReportObject* SelectedObject();
    void Changed();
    void LayOut();
    void FillObjectList();
    void FillEditor();
    void AddObject(ReportObject object);
    void Close();
    void DrawPreview(cairo_t* cr);
    std::optional<ObjectRef> HitTest(double x, double y) const;

    std::filesystem::path path_;
    ReportTemplate template_;
    const ReportData& data_;
    DesignerPrompts prompts_;
    std::vector<std::string> references_;
    std::optional<LaidOutReport> preview_;
    std::string layout_error_;
    std::optional<ObjectRef> selected_;
    bool dirty_ = false;
    bool open_ = false;
    // Set while the designer fills the widgets itself, so their signals are no edits.
    bool filling_ = false;
    bool asking_ = false;  // the unsaved-changes question is open

    struct Drag {
        double start_x = 0, start_y = 0;    // pixels
        double object_x = 0, object_y = 0;  // mm, where the object was
    };
    std::optional<Drag> drag_;

    GtkWindow* window_ = nullptr;
    GMainLoop* loop_ = nullptr;
    struct Widgets;
    std::unique_ptr<Widgets> widgets_;
};

}  // namespace report::ui
