/*
 * Keeps four layer tables, each a GTK list store whose rows stand in the same order as the layers
 * of a working copy. Buttons, keys, the right-click menu, the clipboard and the hidden or shown
 * editor window all end in a few functions that change the working copy and the store together and
 * then push an undo step. Row numbers are 0-based, while the reference layer is counted from 1.
 * Focus handlers decide when the shared cut, copy and paste widgets are usable. Each table must be
 * built with initialize_matrix before it is edited, and qelvox_gui_init_layer_editing makes the
 * editor and the clipboard atom.
 */
#include "qelvox-gui-layer-tables.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/change_kind.h"
#include "model/layer_clipboard.h"
#include "model/reference_layer.h"
#include "qel_pht.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-widget-kit.h"
#include "qelvox-gui.h"

// The tree views of the built tables, compared with the window's focus widget to find out which
// table a cut, copy or paste is meant for.
GtkWidget *compositionW = nullptr, *exc_compositionW = nullptr, *det_compositionW = nullptr,
          *crystal_compositionW = nullptr;
// Borrowed pointers: each store is owned by its view once initialize_matrix has dropped its own
// reference.
GtkListStore *compositionL = nullptr, *exc_compositionL = nullptr, *det_compositionL = nullptr,
             *crystal_compositionL = nullptr;
// The editing slot shared with the editor window. Null while the window hides means that there is
// nothing to commit.
qel_layer *layer = nullptr;
layerWidget *layerW = nullptr;
// Stays GDK_NONE until qelvox_gui_init_layer_editing interns the target name, so clipboard work on
// layers has to come after that call.
GdkAtom LayerAtom = GDK_NONE;

namespace {

struct matrix_data {
  GtkWidget *addButton, *editButton, *deleteButton, *topButton, *upButton, *downButton, *bottomButton;
};

// Passed to the click handler of one button: what to do and in which table. The Backspace key
// reuses the record of the delete button.
struct matrix_button {
  int buttonKind;
  int matrixKind;
  GtkTreeSelection *select;
  GtkListStore *store;
};

// Holds its own copy of the button pointers, so it has to be filled after all seven buttons exist.
struct matrix_reorder {
  int kind;
  GtkTreeSelection *select;
  GtkListStore *store;
  matrix_data buttons;
};

// Serialized bytes of an offered layer. They belong to the clipboard until its clear callback
// frees them.
struct clipboard_data {
  guchar *data;
  gint length;
};

// Everything a table's handlers need, one record per kind, made once.
struct LayerTable {
  int kind = 0;
  GtkWidget *view = nullptr;
  GtkListStore *store = nullptr;
  GtkTreeSelection *select = nullptr;
  matrix_data buttons{};
  // Set while the delete button is made and then handed to the key handler of the view.
  matrix_button *delete_record = nullptr;
};

// GTK declares the target name as non-const, hence the cast.
GtkTargetEntry LayerTE = {const_cast<gchar *>(qelvox_gui::layer_clipboard_target), 0, 0};

// Static storage keeps the addresses stable, which matters because the selection handler holds a
// pointer to a table's buttons.
LayerTable tables[4];

int table_index(int kind) {
  switch (kind) {
    case COMPOSITION:
      return 0;
    case EXC_COMPOSITION:
      return 1;
    case DET_COMPOSITION:
      return 2;
    case CRYSTAL_COMPOSITION:
      return 3;
    default:
      return -1;
  }
}

// Stops the program on an unknown kind. This is the check on kinds here, as working_copy takes any
// other value for the crystal.
LayerTable &table_of(int kind) {
  const int index = table_index(kind);
  if (index < 0) {
    std::fprintf(stderr, "Unknown layer table kind %i\n", kind);
    std::exit(1);
  }
  return tables[index];
}

// Returns a reference to the global pointer, not a copy of it, so that initialize_matrix can put a
// new composition in its place.
qel_composition *&working_copy(int kind) {
  switch (kind) {
    case COMPOSITION:
      return compositionS;
    case EXC_COMPOSITION:
      return exc_compositionS;
    case DET_COMPOSITION:
      return det_compositionS;
    default:
      return crystal_compositionS;
  }
}

bool is_sample(int kind) { return kind == COMPOSITION; }

// The change kinds of a table's family.
enum class TableChange { order, reference, remove, add, edit, cut, paste };

// Maps an action to an undo kind by its distance from the table kind. For the sample, order is
// kind + 1, reference kind + 2, remove kind + 3 and paste kind + 7. The other tables skip
// reference, so remove is kind + 2 and paste kind + 6. The order of TableChange therefore has to
// match the numbering of the change kinds, and reference must not be asked for outside the sample.
int change_kind(int kind, TableChange change) {
  if (is_sample(kind)) return kind + 1 + static_cast<int>(change);
  // The absorber and crystal families have no reference kind.
  const int offset = change == TableChange::order ? 1 : static_cast<int>(change);
  return kind + offset;
}

// The four widgets are shared by tables, entries and the comments view, so whichever has the focus
// sets their state. Those that do not exist are skipped.
void set_cut_copy(gboolean on) {
  for (GtkWidget *widget : {cutW, copyW, cutT, copyT})
    if (widget) gtk_widget_set_sensitive(widget, on);
}

void set_paste(gboolean on) {
  for (GtkWidget *widget : {pasteW, pasteT})
    if (widget) gtk_widget_set_sensitive(widget, on);
}

GtkClipboard *layer_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Waits for the clipboard owner's answer in a nested main loop, so other events can be handled
// before it returns.
bool clipboard_offers_layer() { return gtk_clipboard_wait_is_target_available(layer_clipboard(), LayerAtom); }

// Joins the symbols for display: atomic numbers 26 and 28 give "Fe, Ni". A number without a symbol
// shows as "?", and each symbol returned by the library is freed with the library's own function.
std::string element_symbols(const qel_layer &one) {
  std::string text;
  for (int i = 0; i < one.n_elements; i++) {
    char *symbol = pht::AtomicNumberToSymbol(one.Z[i]);
    if (i > 0) text += ", ";
    text += symbol ? symbol : "?";
    if (symbol) pht::phtFree(symbol);
  }
  return text;
}

// Writes a whole row from a layer. The reference flag is written separately because only the
// sample store has that column; elsewhere the argument is ignored.
void set_row(LayerTable &table, GtkTreeIter *iter, const qel_layer &one, bool reference) {
  gtk_list_store_set(table.store, iter, N_ELEMENTS_COLUMN, one.n_elements, ELEMENTS_COLUMN,
                     element_symbols(one).c_str(), DENSITY_COLUMN, one.density, THICKNESS_COLUMN, one.thickness, -1);
  if (is_sample(table.kind)) gtk_list_store_set(table.store, iter, REFERENCE_COLUMN, reference, -1);
}

void append_row(LayerTable &table, const qel_layer &one, bool reference) {
  GtkTreeIter iter;
  gtk_list_store_append(table.store, &iter);
  set_row(table, &iter, one, reference);
}

int n_rows(LayerTable &table) { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(table.store), nullptr); }

