/*
 * A modal GTK window for editing a report template: a list of every band's objects, an editor for
 * the selected object's box and text settings, and a scrolled preview drawn from a full layout of
 * the template with the given data. Each edit goes through a Set, Add or Delete method that
 * changes the designer's copy of the template, then Changed marks it dirty, lays the whole report
 * out again, relabels the object's list row and refills the editor. The selection is a band and
 * object index pair, and filling_ is raised while the code itself writes into widgets so that
 * their change signals are not taken for edits. Run serves a main loop of its own until Close
 * quits it; closing asks about unsaved changes through replaceable prompts.
 */
#include "report/ui/report_designer.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/gui/dialogs.h"

namespace report::ui {
namespace {

// At 4 pixels to the millimetre a page 210 mm wide is 840 pixels in the preview.
constexpr double kPreviewScale = 4.0;  // pixels to the millimetre
constexpr double kPreviewMargin = 12;  // pixels around and between the pages
// Upper bound for every length the designer writes, in millimetres; the spin buttons and Tenths
// both use it.
constexpr double kLongestLength = 5000;
constexpr const char* kTitle = "报表设计器";

// Lengths the designer writes keep a tenth of a millimetre, so a dragged box stays readable in
// the template's text.
double Tenths(double mm) {
    // Clamped to 0..5000 first, then rounded: 12.34 becomes 123.4, rounds to 123 and gives 12.3; a
    // negative length becomes 0.
    return std::round(std::clamp(mm, 0.0, kLongestLength) * 10) / 10;
}

const char* BandName(BandKind kind) {
    switch (kind) {
        case BandKind::kTitle:
            return "标题";
        case BandKind::kPageHeader:
            return "页眉";
        case BandKind::kData:
            return "数据";
        case BandKind::kSummary:
            return "汇总";
        case BandKind::kPageFooter:
            return "页脚";
    }
    // Reached only for a value outside the listed kinds, giving an empty band name.
    return "";
}

// A row label: band kind, the band's dataset in parentheses when it has one, then the object kind,
// and for a text object its text; any content that is not text, line or rectangle is labelled as a
// picture.
std::string ObjectLabel(const Band& band, const ReportObject& object) {
    std::string label = BandName(band.kind);
    if (!band.dataset.empty())
        label += "（" + band.dataset + "）";
    label += "  ";
    if (const auto* text = std::get_if<TextObject>(&object.content))
        return label + "文本 " + text->text;
    if (std::holds_alternative<LineObject>(object.content))
        return label + "线条";
    if (std::holds_alternative<RectangleObject>(object.content))
        return label + "矩形";
    return label + "图片";
}

GtkWidget* LengthSpin() {
    // A step of 0.1 with one digit shown matches the tenths that Tenths keeps.
    GtkWidget* spin = gtk_spin_button_new_with_range(0, kLongestLength, 0.1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 1);
    return spin;
}

// A captioned row of the editor; the captions share one width across its grids.
void Attach(GtkGrid* grid, GtkSizeGroup* captions, int row, const char* caption,
            GtkWidget* widget) {
    GtkWidget* label = gtk_label_new(caption);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_size_group_add_widget(captions, label);
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_grid_attach(grid, widget, 1, row, 1, 1);
}

template <class Handler>
void Connect(gpointer instance, const char* signal, Handler handler, ReportDesigner* self) {
    g_signal_connect(instance, signal, G_CALLBACK(handler), self);
}

}  // namespace

// Pointers into the window's widget tree, which GTK owns; only the list store holds a reference
// the designer drops itself. The store's columns are the label, the band index and the object
// index.
struct ReportDesigner::Widgets {
    GtkWidget* preview = nullptr;
    GtkWidget* status = nullptr;
    GtkListStore* objects = nullptr;
    GtkWidget* list = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* references = nullptr;
    GtkWidget* x = nullptr;
    GtkWidget* y = nullptr;
    GtkWidget* width = nullptr;
    GtkWidget* height = nullptr;
    GtkWidget* family = nullptr;
    GtkWidget* size = nullptr;
    GtkWidget* bold = nullptr;
    GtkWidget* align = nullptr;
    // Greying this one grid greys every text-only row at once.
    GtkWidget* textOnly = nullptr;  // the editor rows that only a text object has
    GtkWidget* remove = nullptr;
};

void RunReportDesigner(GtkWindow* parent, const std::filesystem::path& templatePath,
                       const ReportTemplate& tmpl, const ReportData& data) {
    // Returns only when the designer has closed, since Run serves its own loop until then.
    ReportDesigner designer(parent, templatePath, tmpl, data);
    designer.Run();
}

DesignerPrompts DefaultDesignerPrompts() {
    DesignerPrompts prompts;
    // Only the save and don't-save buttons give those answers; any other response, such as closing
    // the question's window, cancels.
    prompts.askUnsaved = [](GtkWindow* designer) {
        GtkWidget* box = gtk_message_dialog_new(designer, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                GTK_BUTTONS_NONE, "模板已修改，是否保存？");
        gtk_window_set_title(GTK_WINDOW(box), kTitle);
        gtk_dialog_add_buttons(GTK_DIALOG(box), "保存", GTK_RESPONSE_YES, "不保存", GTK_RESPONSE_NO,
                               "取消", GTK_RESPONSE_CANCEL, nullptr);
        const int response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        if (response == GTK_RESPONSE_YES)
            return UnsavedAnswer::kSave;
        return response == GTK_RESPONSE_NO ? UnsavedAnswer::kDiscard : UnsavedAnswer::kCancel;
    };
    prompts.showError = [](GtkWindow* designer, const std::string& text) {
        plat::gui::ShowErrorBox(kTitle, text, designer);
    };
    return prompts;
}

ReportDesigner::ReportDesigner(GtkWindow* parent, std::filesystem::path templatePath,
                               ReportTemplate tmpl, const ReportData& data, DesignerPrompts prompts)
    : path_(std::move(templatePath)),
      template_(std::move(tmpl)),
      data_(data),
      prompts_(std::move(prompts)),
      widgets_(std::make_unique<Widgets>()) {
    // References must exist before BuildWindow, whose editor fills the reference list from them;
    // LayOut needs the status and preview widgets that BuildWindow makes.
    CollectReferences(data);
    BuildWindow(parent);
    LayOut();
    FillObjectList();
    FillEditor();
}

ReportDesigner::~ReportDesigner() {
    // Destroying the window emits change and destroy signals; with filling_ raised the handlers
    // ignore them.
    filling_ = true;  // what the widgets report while they go is no edit
    if (window_ != nullptr)
        gtk_widget_destroy(GTK_WIDGET(window_));
    // The tree view keeps its own reference to the store; this drops the one from
    // gtk_list_store_new.
    if (widgets_->objects != nullptr)
        g_object_unref(widgets_->objects);
}

GtkWidget* ReportDesigner::PreviewArea() const {
    return widgets_->preview;
}

// Pages are stacked top to bottom, each followed by a margin. For A4 pages 297 mm tall, page 1
// starts at 12 + 297 × 4 + 12 = 1212, so the point (10, 5) mm maps to (52, 1232) pixels; with no
// preview every page maps to the first one's origin.
std::pair<double, double> ReportDesigner::PreviewPoint(std::size_t page, double x, double y) const {
    double top = kPreviewMargin;
    for (std::size_t i = 0; preview_ && i < page && i < preview_->pages.size(); ++i)
        top += preview_->pages[i].height * kPreviewScale + kPreviewMargin;
    return {kPreviewMargin + x * kPreviewScale, top + y * kPreviewScale};
}

// Offers `[name]` for each variable that is not a category, then `[dataset.column]` for each
// column of each distinct dataset the data bands use; a dataset the data lacks offers nothing.
void ReportDesigner::CollectReferences(const ReportData& data) {
    for (const auto& entry : data.Variables().Entries()) {
        if (!entry.is_category)
            references_.push_back("[" + entry.name + "]");
    }
    std::vector<std::string> datasets;
    for (const Band& band : template_.bands) {
        if (band.kind == BandKind::kData &&
            std::find(datasets.begin(), datasets.end(), band.dataset) == datasets.end())
            datasets.push_back(band.dataset);
    }
    for (const std::string& name : datasets) {
        if (const ReportDataset* dataset = data.FindDataset(name)) {
            for (const std::string& column : dataset->Columns())
                references_.push_back("[" + name + "." + column + "]");
        }
    }
}

void ReportDesigner::BuildWindow(GtkWindow* parent) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The display name is newly allocated, so it is freed once the title is set.
    gchar* name = g_filename_display_basename(path_.c_str());  // UTF-8 whatever the file name
    gtk_window_set_title(window_, (std::string(kTitle) + " - " + name).c_str());
    g_free(name);
    gtk_window_set_default_size(window_, 960, 680);
    if (parent != nullptr)
        gtk_window_set_transient_for(window_, parent);
    gtk_window_set_modal(window_, TRUE);
    // Returning TRUE stops GTK from destroying the window; RequestClose decides whether to hide
    // it.
    Connect(
        window_, "delete-event",
        +[](GtkWidget*, GdkEvent*, ReportDesigner* self) -> gboolean {
            self->RequestClose();
            return TRUE;  // the designer hides or keeps its window itself
        },
        this);
    Connect(
        window_, "destroy",
        +[](GtkWidget*, ReportDesigner* self) {
            self->window_ = nullptr;
            self->Close();
        },
        this);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    auto addButton = [&](const char* caption, void (*clicked)(GtkButton*, ReportDesigner*)) {
        GtkWidget* button = gtk_button_new_with_label(caption);
        gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
        Connect(button, "clicked", clicked, this);
        return button;
    };
    addButton(
        "保存", +[](GtkButton*, ReportDesigner* self) { self->Save(); });
    addButton(
        "添加文本", +[](GtkButton*, ReportDesigner* self) { self->AddText(); });
    addButton(
        "添加线条", +[](GtkButton*, ReportDesigner* self) { self->AddLine(); });
    widgets_->remove = addButton(
        "删除", +[](GtkButton*, ReportDesigner* self) { self->DeleteSelected(); });

    // Rows carry the band and object indices beside the label, so a selected row leads back to its
    // template object.
    widgets_->objects = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_UINT, G_TYPE_UINT);
    widgets_->list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(widgets_->objects));
    gtk_tree_view_append_column(GTK_TREE_VIEW(widgets_->list),
                                gtk_tree_view_column_new_with_attributes(
                                    "对象", gtk_cell_renderer_text_new(), "text", 0, nullptr));
    Connect(
        gtk_tree_view_get_selection(GTK_TREE_VIEW(widgets_->list)), "changed",
        +[](GtkTreeSelection* selection, ReportDesigner* self) {
            // Selection changes made by the designer itself, while filling, are not the user's
            // choice.
            if (self->filling_)
                return;
            GtkTreeModel* model = nullptr;
            GtkTreeIter row;
            if (!gtk_tree_selection_get_selected(selection, &model, &row)) {
                self->Select(std::nullopt);
                return;
            }
            guint band = 0, object = 0;
            gtk_tree_model_get(model, &row, 1, &band, 2, &object, -1);
            self->Select(ObjectRef{band, object});
        },
        this);
    GtkWidget* listScroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_vexpand(listScroll, TRUE);
    gtk_container_add(GTK_CONTAINER(listScroll), widgets_->list);

    GtkWidget* side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(side), 6);
    gtk_box_pack_start(GTK_BOX(side), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(side), listScroll, TRUE, TRUE, 0);
    // BuildEditor fills the references combo, so references_ has to be collected before this.
    gtk_box_pack_start(GTK_BOX(side), BuildEditor(), FALSE, FALSE, 0);

    widgets_->preview = gtk_drawing_area_new();
    // A drawing area gets no button events unless asked; the button-1 mask delivers motion only
    // while the primary button is held.
    gtk_widget_add_events(widgets_->preview, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                 GDK_BUTTON1_MOTION_MASK);
    Connect(
        widgets_->preview, "draw",
        +[](GtkWidget*, cairo_t* cr, ReportDesigner* self) -> gboolean {
            self->DrawPreview(cr);
            return TRUE;
        },
        this);
    Connect(
        widgets_->preview, "button-press-event",
        +[](GtkWidget*, GdkEventButton* event, ReportDesigner* self) -> gboolean {
            // The second press of a double click also arrives with another event type, which is
            // ignored here.
            if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
                self->PressOnPreview(event->x, event->y);
            return TRUE;
        },
        this);
    Connect(
        widgets_->preview, "motion-notify-event",
        +[](GtkWidget*, GdkEventMotion* event, ReportDesigner* self) -> gboolean {
            // Motion without a press on an object does nothing, since DragOnPreview needs drag_.
            self->DragOnPreview(event->x, event->y);
            return TRUE;
        },
        this);
    Connect(
        widgets_->preview, "button-release-event",
        +[](GtkWidget*, GdkEventButton*, ReportDesigner* self) -> gboolean {
            self->ReleaseOnPreview();
            return TRUE;
        },
        this);
    GtkWidget* previewScroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_hexpand(previewScroll, TRUE);
    gtk_widget_set_vexpand(previewScroll, TRUE);
    gtk_container_add(GTK_CONTAINER(previewScroll), widgets_->preview);
    widgets_->status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(widgets_->status), 0);
    gtk_label_set_line_wrap(GTK_LABEL(widgets_->status), TRUE);
    GtkWidget* previewSide = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(previewSide), previewScroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(previewSide), widgets_->status, FALSE, FALSE, 0);

    GtkWidget* panes = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    // The side pane keeps its width; the preview takes any extra width of the window.
    gtk_paned_pack1(GTK_PANED(panes), side, FALSE, FALSE);
    gtk_paned_pack2(GTK_PANED(panes), previewSide, TRUE, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), panes);
}