// The selected row's 0-based index, or -1.
int selected_row(GtkTreeSelection *select, GtkTreeIter *iter) {
  GtkTreeModel *model = nullptr;
  GtkTreeIter local;
  if (iter == nullptr) iter = &local;
  if (!gtk_tree_selection_get_selected(select, &model, iter)) return -1;
  GtkTreePath *path = gtk_tree_model_get_path(model, iter);
  const int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

// Sets what the buttons allow for a 0-based row, with -1 for no selection. With 3 rows, row 0 can
// only go down, row 1 both ways and row 2 only up; a single row cannot move. Add stays enabled in
// every case.
void update_buttons(const matrix_data &buttons, int row, int rows) {
  const bool selected = row >= 0;
  const bool movable = selected && rows > 1;
  gtk_widget_set_sensitive(buttons.upButton, movable && row > 0);
  gtk_widget_set_sensitive(buttons.topButton, movable && row > 0);
  gtk_widget_set_sensitive(buttons.downButton, movable && row < rows - 1);
  gtk_widget_set_sensitive(buttons.bottomButton, movable && row < rows - 1);
  gtk_widget_set_sensitive(buttons.editButton, selected);
  gtk_widget_set_sensitive(buttons.deleteButton, selected);
  gtk_widget_set_sensitive(buttons.addButton, TRUE);
}

void layer_selection_changed_cb(GtkTreeSelection *select, gpointer data) {
  auto *buttons = static_cast<matrix_data *>(data);
  GtkTreeModel *model = gtk_tree_view_get_model(gtk_tree_selection_get_tree_view(select));
  update_buttons(*buttons, selected_row(select, nullptr), gtk_tree_model_iter_n_children(model, nullptr));
}

// A reorder moves the selected row without selecting another one, so the move buttons are
// refreshed from here and not left to the selection's own signal.
void layer_reordering_cb(GtkTreeModel *model, GtkTreePath *, GtkTreeIter *, gpointer, gpointer data) {
  auto *reorder = static_cast<matrix_reorder *>(data);
  update_buttons(reorder->buttons, selected_row(reorder->select, nullptr),
                 gtk_tree_model_iter_n_children(model, nullptr));
}

// Applies one permutation to both the working copy and the store. Does nothing without a
// selection, which can be the case when the call does not come from an enabled button.
void move_layer(LayerTable &table, qelvox_gui::LayerMove move) {
  const int row = selected_row(table.select, nullptr);
  if (row < 0) return;
  qel_composition *working = working_copy(table.kind);
  const int n = working->n_layers;
  // The move functions count layers from 1, hence row + 1. Entry i of the result is the old index
  // of the layer that ends up at i: moving the second of three layers up gives 1, 0, 2.
  const std::vector<int> order = qelvox_gui::layer_move_order(move, row + 1, n);
  // Copies only the structs, so the arrays inside the layers change places without being
  // duplicated and each keeps one owner.
  std::vector<qel_layer> old(working->layers, working->layers + n);
  for (int i = 0; i < n; i++) working->layers[i] = old[order[i]];
  if (is_sample(table.kind))
    working->reference_layer = qelvox_gui::reference_after_move(move, row + 1, n, working->reference_layer);
  std::vector<gint> new_order(order.begin(), order.end());
  // GTK reads the array in the same sense, new position to old position, so the order used for the
  // working copy fits the store unchanged.
  gtk_list_store_reorder(table.store, new_order.data());
  update_undo_buffer(change_kind(table.kind, TableChange::order), table.store);
}

// Takes the selected layer out of the working copy and the store, with the
// reference renumbered; the caller pushes its own kind.
void remove_selected(LayerTable &table, int row, GtkTreeIter *iter) {
  qel_composition *working = working_copy(table.kind);
  const int n = working->n_layers;
  // Frees what the layer holds, not the struct, which is a slot in the array.
  qel_free_layer(&working->layers[row]);
  // Closes the gap by moving the later structs down. The last slot is then a leftover that must
  // not be freed, and it is dropped by the shorter count and the reallocation.
  for (int i = row; i < n - 1; i++) working->layers[i] = working->layers[i + 1];
  working->n_layers = n - 1;
  // An empty composition has a null array, which append_to_working_copy can grow again because
  // g_realloc accepts null.
  if (working->n_layers == 0) {
    g_free(working->layers);
    working->layers = nullptr;
  } else {
    working->layers = static_cast<qel_layer *>(g_realloc(working->layers, sizeof(qel_layer) * (n - 1)));
  }
  gtk_list_store_remove(table.store, iter);
  // With n layers before the removal, n > 1 means that at least one is left to be the reference.
  // The store row is looked up after the removal, so the renumbered reference minus 1 is its
  // current index.
  if (is_sample(table.kind) && n > 1) {
    working->reference_layer = qelvox_gui::reference_after_removal(row + 1, n, working->reference_layer);
    GtkTreeIter reference;
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(table.store), &reference, nullptr, working->reference_layer - 1))
      gtk_list_store_set(table.store, &reference, REFERENCE_COLUMN, TRUE, -1);
  }
}