// Builds the text rows above the box rows and keeps every editing widget in widgets_; each
// widget's handler ignores signals while filling_ is raised.
GtkWidget* ReportDesigner::BuildEditor() {
    Widgets& w = *widgets_;
    GtkGrid* grid = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(grid, 4);
    gtk_grid_set_column_spacing(grid, 6);

    w.text = gtk_entry_new();
    Connect(
        w.text, "changed",
        +[](GtkEditable* entry, ReportDesigner* self) {
            // Each keystroke is an edit and lays the report out again through Changed.
            if (!self->filling_)
                self->SetText(gtk_entry_get_text(GTK_ENTRY(entry)));
        },
        this);
    w.references = gtk_combo_box_text_new();
    for (const std::string& reference : references_)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.references), reference.c_str());
    // With no references there is no active entry, so the insert button gets no text and does
    // nothing.
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.references), 0);
    GtkWidget* insert = gtk_button_new_with_label("插入");
    Connect(
        insert, "clicked",
        +[](GtkButton*, ReportDesigner* self) {
            gchar* chosen =
                gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(self->widgets_->references));
            if (chosen != nullptr)
                self->InsertReference(chosen);
            g_free(chosen);
        },
        this);
    GtkWidget* referenceRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(referenceRow), w.references, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(referenceRow), insert, FALSE, FALSE, 0);

    // The four spins share this handler and send the whole box, so changing one rewrites all four,
    // each rounded by Tenths.
    auto boxEdited = +[](GtkSpinButton*, ReportDesigner* self) {
        if (self->filling_)
            return;
        const Widgets& ws = *self->widgets_;
        auto value = [](GtkWidget* spin) {
            return gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin));
        };
        self->SetBox({value(ws.x), value(ws.y), value(ws.width), value(ws.height)});
    };
    for (GtkWidget** spin : {&w.x, &w.y, &w.width, &w.height}) {
        *spin = LengthSpin();
        Connect(*spin, "value-changed", boxEdited, this);
    }

    w.family = gtk_entry_new();
    // The range 1 to 200 matches the clamp in SetFont.
    w.size = gtk_spin_button_new_with_range(1, 200, 0.5);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(w.size), 1);
    w.bold = gtk_check_button_new_with_label("粗体");
    // Any of the three font widgets sends the full font read from all three.
    auto fontEdited = +[](GtkWidget*, ReportDesigner* self) {
        if (self->filling_)
            return;
        const Widgets& ws = *self->widgets_;
        FontSpec font;
        font.family = gtk_entry_get_text(GTK_ENTRY(ws.family));
        font.size = gtk_spin_button_get_value(GTK_SPIN_BUTTON(ws.size));
        font.bold = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ws.bold));
        self->SetFont(font);
    };
    Connect(w.family, "changed", fontEdited, this);
    Connect(w.size, "value-changed", fontEdited, this);
    Connect(w.bold, "toggled", fontEdited, this);

    w.align = gtk_combo_box_text_new();
    for (const char* name : {"左对齐", "居中", "右对齐"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w.align), name);
    // The combo's index and HAlign are cast into each other here and in FillEditor, so the
    // entries' order must match the enum's values.
    Connect(
        w.align, "changed",
        +[](GtkComboBox* combo, ReportDesigner* self) {
            const int active = gtk_combo_box_get_active(combo);
            if (!self->filling_ && active >= 0)
                self->SetAlign(static_cast<HAlign>(active));
        },
        this);

    GtkSizeGroup* captions = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    Attach(grid, captions, 0, "X", w.x);
    Attach(grid, captions, 1, "Y", w.y);
    Attach(grid, captions, 2, "宽", w.width);
    Attach(grid, captions, 3, "高", w.height);
    GtkGrid* textGrid = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(textGrid, 4);
    gtk_grid_set_column_spacing(textGrid, 6);
    Attach(textGrid, captions, 0, "文本", w.text);
    Attach(textGrid, captions, 1, "变量", referenceRow);
    Attach(textGrid, captions, 2, "字体", w.family);
    Attach(textGrid, captions, 3, "字号", w.size);
    Attach(textGrid, captions, 4, "", w.bold);
    Attach(textGrid, captions, 5, "对齐", w.align);
    w.textOnly = GTK_WIDGET(textGrid);

    // The captions group is kept alive by the labels added to it, so the creating reference is
    // dropped.
    g_object_unref(captions);  // its widgets keep it

    GtkWidget* editor = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(editor), GTK_WIDGET(textGrid), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(editor), GTK_WIDGET(grid), FALSE, FALSE, 0);
    return editor;
}

void ReportDesigner::Show() {
    // Set before showing, so that a close while the window comes up leaves it false and Run skips
    // its loop.
    open_ = true;
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void ReportDesigner::Run() {
    Show();
    // A loop of its own on the default context, as a modal GTK dialog runs: everything else
    // the program has on that context goes on being served.
    loop_ = g_main_loop_new(nullptr, FALSE);
    // If the window was closed during Show, the loop is not entered and is freed at once.
    if (open_)
        g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

// Hides the window rather than destroying it and ends any drag; quitting the loop makes Run
// return. Also called from the window's destroy handler.
void ReportDesigner::Close() {
    open_ = false;
    drag_.reset();
    if (window_ != nullptr)
        gtk_widget_hide(GTK_WIDGET(window_));
    if (loop_ != nullptr && g_main_loop_is_running(loop_))
        g_main_loop_quit(loop_);
}

void ReportDesigner::RequestClose() {
    // The question's dialog runs a loop of its own, where another close of the designer can
    // arrive.
    if (asking_)  // closed again while the question is open: that question answers it
        return;
    if (dirty_) {
        asking_ = true;
        const UnsavedAnswer answer = prompts_.askUnsaved(window_);
        asking_ = false;
        switch (answer) {
            case UnsavedAnswer::kCancel:
                return;
            case UnsavedAnswer::kSave:
                // A failed save has shown its error and keeps the designer open with the changes.
                if (!Save())
                    return;
                break;
            case UnsavedAnswer::kDiscard:
                break;
        }
    }
    Close();
}

bool ReportDesigner::Save() {
    // On failure the error is shown and dirty_ stays set, so closing asks again.
    const Status saved = SaveTemplateFile(path_, template_);
    if (!saved) {
        prompts_.showError(window_, saved.Error());
        return false;
    }
    dirty_ = false;
    return true;
}

ReportObject* ReportDesigner::SelectedObject() {
    if (!selected_)
        return nullptr;
    // Relies on selected_ being in range: Select drops a reference outside the template, and
    // deleting clears the selection.
    return &template_.bands[selected_->band].objects[selected_->object];
}

// Refills the editor, then mirrors the selection in the list with filling_ raised so the list's
// changed signal does not call Select back, and redraws the outline.
void ReportDesigner::Select(std::optional<ObjectRef> object) {
    if (object && (object->band >= template_.bands.size() ||
                   object->object >= template_.bands[object->band].objects.size()))
        object.reset();
    selected_ = object;
    FillEditor();
    filling_ = true;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widgets_->list));
    gtk_tree_selection_unselect_all(selection);
    GtkTreeModel* model = GTK_TREE_MODEL(widgets_->objects);
    GtkTreeIter row;
    // With no selection the loop does not run, leaving the list with nothing selected.
    for (bool more = gtk_tree_model_get_iter_first(model, &row) && selected_; more;
         more = gtk_tree_model_iter_next(model, &row)) {
        guint band = 0, index = 0;
        gtk_tree_model_get(model, &row, 1, &band, 2, &index, -1);
        if (ObjectRef{band, index} == *selected_) {
            gtk_tree_selection_select_iter(selection, &row);
            break;
        }
    }
    filling_ = false;
    gtk_widget_queue_draw(widgets_->preview);
}