// Serves the delete button, the Backspace key and the menu. The undo step comes after both the
// working copy and the store have changed.
void remove_layer(LayerTable &table) {
  GtkTreeIter iter;
  const int row = selected_row(table.select, &iter);
  if (row < 0) return;
  remove_selected(table, row, &iter);
  update_undo_buffer(change_kind(table.kind, TableChange::remove), table.store);
  gtk_widget_grab_focus(table.view);
  // The focus may already have been in the table, in which case no focus event would turn cut and
  // copy off for the now empty list.
  if (n_rows(table) == 0) set_cut_copy(FALSE);
}

// Prepares the shared slot and records where the result belongs, then shows the window;
// layer_widget_hide_cb does the commit. For LW_ADD the row and iterator are not used, so -1 and
// null are fine.
void show_editor(LayerTable &table, int add_or_edit, int row, GtkTreeIter *iter) {
  layerW->matrixKind = table.kind;
  layerW->AddOrEdit = add_or_edit;
  // The slot still holds the last committed layer, which the commit only
  // copied.
  if (layer != nullptr) {
    qel_free_layer(layer);
    g_free(layer);
    layer = nullptr;
  }
  if (add_or_edit == LW_ADD) {
    layer = nullptr;
  } else {
    // The editor gets a deep copy, so the working copy stays as it is until the commit and a
    // cancelled edit needs no undoing.
    qel_copy_layer(&working_copy(table.kind)->layers[row], &layer);
    layerW->layerNumber = row;
    // The iterator is kept until the window hides. List store iterators stay valid as long as
    // their row exists.
    layerW->iter = *iter;
  }
  gtk_widget_show_all(layerW->window);
}

void edit_selected(LayerTable &table) {
  GtkTreeIter iter;
  const int row = selected_row(table.select, &iter);
  if (row >= 0) show_editor(table, LW_EDIT, row, &iter);
}

// The one entry point for all seven buttons of every table, told apart by the record. The button
// itself is ignored, which lets the Backspace handler pass null.
void layers_button_clicked_cb(GtkButton *, gpointer data) {
  auto *button = static_cast<matrix_button *>(data);
  LayerTable &table = table_of(button->matrixKind);
  switch (button->buttonKind) {
    case BUTTON_UP:
      return move_layer(table, qelvox_gui::LayerMove::up);
    case BUTTON_DOWN:
      return move_layer(table, qelvox_gui::LayerMove::down);
    case BUTTON_TOP:
      return move_layer(table, qelvox_gui::LayerMove::top);
    case BUTTON_BOTTOM:
      return move_layer(table, qelvox_gui::LayerMove::bottom);
    case BUTTON_DELETE:
      return remove_layer(table);
    case BUTTON_EDIT:
      return edit_selected(table);
    case BUTTON_ADD:
      return show_editor(table, LW_ADD, -1, nullptr);
    default:
      std::fprintf(stderr, "Unknown button clicked\n");
      std::exit(1);
  }
}

// Opens the editor for the activated row, taken from the path and not from the selection. The path
// belongs to the view and is not freed here.
void matrix_row_activated_cb(GtkTreeView *, GtkTreePath *path, GtkTreeViewColumn *, gpointer data) {
  LayerTable &table = table_of(GPOINTER_TO_INT(data));
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(table.store), &iter, path)) return;
  show_editor(table, LW_EDIT, gtk_tree_path_get_indices(path)[0], &iter);
}

void reference_layer_toggled_cb(GtkCellRendererToggle *, gchar *path_text, gpointer) {
  LayerTable &table = table_of(COMPOSITION);
  GtkTreePath *toggled = gtk_tree_path_new_from_string(path_text);
  GtkTreeIter iter;
  if (toggled == nullptr || !gtk_tree_model_get_iter(GTK_TREE_MODEL(table.store), &iter, toggled)) {
    std::fprintf(stderr, "Error in reference_layer_toggled_cb\n");
    std::exit(1);
  }
  // Path "2" is row 2, which is reference layer 3 in the 1-based count used by the composition.
  const int toggled_row = gtk_tree_path_get_indices(toggled)[0];
  gtk_tree_path_free(toggled);
  GtkTreeIter row;
  int index = 0;
  // The radio look of the cells does not make them exclusive, so each row is rewritten and exactly
  // one ends up set.
  for (gboolean valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(table.store), &row); valid;
       valid = gtk_tree_model_iter_next(GTK_TREE_MODEL(table.store), &row), index++)
    gtk_list_store_set(table.store, &row, REFERENCE_COLUMN, index == toggled_row, -1);
  // Clicking the row that already is the reference changes nothing and must not leave an undo
  // step.
  if (toggled_row + 1 != compositionS->reference_layer) {
    compositionS->reference_layer = toggled_row + 1;
    update_undo_buffer(COMPOSITION_REFERENCE, table.store);
  }
}

// The clipboard.

void clipboard_get_layer_cb(GtkClipboard *, GtkSelectionData *selection, guint, gpointer data) {
  auto *cd = static_cast<clipboard_data *>(data);
  gtk_selection_data_set(selection, LayerAtom, 8, cd->data, cd->length);
}

void clipboard_clear_layer_cb(GtkClipboard *, gpointer data) {
  auto *cd = static_cast<clipboard_data *>(data);
  g_free(cd->data);
  g_free(cd);
}

// Serializes the layer and hands the bytes to the clipboard. Since they are independent of the
// layer, it can be changed or freed afterwards.
bool offer_layer(const qel_layer &one) {
  const std::vector<unsigned char> bytes = qelvox_gui::layer_to_clipboard_bytes(one);
  auto *cd = g_new0(clipboard_data, 1);
  cd->data = static_cast<guchar *>(g_memdup2(bytes.data(), bytes.size()));
  cd->length = static_cast<gint>(bytes.size());
  if (!gtk_clipboard_set_with_data(layer_clipboard(), &LayerTE, 1, clipboard_get_layer_cb, clipboard_clear_layer_cb,
                                   cd)) {
    std::fprintf(stderr, "Could not set clipboard!!!\n");
    // GTK ignores both callbacks when it refuses the data, so the record has to be freed by hand.
    clipboard_clear_layer_cb(nullptr, cd);
    return false;
  }
  return true;
}

void layer_copy(LayerTable &table) {
  const int row = selected_row(table.select, nullptr);
  if (row < 0) {
    std::fprintf(stderr, "Nothing selected in layer_copy_cb->this should not occur!\n");
    return;
  }
  if (offer_layer(working_copy(table.kind)->layers[row])) set_paste(TRUE);
}

void layer_cut(LayerTable &table) {
  GtkTreeIter iter;
  const int row = selected_row(table.select, &iter);
  if (row < 0) {
    std::fprintf(stderr, "Nothing selected in layer_cut_cb->this should not occur!\n");
    return;
  }
  // The layer is serialized before remove_selected frees it; the order must stay.
  if (offer_layer(working_copy(table.kind)->layers[row])) set_paste(TRUE);
  remove_selected(table, row, &iter);
  update_undo_buffer(change_kind(table.kind, TableChange::cut), table.store);
  if (n_rows(table) == 0) set_cut_copy(FALSE);
}

// Takes over the arrays inside the given layer by copying the struct. The caller must not free
// them afterwards, though it may still read them to fill the row.
void append_to_working_copy(int kind, const qel_layer &one) {
  qel_composition *working = working_copy(kind);
  working->layers = static_cast<qel_layer *>(g_realloc(working->layers, sizeof(qel_layer) * (working->n_layers + 1)));
  working->layers[working->n_layers++] = one;
}

// After an append: the only sample layer is the reference.
bool becomes_reference(LayerTable &table) {
  if (!is_sample(table.kind) || compositionS->n_layers != 1) return false;
  compositionS->reference_layer = 1;
  return true;
}

void select_first_if_none(LayerTable &table) {
  GtkTreeIter first;
  if (selected_row(table.select, nullptr) < 0 && gtk_tree_model_get_iter_first(GTK_TREE_MODEL(table.store), &first))
    gtk_tree_selection_select_iter(table.select, &first);
}

// Completes a paste once the data have arrived. The layer goes to the end of the table, whatever
// row is selected, and refused data leave the table as it was.
void clipboard_receive_layer_cb(GtkClipboard *, GtkSelectionData *selection, gpointer data) {
  LayerTable &table = table_of(GPOINTER_TO_INT(data));
  // Any client of the display may have offered these bytes.
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  // The length is tested first: it is -1 for a missing selection, and the later calls are then not
  // reached with a null pointer.
  if (length < 0 || gtk_selection_data_get_data_type(selection) != LayerAtom ||
      gtk_selection_data_get_format(selection) != 8) {
    std::fprintf(stderr, "Refused pasted layer: no layer data on the clipboard\n");
    return;
  }
  qel_layer pasted{};
  std::string error;
  if (!qelvox_gui::layer_from_clipboard_bytes(gtk_selection_data_get_data(selection), static_cast<std::size_t>(length),
                                              pasted, error)) {
    std::fprintf(stderr, "Refused pasted layer: %s\n", error.c_str());
    return;
  }
  // The working copy becomes the owner of the pasted arrays, so they are not freed here.
  append_to_working_copy(table.kind, pasted);
  append_row(table, pasted, becomes_reference(table));
  update_undo_buffer(change_kind(table.kind, TableChange::paste), table.store);
  if (selected_row(table.select, nullptr) < 0 && n_rows(table) > 0) {
    // A paste into an empty table gives no focus event, so the new row is selected and cut and
    // copy are enabled here.
    select_first_if_none(table);
    set_cut_copy(TRUE);
  }
}