void ReportDesigner::SetText(const std::string& text) {
    ReportObject* object = SelectedObject();
    auto* content = object != nullptr ? std::get_if<TextObject>(&object->content) : nullptr;
    // Only a text object takes text, and unchanged text makes no edit.
    if (content == nullptr || content->text == text)
        return;
    content->text = text;
    Changed();
}

void ReportDesigner::SetBox(const MmRect& box) {
    ReportObject* object = SelectedObject();
    if (object == nullptr)
        return;
    const MmRect kept{Tenths(box.x), Tenths(box.y), Tenths(box.width), Tenths(box.height)};
    // Comparing after rounding means a drag that moves under a tenth of a millimetre makes no edit
    // and no re-layout.
    if (kept.x == object->x && kept.y == object->y && kept.width == object->width &&
        kept.height == object->height)
        return;
    object->x = kept.x;
    object->y = kept.y;
    object->width = kept.width;
    object->height = kept.height;
    Changed();
}

void ReportDesigner::SetFont(const FontSpec& font) {
    ReportObject* object = SelectedObject();
    auto* content = object != nullptr ? std::get_if<TextObject>(&object->content) : nullptr;
    if (content == nullptr)
        return;
    FontSpec kept = font;
    // An empty family falls back to the default family, and the size is clamped to the spin's
    // range.
    if (kept.family.empty())
        kept.family = kDefaultFontFamily;
    kept.size = std::clamp(kept.size, 1.0, 200.0);
    if (kept.family == content->font.family && kept.size == content->font.size &&
        kept.bold == content->font.bold)
        return;
    content->font = kept;
    Changed();
}