// Only sends the request; the reply comes later through the callback. The kind travels along
// because the focus may have moved to another table by then.
void layer_paste(LayerTable &table) {
  gtk_clipboard_request_contents(layer_clipboard(), LayerAtom, clipboard_receive_layer_cb, GINT_TO_POINTER(table.kind));
}

void layer_copy_cb(GtkWidget *, gpointer kind) { layer_copy(table_of(GPOINTER_TO_INT(kind))); }
void layer_cut_cb(GtkWidget *, gpointer kind) { layer_cut(table_of(GPOINTER_TO_INT(kind))); }
void layer_paste_cb(GtkWidget *, gpointer kind) { layer_paste(table_of(GPOINTER_TO_INT(kind))); }
void layer_delete_cb(GtkWidget *, gpointer kind) { remove_layer(table_of(GPOINTER_TO_INT(kind))); }

// The right-click menu.

void popup_layer_menu(LayerTable &table, guint button, guint32 time) {
  GtkWidget *menu = gtk_menu_new();
  const bool one_selected = gtk_tree_selection_count_selected_rows(table.select) == 1;
  struct Item {
    const char *stock;
    GCallback handler;
    bool active;
  };
  const Item items[] = {{GTK_STOCK_CUT, G_CALLBACK(layer_cut_cb), one_selected},
                        {GTK_STOCK_COPY, G_CALLBACK(layer_copy_cb), one_selected},
                        {GTK_STOCK_PASTE, G_CALLBACK(layer_paste_cb), clipboard_offers_layer()},
                        {GTK_STOCK_DELETE, G_CALLBACK(layer_delete_cb), one_selected}};
  for (const Item &item : items) {
    GtkWidget *entry = gtk_image_menu_item_new_from_stock(item.stock, nullptr);
    g_signal_connect(entry, "activate", item.handler, GINT_TO_POINTER(table.kind));
    gtk_widget_set_sensitive(entry, item.active);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  // The menu destroys itself once it is dismissed.
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
}

gboolean layer_right_click_cb(GtkWidget *view, GdkEventButton *event, gpointer kind) {
  // Double clicks have another event type and pass through, as do the other mouse buttons, so the
  // view can still select and activate rows.
  if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
  LayerTable &table = table_of(GPOINTER_TO_INT(kind));
  GtkTreePath *path = nullptr;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    // Selects the row under the pointer first, because the menu entries act on the selection. A
    // click below the last row keeps the selection and still opens the menu, for instance to
    // paste.
    if (!gtk_tree_selection_path_is_selected(table.select, path)) {
      gtk_tree_selection_unselect_all(table.select);
      gtk_tree_selection_select_path(table.select, path);
    }
    gtk_tree_path_free(path);
  }
  popup_layer_menu(table, event->button, event->time);
  // Ends the handling here, so the view does not process the same click again.
  return TRUE;
}

gboolean layer_popup_menu_cb(GtkWidget *, gpointer kind) {
  // Opened from the keyboard, so there is no mouse button to report and 0 is passed.
  popup_layer_menu(table_of(GPOINTER_TO_INT(kind)), 0, gtk_get_current_event_time());
  return TRUE;
}

// Runs the delete button's handler with its record. Every other key returns FALSE and keeps its
// normal effect in the view.
gboolean layers_backspace_key_clicked(GtkWidget *, GdkEventKey *event, gpointer data) {
  if (event->keyval != GDK_KEY_BackSpace) return FALSE;
  layers_button_clicked_cb(nullptr, data);
  return TRUE;
}

// Returns FALSE, like the other focus handlers, so that the widget's own focus handling still
// runs.
gboolean layer_focus_in_cb(GtkWidget *, GdkEventFocus *, gpointer kind) {
  LayerTable &table = table_of(GPOINTER_TO_INT(kind));
  set_cut_copy(n_rows(table) > 0);
  set_paste(clipboard_offers_layer());
  return FALSE;
}

gboolean layer_focus_out_cb(GtkWidget *, GdkEventFocus *, gpointer) {
  set_cut_copy(FALSE);
  set_paste(FALSE);
  return FALSE;
}

// Entries and the comments view.

void entry_notify_cursor_position_cb(GObject *entry, GParamSpec *, gpointer) {
  // Entries also change when the program fills them. Without the focus such a change must not
  // alter the widgets shared with the table or entry that has it.
  if (!gtk_widget_has_focus(GTK_WIDGET(entry))) return;
  set_cut_copy(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), nullptr, nullptr));
}

gboolean entry_focus_in_cb(GtkWidget *, GdkEventFocus *, gpointer) {
  if (gtk_clipboard_wait_is_text_available(layer_clipboard())) set_paste(TRUE);
  return FALSE;
}

gboolean entry_focus_out_cb(GtkWidget *entry, GdkEventFocus *, gpointer) {
  // The selection is cleared where the cursor stands: a region of 0 to 0
  // would also move the cursor to the start, and the toplevel losing the
  // focus for a moment would then send the next keystroke there.
  const gint cursor = gtk_editable_get_position(GTK_EDITABLE(entry));
  gtk_editable_select_region(GTK_EDITABLE(entry), cursor, cursor);
  // Set directly, because the cursor handler above ignores an entry that has no focus.
  set_cut_copy(FALSE);
  set_paste(FALSE);
  return FALSE;
}

// Walks the widget tree and connects the entries found. Entries are tested before containers, and
// only the list of children is freed, not the widgets.
void enable_text_signals(GtkWidget *root) {
  if (GTK_IS_ENTRY(root)) {
    enable_entry_signals(root);
    return;
  }
  if (!GTK_IS_CONTAINER(root)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *child = children; child; child = child->next) enable_text_signals(GTK_WIDGET(child->data));
  g_list_free(children);
}

int focused_table_kind(GtkWidget *focus) {
  if (focus == compositionW) return COMPOSITION;
  if (focus == exc_compositionW) return EXC_COMPOSITION;
  if (focus == det_compositionW) return DET_COMPOSITION;
  if (focus == crystal_compositionW) return CRYSTAL_COMPOSITION;
  return -1;
}

enum class EditAction { cut, copy, paste };

// Sends a menu or toolbar action to whatever has the focus. Text widgets do the work themselves
// through their own signals, while a tree view must be one of the four tables. A paste without
// fitting clipboard content, or a focus elsewhere, ends at the message at the bottom.
void route_edit_action(EditAction action, gpointer window, const char *handler) {
  GtkWidget *focus = window ? gtk_window_get_focus(GTK_WINDOW(window)) : nullptr;
  if (focus != nullptr && (GTK_IS_TEXT_VIEW(focus) || GTK_IS_ENTRY(focus))) {
    if (action == EditAction::paste) {
      if (gtk_clipboard_wait_is_text_available(layer_clipboard())) {
        g_signal_emit_by_name(focus, "paste-clipboard");
        return;
      }
    } else {
      g_signal_emit_by_name(focus, action == EditAction::cut ? "cut-clipboard" : "copy-clipboard");
      // The clipboard changes here without a change of focus, so paste is enabled at once and not
      // at the next focus event.
      set_paste(TRUE);
      return;
    }
  } else if (focus != nullptr && GTK_IS_TREE_VIEW(focus)) {
    if (action != EditAction::paste || clipboard_offers_layer()) {
      const int kind = focused_table_kind(focus);
      if (kind < 0) {
        std::fprintf(stderr, "Could not match tree_view widget!\n");
        return;
      }
      LayerTable &table = table_of(kind);
      if (action == EditAction::cut)
        layer_cut(table);
      else if (action == EditAction::copy)
        layer_copy(table);
      else
        layer_paste(table);
      return;
    }
  }
  std::fprintf(stderr, "Invalid widget type detected in %s\n!", handler);
}

}  // namespace