void ReportDesigner::SetAlign(HAlign align) {
    ReportObject* object = SelectedObject();
    auto* content = object != nullptr ? std::get_if<TextObject>(&object->content) : nullptr;
    if (content == nullptr || content->align == align)
        return;
    content->align = align;
    Changed();
}

void ReportDesigner::InsertReference(const std::string& reference) {
    ReportObject* object = SelectedObject();
    if (object == nullptr || !std::holds_alternative<TextObject>(object->content))
        return;
    // Through the entry, so the text goes where its cursor is; its change signal edits.
    GtkEditable* entry = GTK_EDITABLE(widgets_->text);
    gint position = gtk_editable_get_position(entry);
    // The entry's changed signal then calls SetText, which records the edit.
    gtk_editable_insert_text(entry, reference.c_str(), -1, &position);
    gtk_editable_set_position(entry, position);
}

void ReportDesigner::AddText() {
    TextObject text;
    text.text = "文本";
    // The new object goes into the selected object's band, or the first band.
    AddObject(ReportObject{0, 0, 30, 4.5, text});
}

void ReportDesigner::AddLine() {
    // Spans the content width between the margins: a page 210 mm wide with 20 mm margins gives a
    // 170 mm line.
    const double contentWidth =
        template_.page.width - template_.page.margins.left - template_.page.margins.right;
    AddObject(ReportObject{0, 0, Tenths(contentWidth), 0, LineObject{}});
}

void ReportDesigner::AddObject(ReportObject object) {
    // With no bands there is nowhere to put the object, so nothing is added.
    if (template_.bands.empty())
        return;
    const std::size_t band = selected_ ? selected_->band : 0;
    auto& objects = template_.bands[band].objects;
    objects.push_back(std::move(object));
    // The list is rebuilt before Select so that the new object's row is there to be selected.
    FillObjectList();
    Select(ObjectRef{band, objects.size() - 1});
    Changed();
}