// Builds the store, view and buttons of a table, replaces its working copy by a deep copy of the
// composition and returns the packed box. The given composition must not be the working copy
// itself, which is freed before the copying.
GtkWidget *initialize_matrix(qel_composition *composition, int kind) {
  LayerTable &table = table_of(kind);
  table.kind = kind;
  const bool sample = is_sample(kind);
  // The sample store has one column more, the reference flag, which is why set_row tests the kind
  // before writing it.
  table.store =
      sample
          ? gtk_list_store_new(NCOLUMNS_MATRIX, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_BOOLEAN)
          : gtk_list_store_new(NCOLUMNS_MATRIX - 1, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  for (int i = 0; i < composition->n_layers; i++)
    append_row(table, composition->layers[i], sample && i + 1 == composition->reference_layer);

  table.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(table.store));
  // The view holds its own reference, so from here on the store lives exactly as long as something
  // else, normally the view, keeps it.
  g_object_unref(table.store);
  auto add_column = [&](GtkTreeViewColumn *column, bool expand) {
    gtk_tree_view_column_set_resizable(column, FALSE);
    gtk_tree_view_column_set_alignment(column, 0.5);
    gtk_tree_view_column_set_expand(column, expand);
    gtk_tree_view_append_column(GTK_TREE_VIEW(table.view), column);
  };
  auto text_renderer = [] {
    GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
    gtk_cell_renderer_set_alignment(renderer, 0.5, 0.5);
    return renderer;
  };
  add_column(gtk_tree_view_column_new_with_attributes("Number of elements", text_renderer(), "text", N_ELEMENTS_COLUMN,
                                                      nullptr),
             false);
  GtkTreeViewColumn *elements =
      gtk_tree_view_column_new_with_attributes("Elements", text_renderer(), "text", ELEMENTS_COLUMN, nullptr);
  gtk_tree_view_column_set_sizing(elements, GTK_TREE_VIEW_COLUMN_AUTOSIZE);
  add_column(elements, true);
  for (int column : {DENSITY_COLUMN, THICKNESS_COLUMN}) {
    GtkCellRenderer *renderer = text_renderer();
    GtkTreeViewColumn *number = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(number, renderer, TRUE);
    // Density and thickness go through a formatting function, which gets the column number as its
    // data, and are not bound as plain text.
    gtk_tree_view_column_set_cell_data_func(number, renderer, qelvox_gui_print_double_cell, GINT_TO_POINTER(column),
                                            nullptr);
    if (column == DENSITY_COLUMN) {
      // A column title cannot carry markup, so the superscript needs a label of its own, and that
      // label has to be shown explicitly.
      GtkWidget *header = gtk_label_new(nullptr);
      gtk_label_set_markup(GTK_LABEL(header), "Density (g/cm<sup>3</sup>)");
      gtk_widget_show(header);
      gtk_tree_view_column_set_widget(number, header);
    } else {
      gtk_tree_view_column_set_title(number, "Thickness (cm)");
    }
    add_column(number, false);
  }
  if (sample) {
    GtkCellRenderer *toggle = gtk_cell_renderer_toggle_new();
    gtk_cell_renderer_toggle_set_radio(GTK_CELL_RENDERER_TOGGLE(toggle), TRUE);
    gtk_cell_renderer_toggle_set_activatable(GTK_CELL_RENDERER_TOGGLE(toggle), TRUE);
    gtk_cell_renderer_set_alignment(toggle, 0.5, 0.5);
    g_signal_connect(toggle, "toggled", G_CALLBACK(reference_layer_toggled_cb), nullptr);
    add_column(
        gtk_tree_view_column_new_with_attributes("Reference layer?", toggle, "active", REFERENCE_COLUMN, nullptr),
        false);
  }

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, -1, 120);
  gtk_container_add(GTK_CONTAINER(scrolled), table.view);
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(row), scrolled, TRUE, TRUE, 3);

  matrix_data &buttons = table.buttons;
  GtkWidget *moves = gtk_vbox_new(FALSE, 5);
  GtkWidget **move_buttons[] = {&buttons.topButton, &buttons.upButton, &buttons.downButton, &buttons.bottomButton};
  const char *move_stock[] = {GTK_STOCK_GOTO_TOP, GTK_STOCK_GO_UP, GTK_STOCK_GO_DOWN, GTK_STOCK_GOTO_BOTTOM};
  const int move_kinds[] = {BUTTON_TOP, BUTTON_UP, BUTTON_DOWN, BUTTON_BOTTOM};
  // Must come before the first make_button call, which copies the selection and the store into the
  // button's record.
  table.select = gtk_tree_view_get_selection(GTK_TREE_VIEW(table.view));
  gtk_tree_selection_set_mode(table.select, GTK_SELECTION_SINGLE);
  auto make_button = [&](const char *stock, int button_kind) {
    GtkWidget *button = gtk_button_new_from_stock(stock);
    // Lives as long as the program, like the table.
    auto *record = g_new0(matrix_button, 1);
    *record = matrix_button{button_kind, kind, table.select, table.store};
    g_signal_connect(button, "clicked", G_CALLBACK(layers_button_clicked_cb), record);
    if (button_kind == BUTTON_DELETE) table.delete_record = record;
    return button;
  };
  for (int i = 0; i < 4; i++) {
    *move_buttons[i] = make_button(move_stock[i], move_kinds[i]);
    // Nothing is selected yet; the selection handler enables the buttons that fit once a row is
    // chosen.
    gtk_widget_set_sensitive(*move_buttons[i], FALSE);
    gtk_box_pack_start(GTK_BOX(moves), *move_buttons[i], FALSE, FALSE, 3);
  }
  gtk_box_pack_start(GTK_BOX(row), moves, FALSE, FALSE, 3);
  GtkWidget *edits = gtk_vbox_new(FALSE, 5);
  buttons.addButton = make_button(GTK_STOCK_ADD, BUTTON_ADD);
  buttons.editButton = make_button(GTK_STOCK_EDIT, BUTTON_EDIT);
  buttons.deleteButton = make_button(GTK_STOCK_REMOVE, BUTTON_DELETE);
  gtk_widget_set_sensitive(buttons.editButton, FALSE);
  gtk_widget_set_sensitive(buttons.deleteButton, FALSE);
  for (GtkWidget *button : {buttons.addButton, buttons.editButton, buttons.deleteButton})
    gtk_box_pack_start(GTK_BOX(edits), button, TRUE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(row), edits, FALSE, FALSE, 3);

  g_signal_connect(table.view, "key-press-event", G_CALLBACK(layers_backspace_key_clicked), table.delete_record);
  g_signal_connect(table.view, "button-press-event", G_CALLBACK(layer_right_click_cb), GINT_TO_POINTER(kind));
  g_signal_connect(table.view, "popup-menu", G_CALLBACK(layer_popup_menu_cb), GINT_TO_POINTER(kind));
  g_signal_connect(table.view, "row-activated", G_CALLBACK(matrix_row_activated_cb), GINT_TO_POINTER(kind));
  g_signal_connect(table.view, "focus-in-event", G_CALLBACK(layer_focus_in_cb), GINT_TO_POINTER(kind));
  g_signal_connect(table.view, "focus-out-event", G_CALLBACK(layer_focus_out_cb), GINT_TO_POINTER(kind));
  g_signal_connect(table.select, "changed", G_CALLBACK(layer_selection_changed_cb), &table.buttons);
  auto *reorder = g_new0(matrix_reorder, 1);
  *reorder = matrix_reorder{kind, table.select, table.store, table.buttons};
  g_signal_connect(table.store, "rows-reordered", G_CALLBACK(layer_reordering_cb), reorder);

  // A reference to the global pointer, so the new copy is stored there. A table built before
  // leaves a composition that is freed first.
  qel_composition *&working = working_copy(kind);
  if (working != nullptr) qel_free_composition(working);
  qel_copy_composition(composition, &working);
  switch (kind) {
    case COMPOSITION:
      compositionW = table.view, compositionL = table.store;
      break;
    case EXC_COMPOSITION:
      exc_compositionW = table.view, exc_compositionL = table.store;
      break;
    case DET_COMPOSITION:
      det_compositionW = table.view, det_compositionL = table.store;
      break;
    default:
      crystal_compositionW = table.view, crystal_compositionL = table.store;
      break;
  }
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, 0);
  return box;
}

// Refills only the rows; the working copy is not touched and has to be brought in line by the
// caller. The reference counts from 1, so 0 marks no row. Does nothing for a table that has not
// been built.
void qelvox_gui_fill_layer_table(int kind, qel_layer *layers, int n_layers, int reference_layer) {
  LayerTable &table = table_of(kind);
  if (table.store == nullptr) return;
  gtk_list_store_clear(table.store);
  for (int i = 0; i < n_layers; i++) append_row(table, layers[i], i + 1 == reference_layer);
}