void ReportDesigner::DeleteSelected() {
    if (!selected_)
        return;
    auto& objects = template_.bands[selected_->band].objects;
    // Erasing moves the later objects of that band down one index, so the whole list is rebuilt
    // with fresh indices.
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(selected_->object));
    selected_.reset();
    FillObjectList();
    Select(std::nullopt);
    Changed();
}

// Each edit lays out the whole report again and refills the editor from the changed object.
void ReportDesigner::Changed() {
    dirty_ = true;
    LayOut();
    if (selected_) {
        // The list's label follows the object's text.
        GtkTreeModel* model = GTK_TREE_MODEL(widgets_->objects);
        GtkTreeIter row;
        // Every row is checked; only the selected object's row gets a new label.
        for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            guint band = 0, index = 0;
            gtk_tree_model_get(model, &row, 1, &band, 2, &index, -1);
            if (ObjectRef{band, index} == *selected_) {
                const Band& owner = template_.bands[band];
                gtk_list_store_set(widgets_->objects, &row, 0,
                                   ObjectLabel(owner, owner.objects[index]).c_str(), -1);
            }
        }
    }
    FillEditor();
}

// Lays out every page again; on failure the preview is dropped and the error shown under it. The
// drawing area is sized to the widest page plus a margin each side, and to the pages' heights each
// followed by a margin: one A4 page gives 864 × 1212 pixels.
void ReportDesigner::LayOut() {
    auto laid = LayOutReport(template_, data_);
    double width = 0, height = kPreviewMargin;
    if (laid) {
        preview_ = std::move(laid).Value();
        layout_error_.clear();
        for (const LaidOutPage& page : preview_->pages) {
            width = std::max(width, page.width * kPreviewScale);
            height += page.height * kPreviewScale + kPreviewMargin;
        }
    } else {
        preview_.reset();
        layout_error_ = laid.Error();
    }
    gtk_label_set_text(GTK_LABEL(widgets_->status), layout_error_.c_str());
    gtk_widget_set_size_request(widgets_->preview, static_cast<int>(width + 2 * kPreviewMargin),
                                static_cast<int>(height));
    gtk_widget_queue_draw(widgets_->preview);
}

void ReportDesigner::FillObjectList() {
    // Clearing the store changes its selection, whose handler must not take that for a choice.
    filling_ = true;
    gtk_list_store_clear(widgets_->objects);
    for (std::size_t b = 0; b < template_.bands.size(); ++b) {
        const Band& band = template_.bands[b];
        for (std::size_t o = 0; o < band.objects.size(); ++o) {
            GtkTreeIter row;
            gtk_list_store_append(widgets_->objects, &row);
            gtk_list_store_set(widgets_->objects, &row, 0,
                               ObjectLabel(band, band.objects[o]).c_str(), 1, static_cast<guint>(b),
                               2, static_cast<guint>(o), -1);
        }
    }
    filling_ = false;
}

// With no object selected the box spins keep their last values but are greyed, as are the delete
// button and the text rows.
void ReportDesigner::FillEditor() {
    Widgets& w = *widgets_;
    const ReportObject* object = SelectedObject();
    const TextObject* text =
        object != nullptr ? std::get_if<TextObject>(&object->content) : nullptr;
    filling_ = true;
    for (GtkWidget* spin : {w.x, w.y, w.width, w.height})
        gtk_widget_set_sensitive(spin, object != nullptr);
    gtk_widget_set_sensitive(w.remove, object != nullptr);
    gtk_widget_set_sensitive(w.textOnly, text != nullptr);
    if (object != nullptr) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.x), object->x);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.y), object->y);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.width), object->width);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.height), object->height);
    }
    const char* shown = text != nullptr ? text->text.c_str() : "";
    // The text is set only when it differs: SetText leads back here through Changed, and setting
    // it on each keystroke would move the cursor.
    if (std::string_view(gtk_entry_get_text(GTK_ENTRY(w.text))) != shown) {
        gtk_entry_set_text(GTK_ENTRY(w.text), shown);
        // A reference inserted before the entry has been clicked goes after the text.
        gtk_editable_set_position(GTK_EDITABLE(w.text), -1);
    }
    if (text != nullptr) {
        gtk_entry_set_text(GTK_ENTRY(w.family), text->font.family.c_str());
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.size), text->font.size);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.bold), text->font.bold);
        gtk_combo_box_set_active(GTK_COMBO_BOX(w.align), static_cast<int>(text->align));
    }
    filling_ = false;
}

void ReportDesigner::DrawPreview(cairo_t* cr) {
    // A grey background around and between the white pages.
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_paint(cr);
    if (!preview_)
        return;
    // Only the pages in sight are drawn: a long report has many.
    double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    // The clip extents give the part of the area that needs drawing, in the area's pixels.
    cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
    const auto [left, firstTop] = PreviewPoint(0, 0, 0);
    double top = firstTop;
    for (const LaidOutPage& page : preview_->pages) {
        const double bottom = top + page.height * kPreviewScale;
        // A page wholly above or below the clip is skipped, but its height still moves `top` on.
        if (bottom < clipTop || top > clipBottom) {
            top = bottom + kPreviewMargin;
            continue;
        }
        cairo_save(cr);
        cairo_translate(cr, left, top);
        // Drawing in page pixels after the translate: the 0.5 offsets and the +1 put the one-pixel
        // outline just outside the object's box.
        DrawPage(cr, template_, page, kPreviewScale);
        // Every place the selected object prints at (once a row in a data band).
        cairo_set_source_rgb(cr, 0.1, 0.4, 0.9);
        cairo_set_line_width(cr, 1);
        for (const PlacedObject& placed : page.objects) {
            if (selected_ && ObjectRef{placed.band_index, placed.object_index} == *selected_) {
                cairo_rectangle(
                    cr, placed.box.x * kPreviewScale - 0.5, placed.box.y * kPreviewScale - 0.5,
                    placed.box.width * kPreviewScale + 1, placed.box.height * kPreviewScale + 1);
                cairo_stroke(cr);
            }
        }
        cairo_restore(cr);
        top = bottom + kPreviewMargin;
    }
}

// Converts the pointer to millimetres on each page in turn and searches only the page whose height
// spans it; a point between pages, or a miss on that page, selects nothing.
std::optional<ObjectRef> ReportDesigner::HitTest(double x, double y) const {
    if (!preview_)
        return std::nullopt;
    const auto [left, firstTop] = PreviewPoint(0, 0, 0);
    double top = firstTop;
    for (const LaidOutPage& page : preview_->pages) {
        const double mmX = (x - left) / kPreviewScale;
        const double mmY = (y - top) / kPreviewScale;
        // `top` moves to the next page before the test, so a skipped page leaves it ready for the
        // next one.
        top += page.height * kPreviewScale + kPreviewMargin;
        if (mmY < 0 || mmY > page.height)
            continue;
        // The last drawn is on top. A line may have no width or height: a little slack.
        constexpr double kSlack = 0.75;
        for (auto placed = page.objects.rbegin(); placed != page.objects.rend(); ++placed) {
            const MmRect& box = placed->box;
            if (mmX >= box.x - kSlack && mmX <= box.x + box.width + kSlack &&
                mmY >= box.y - kSlack && mmY <= box.y + box.height + kSlack)
                return ObjectRef{placed->band_index, placed->object_index};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void ReportDesigner::PressOnPreview(double x, double y) {
    // A press on nothing clears the selection; a hit records the pointer and the object's origin
    // for a drag.
    Select(HitTest(x, y));
    const ReportObject* object = SelectedObject();
    if (object != nullptr)
        drag_ = Drag{x, y, object->x, object->y};
    else
        drag_.reset();
}

void ReportDesigner::DragOnPreview(double x, double y) {
    ReportObject* object = SelectedObject();
    if (!drag_ || object == nullptr)
        return;
    // The new origin is the origin at the press plus the pointer's movement in millimetres: 40
    // pixels to the right moves it 10 mm. Width and height stay, and each motion is an edit
    // through SetBox.
    SetBox({drag_->object_x + (x - drag_->start_x) / kPreviewScale,
            drag_->object_y + (y - drag_->start_y) / kPreviewScale, object->width, object->height});
}

void ReportDesigner::ReleaseOnPreview() {
    // The positions already set by the drag stay; only the drag ends.
    drag_.reset();
}

}  // namespace report::ui