GtkWidget *qelvox_gui_layer_view(int kind) { return table_of(kind).view; }
GtkListStore *qelvox_gui_layer_store(int kind) { return table_of(kind).store; }
qel_composition *qelvox_gui_layer_working_copy(int kind) { return working_copy(kind); }

// Commits the slot when the editor hides: a new layer is appended, an edited one replaced at the
// row noted by show_editor. A null slot skips the commit, but focus and buttons are restored in
// both cases.
void layer_widget_hide_cb(GtkWidget *, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  LayerTable &table = table_of(lw->matrixKind);
  if (layer != nullptr) {
    qel_composition *working = working_copy(table.kind);
    if (lw->AddOrEdit == LW_ADD) {
      qel_layer copy{};
      qel_copy_layer2(layer, &copy);
      // The copy is handed over to the working copy, while the slot keeps its own layer until
      // show_editor frees it.
      append_to_working_copy(table.kind, copy);
      append_row(table, copy, becomes_reference(table));
      update_undo_buffer(change_kind(table.kind, TableChange::add), table.store);
    } else {
      // Frees the old contents before the slot's layer is copied into the same array element, so
      // the layer keeps its position and its reference status.
      qel_free_layer(&working->layers[lw->layerNumber]);
      qel_copy_layer2(layer, &working->layers[lw->layerNumber]);
      set_row(table, &lw->iter, working->layers[lw->layerNumber],
              is_sample(table.kind) && lw->layerNumber + 1 == working->reference_layer);
      update_undo_buffer(change_kind(table.kind, TableChange::edit), table.store);
    }
  }
  gtk_widget_grab_focus(table.view);
  select_first_if_none(table);
  // Emitted by hand because the number of rows can change while the selection does not. With one
  // layer, selected, the move buttons are off; after a second is added, row 0 of 2 must be able to
  // go down.
  g_signal_emit_by_name(table.select, "changed");
}

void cut_button_clicked_cb(GtkWidget *, gpointer window) {
  route_edit_action(EditAction::cut, window, "cut_button_clicked_cb");
}
void copy_button_clicked_cb(GtkWidget *, gpointer window) {
  route_edit_action(EditAction::copy, window, "copy_button_clicked_cb");
}
void paste_button_clicked_cb(GtkWidget *, gpointer window) {
  route_edit_action(EditAction::paste, window, "paste_button_clicked_cb");
}

// Watches both ends of the selection, since either can move alone and change whether there is
// something to cut or copy.
void enable_entry_signals(GtkWidget *entry) {
  g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(entry_notify_cursor_position_cb), nullptr);
  g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(entry_notify_cursor_position_cb), nullptr);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(entry_focus_out_cb), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(entry_focus_in_cb), nullptr);
}

gboolean comments_focus_in_cb(GtkWidget *, GdkEventFocus *, gpointer) {
  if (gtk_clipboard_wait_is_text_available(layer_clipboard())) set_paste(TRUE);
  return FALSE;
}

gboolean comments_focus_out_cb(GtkWidget *view, GdkEventFocus *, gpointer) {
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  // Collapsing the selection makes the buffer report that it has none, and that handler turns cut
  // and copy off. Only paste is left to reset here.
  if (gtk_text_buffer_get_selection_bounds(buffer, &start, &end)) gtk_text_buffer_place_cursor(buffer, &start);
  set_paste(FALSE);
  return FALSE;
}

void comments_buffer_notify_has_selection_cb(GObject *buffer, GParamSpec *, gpointer) {
  set_cut_copy(gtk_text_buffer_get_has_selection(GTK_TEXT_BUFFER(buffer)));
}

// To be called once the page, the menu and the toolbar exist: null widgets are skipped, and only
// the entries already below page_root are connected. An entry created later needs its own call to
// enable_entry_signals.
void qelvox_gui_init_layer_editing(GtkWidget *window, GtkWidget *page_root) {
  LayerAtom = gdk_atom_intern_static_string(qelvox_gui::layer_clipboard_target);
  layerW = initialize_layer_widget(&layer, window);
  g_signal_connect(layerW->window, "hide", G_CALLBACK(layer_widget_hide_cb), layerW);
  for (GtkWidget *item : {cutW, cutT})
    if (item)
      g_signal_connect(item, GTK_IS_MENU_ITEM(item) ? "activate" : "clicked", G_CALLBACK(cut_button_clicked_cb),
                       window);
  for (GtkWidget *item : {copyW, copyT})
    if (item)
      g_signal_connect(item, GTK_IS_MENU_ITEM(item) ? "activate" : "clicked", G_CALLBACK(copy_button_clicked_cb),
                       window);
  for (GtkWidget *item : {pasteW, pasteT})
    if (item)
      g_signal_connect(item, GTK_IS_MENU_ITEM(item) ? "activate" : "clicked", G_CALLBACK(paste_button_clicked_cb),
                       window);
  enable_text_signals(page_root);
  if (GtkWidget *view = qelvox_gui_comments_view()) {
    g_signal_connect(view, "focus-in-event", G_CALLBACK(comments_focus_in_cb), nullptr);
    g_signal_connect(view, "focus-out-event", G_CALLBACK(comments_focus_out_cb), nullptr);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "notify::has-selection",
                     G_CALLBACK(comments_buffer_notify_has_selection_cb), nullptr);
  }
}
