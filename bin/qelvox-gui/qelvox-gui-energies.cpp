/*
 * Builds the page with the two energy tables, discrete lines and continuous intervals, and the
 * windows that add or edit a row. Functions take a kind, 0 for discrete and 1 for continuous, to
 * pick their table, window and record. An add or edit puts a record into energy_disc or
 * energy_cont, read_window writes valid input into it, and the window's hide handler turns it into
 * an undo step and refills the table. Delete and scale act through the shared row indices that
 * take_selection sets. Row i of a store must show element i of the excitation's array.
 */
#include "qelvox-gui-energies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "model/change_kind.h"
#include "model/energy_fields.h"
#include "model/number_text.h"
#include "qel_aux.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-import.h"
#include "qelvox-gui-widget-kit.h"
#include "qelvox-gui.h"

// 0 while the edit window adds a row, 1 while it changes one. The show and hide handlers both read
// it.
int addOrEdit = 0;
// The kind of the edit window shown last. The hide handler gets no user data and finds its record
// and table through this.
int discOrCont = 0;

namespace {

// Storage behind discWidget and contWidget. Those stay null until initialize_single_energies
// points them here, so a null pointer means that the table is not built yet.
energiesWidget disc_instance{nullptr, nullptr};
energiesWidget cont_instance{nullptr, nullptr};

// The fields are pixel, red, green and blue, with 65535 as a full channel.
const GdkColor red = {0, 65535, 1000, 1000};

struct energyButtons {
  GtkWidget *addButton, *editButton, *deleteButton, *importButton, *clearButton, *scaleButton;
};

// One table's view, buttons and callback data. The import, clear and scale buttons hold the
// address of data as their user data, so the object must outlive them; the static array below
// gives it a fixed place.
struct EnergyTable {
  GtkWidget *view = nullptr;
  energyButtons buttons{};
  kind_and_window data{};
};
EnergyTable tables[2];

// The widgets of one edit window, with the ids of their change handlers so that block_handlers can
// silence them. In the continuous window the distribution and scale parameter members stay null
// and their ids 0, and code that walks over the widgets has to allow for that.
struct energyDialog {
  GtkWidget *okButton = nullptr, *cancelButton = nullptr;
  GtkWidget *energyEntry = nullptr, *hor_intensityEntry = nullptr, *ver_intensityEntry = nullptr;
  GtkWidget *sigma_xEntry = nullptr, *sigma_yEntry = nullptr, *sigma_xpEntry = nullptr, *sigma_ypEntry = nullptr;
  GtkWidget *distribution_typeCombo = nullptr, *scale_parameterEntry = nullptr, *scale_parameterLabel = nullptr;
  GtkWidget *scale_parameterBox = nullptr;
  GtkWidget *window = nullptr;
  gulong energyGulong = 0, hor_intensityGulong = 0, ver_intensityGulong = 0, sigma_xGulong = 0, sigma_yGulong = 0,
         sigma_xpGulong = 0, sigma_ypGulong = 0, distribution_typeGulong = 0, scale_parameterGulong = 0;
};
energyDialog energyDialog_disc, energyDialog_cont;

// Ends the whole program on a kind other than 0 or 1, before it can pick the wrong record or run
// past the two tables.
void check_kind(int kind) {
  if (kind != 0 && kind != 1) {
    std::fprintf(stderr, "Invalid kind detected\n");
    std::exit(1);
  }
}

energyDialog &dialog_of(int kind) {
  check_kind(kind);
  return kind == 0 ? energyDialog_disc : energyDialog_cont;
}

// Does not check the kind: whatever is not 0 yields the continuous table. The result is null until
// that table has been built.
energiesWidget *widget_of(int kind) { return kind == 0 ? discWidget : contWidget; }

// Asks the history on each call instead of keeping a pointer. refill_table and rewrite_intensities
// call it after update_undo_buffer and so read the state that the change left behind.
qel_excitation *current_excitation() { return qelvox_gui_history().current_input()->excitation; }

std::string entry_text(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// A null colour removes the override, and the entry goes back to the colour of its theme.
void set_red(GtkWidget *entry, bool on) { gtk_widget_modify_base(entry, GTK_STATE_NORMAL, on ? &red : nullptr); }

// With keep the entry retains whatever colour an earlier check gave it.
void paint(GtkWidget *entry, EntryPaint how) {
  if (how != EntryPaint::keep) set_red(entry, how == EntryPaint::red);
}

// --- the tables -------------------------------------------------------

void energy_print_distribution_type(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model,
                                    GtkTreeIter *iter, gpointer) {
  int type = 0;
  gtk_tree_model_get(model, iter, DISTRIBUTION_TYPE_COLUMN, &type, -1);
  // Indexed by the stored type, so the order must match the entries of the edit window's combo
  // box, whose active index is set from the same number. A type outside 0 to 2 gives an empty
  // cell.
  const char *names[] = {"Monochromatic", "Gaussian", "Lorentzian"};
  g_object_set(renderer, "text", type >= 0 && type <= 2 ? names[type] : "", nullptr);
}

void energy_print_scale_parameter(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model,
                                  GtkTreeIter *iter, gpointer) {
  int type = 0;
  double value = 0;
  gtk_tree_model_get(model, iter, DISTRIBUTION_TYPE_COLUMN, &type, SCALE_PARAMETER_COLUMN, &value, -1);
  // A monochromatic line has no width, so the stored number is not shown.
  if (type == 0) {
    g_object_set(renderer, "text", "n/a", nullptr);
    return;
  }
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  // Writes a decimal point in every locale and at most six significant digits: 0.123456789 shows
  // as 0.123457. The edit window takes its text from the record and not from this cell, so the
  // rounding does not reach the data.
  g_ascii_formatd(text, sizeof text, "%g", value);
  g_object_set(renderer, "text", text, nullptr);
}

// The column number reaches the format function as its user data. The two functions above ignore
// it and read fixed columns, because the text of the scale parameter depends on the type as well.
void add_column(GtkWidget *view, const char *title, GtkTreeCellDataFunc format, int column) {
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
  g_object_set(renderer, "xalign", 0.5, nullptr);
  GtkTreeViewColumn *tree_column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(tree_column, title);
  gtk_tree_view_column_pack_start(tree_column, renderer, TRUE);
  gtk_tree_view_column_set_cell_data_func(tree_column, renderer, format, GINT_TO_POINTER(column), nullptr);
  gtk_tree_view_column_set_resizable(tree_column, TRUE);
  gtk_tree_view_column_set_alignment(tree_column, 0.5);
  gtk_tree_view_column_set_expand(tree_column, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), tree_column);
}

// The selected rows of a table, ascending.
std::vector<int> selected_rows(int kind) {
  // A list store has no child rows, so the first index of a path is the row number. The selection
  // hands over the list and its paths, and both are freed here once the numbers are copied out.
  std::vector<int> rows;
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tables[kind].view));
  GList *paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList *item = paths; item; item = item->next)
    rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(item->data))[0]);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  // remove_selected relies on this order when it walks the rows from the end.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Makes the shared row state that of this table's selection; the other
// table may have set it since. Returns the number of selected rows.
int take_selection(int kind) {
  // An empty selection returns 0 and leaves the shared indices as they were, so on 0 a caller must
  // not read them. current_index moves only when exactly one row is selected: rows 2 and 5 give
  // the count 2 and keep the old current_index, while row 5 alone sets it to 5.
  const std::vector<int> rows = selected_rows(kind);
  if (rows.empty()) return 0;
  g_free(delete_current_indices);
  // The global owns its own copy, since rows ends with this call.
  delete_current_indices = static_cast<int *>(g_memdup2(rows.data(), sizeof(int) * rows.size()));
  delete_current_nindices = static_cast<int>(rows.size());
  if (rows.size() == 1) current_index = rows[0];
  return delete_current_nindices;
}

// Editing needs exactly one row, deleting and scaling at least one. Removing selected rows from
// the store also triggers this handler, and take_selection then overwrites the shared indices, so
// code that removes rows must not count on them afterwards.
void energy_selection_changed_cb(GtkTreeSelection *, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  const energyButtons &buttons = tables[kind].buttons;
  const int n = take_selection(kind);
  gtk_widget_set_sensitive(buttons.editButton, n == 1);
  gtk_widget_set_sensitive(buttons.deleteButton, n > 0);
  gtk_widget_set_sensitive(buttons.scaleButton, n > 0);
}

// A null parent makes the call count the top-level rows, which in a list store are all the rows.
int n_rows(int kind) { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(widget_of(kind)->store), nullptr); }

void update_clear_button(int kind) { gtk_widget_set_sensitive(tables[kind].buttons.clearButton, n_rows(kind) > 0); }

// Connected to the store itself, so the Clear button follows whatever changes the rows, be it a
// delete, a clear or a refill, without the code that does it having to think of the button.
void row_inserted_cb(GtkTreeModel *, GtkTreePath *, GtkTreeIter *, gpointer data) {
  update_clear_button(GPOINTER_TO_INT(data));
}
void row_deleted_cb(GtkTreeModel *, GtkTreePath *, gpointer data) { update_clear_button(GPOINTER_TO_INT(data)); }

// Rebuilds the store from the current input, so that the row numbers match the array again. All
// rows are new, which means the selection is lost.
void refill_table(int kind) {
  qel_excitation *excitation = current_excitation();
  if (kind == 0)
    qelvox_gui_fill_discrete_store(discWidget->store, excitation->discrete, excitation->n_discrete);
  else
    qelvox_gui_fill_continuous_store(contWidget->store, excitation->continuous, excitation->n_continuous);
}

// --- add, edit ----------------------------------------------------------

void show_edit_window(int kind, int add_or_edit) {
  // Both globals must be set before the window is shown: its show handler runs within the call
  // below and already reads addOrEdit.
  addOrEdit = add_or_edit;
  discOrCont = kind;
  gtk_widget_show_all(dialog_of(kind).window);
}

// Starts from a zeroed record, which replaces one left from an earlier add or edit. The zeros are
// not displayed: the entries start blank, and read_window fills the record once all the texts are
// valid. It must exist before then, as read_window skips a null record.
void energy_add_button_clicked_cb(GtkButton *, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  check_kind(kind);
  if (kind == 0) {
    g_free(energy_disc);
    energy_disc = g_new0(qel_energy_discrete, 1);
  } else {
    g_free(energy_cont);
    energy_cont = g_new0(qel_energy_continuous, 1);
  }
  show_edit_window(kind, 0);
}

// Works on a copy of the selected element, so that Cancel can drop the edit without the excitation
// having changed. take_selection both checks that one row is selected and sets current_index,
// which the hide handler uses again later.
void start_edit(int kind) {
  check_kind(kind);
  if (take_selection(kind) != 1) return;
  qel_excitation *excitation = current_excitation();
  if (kind == 0) {
    // Guards the array access in case the table shows more rows than the excitation holds.
    if (current_index >= excitation->n_discrete) return;
    g_free(energy_disc);
    energy_disc = static_cast<qel_energy_discrete *>(
        qel_memdup(&excitation->discrete[current_index], sizeof(qel_energy_discrete)));
  } else {
    if (current_index >= excitation->n_continuous) return;
    g_free(energy_cont);
    energy_cont = static_cast<qel_energy_continuous *>(
        qel_memdup(&excitation->continuous[current_index], sizeof(qel_energy_continuous)));
  }
  show_edit_window(kind, 1);
}

void energy_edit_button_clicked_cb(GtkButton *, gpointer data) { start_edit(GPOINTER_TO_INT(data)); }

// start_edit does nothing when several rows are selected, so the selection is first reduced to the
// activated row.
void energy_row_activated_cb(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer data) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(view);
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_path(selection, path);
  start_edit(GPOINTER_TO_INT(data));
}

// --- remove, clear, scale ----------------------------------------------

void remove_selected(int kind) {
  // This local copy drives the removal below. The shared indices cannot, because they are
  // rewritten as the selection shrinks.
  const std::vector<int> rows = selected_rows(kind);
  if (rows.empty()) return;
  take_selection(kind);
  // Has to come before the rows are removed, while the shared indices still name the full
  // selection.
  update_undo_buffer(kind == 0 ? DISCRETE_ENERGY_DELETE : CONTINUOUS_ENERGY_DELETE, nullptr);
  GtkTreeModel *model = GTK_TREE_MODEL(widget_of(kind)->store);
  // Goes from the last row to the first so that the remaining numbers stay right. With rows 1 and
  // 3 selected, 3 goes first and then 1; the other way round, the old row 3 would have moved to 2
  // and its successor would be deleted instead.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    GtkTreeIter iter;
    if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, *row))
      gtk_list_store_remove(widget_of(kind)->store, &iter);
  }
  adjust_save_buttons();
}

void energy_delete_button_clicked_cb(GtkButton *, gpointer data) { remove_selected(GPOINTER_TO_INT(data)); }

gboolean energy_backspace_key_clicked(GtkWidget *, GdkEventKey *event, gpointer data) {
  // Other keys go on to the view. Backspace is consumed even with nothing selected, so the view's
  // own binding for it does not run.
  if (event->keyval != GDK_KEY_BackSpace) return FALSE;
  remove_selected(GPOINTER_TO_INT(data));
  return TRUE;
}

void clear_button_clicked_cb(GtkButton *, gpointer data) {
  // The button carries the table's kind_and_window as its data, not the bare number that the add,
  // edit and delete buttons get.
  const int kind = static_cast<kind_and_window *>(data)->kind;
  check_kind(kind);
  gtk_list_store_clear(widget_of(kind)->store);
  update_undo_buffer(kind == 0 ? DISCRETE_ENERGY_CLEAR : CONTINUOUS_ENERGY_CLEAR, nullptr);
}

// Runs on every keystroke: a text that parse_scale_factor rejects turns the entry red and locks
// OK.
void scale_entry_changed_cb(GtkEditable *entry, gpointer ok_button) {
  const bool valid = parse_scale_factor(entry_text(GTK_WIDGET(entry))).has_value();
  set_red(GTK_WIDGET(entry), !valid);
  gtk_widget_set_sensitive(GTK_WIDGET(ok_button), valid);
}

// Copies the scaled intensities from the excitation into the existing rows. Setting cells in place
// keeps the selection, which a refill would lose. It must run after update_undo_buffer, since it
// does no scaling of its own.
void rewrite_intensities(int kind, const std::vector<int> &rows) {
  qel_excitation *excitation = current_excitation();
  GtkTreeModel *model = GTK_TREE_MODEL(widget_of(kind)->store);
  for (int row : rows) {
    GtkTreeIter iter;
    // A row number that the store does not have is skipped before the array is read.
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) continue;
    const double h =
        kind == 0 ? excitation->discrete[row].horizontal_intensity : excitation->continuous[row].horizontal_intensity;
    const double v =
        kind == 0 ? excitation->discrete[row].vertical_intensity : excitation->continuous[row].vertical_intensity;
    gtk_list_store_set(widget_of(kind)->store, &iter, HOR_INTENSITY_COLUMN, h, VER_INTENSITY_COLUMN, v, -1);
  }
}

void scale_button_clicked_cb(GtkButton *, gpointer data) {
  auto *target = static_cast<kind_and_window *>(data);
  const int kind = target->kind;
  check_kind(kind);
  if (take_selection(kind) == 0) return;
  // Kept for the time the dialog is open, because the shared indices may be set anew before it
  // closes.
  const std::vector<int> rows = selected_rows(kind);

  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Intensity scale factor", GTK_WINDOW(target->main_window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  gtk_widget_set_size_request(dialog, 300, -1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 5);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget *box = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Intensity scale factor"), FALSE, FALSE, 2);
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), entry, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(content), box, FALSE, FALSE, 3);
  GtkWidget *ok = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The entry starts empty and sends no change signal for that, so OK has to be locked by hand.
  gtk_widget_set_sensitive(ok, FALSE);
  g_signal_connect(entry, "changed", G_CALLBACK(scale_entry_changed_cb), ok);
  gtk_widget_show_all(dialog);

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The entry dies with the dialog, so its text must be read before the destroy, whatever the
  // answer was.
  const std::optional<double> factor = parse_scale_factor(entry_text(entry));
  gtk_widget_destroy(dialog);
  // Closing the dialog is treated like Cancel. Nothing has been changed up to this point.
  if (response != GTK_RESPONSE_ACCEPT || !factor) return;
  // The selection the change acts on is this table's, as when the dialog
  // opened.
  g_free(delete_current_indices);
  delete_current_indices = static_cast<int *>(g_memdup2(rows.data(), sizeof(int) * rows.size()));
  delete_current_nindices = static_cast<int>(rows.size());
  double value = *factor;
  update_undo_buffer(kind == 0 ? DISCRETE_ENERGY_SCALE : CONTINUOUS_ENERGY_SCALE, &value);
  // Only the intensities of the chosen rows differ after scaling, so the rest of the table is left
  // alone.
  rewrite_intensities(kind, rows);
}

// --- right-click menu ----------------------------------------------------

void energy_right_click_menu_delete_cb(GtkMenuItem *, gpointer data) { remove_selected(GPOINTER_TO_INT(data)); }

void energy_right_click_menu_select_all_cb(GtkMenuItem *, gpointer data) {
  // The selection's change handler then updates the shared indices and the buttons.
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(tables[GPOINTER_TO_INT(data)].view)));
}

// Builds a new menu for each request, with the items enabled to suit the table at that moment.
// event is null when the menu was asked for from the keyboard; button 0 and the current event time
// then stand in for the click.
void create_popup_menu(int kind, GdkEventButton *event) {
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *remove = gtk_image_menu_item_new_from_stock(GTK_STOCK_DELETE, nullptr);
  gtk_widget_set_sensitive(remove, !selected_rows(kind).empty());
  g_signal_connect(remove, "activate", G_CALLBACK(energy_right_click_menu_delete_cb), GINT_TO_POINTER(kind));
  GtkWidget *all = gtk_image_menu_item_new_from_stock(GTK_STOCK_SELECT_ALL, nullptr);
  gtk_widget_set_sensitive(all, n_rows(kind) > 0);
  g_signal_connect(all, "activate", G_CALLBACK(energy_right_click_menu_select_all_cb), GINT_TO_POINTER(kind));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), remove);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), all);
  gtk_widget_show_all(menu);
  // The menu goes when it is done with.
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, event ? event->button : 0,
                 event ? event->time : gtk_get_current_event_time());
}

// Handles single presses of button 3 and leaves everything else to the view. Returning TRUE keeps
// the view's own handler from reducing a selection of several rows to the clicked one before the
// menu can act on it.
gboolean energy_right_click_cb(GtkWidget *view, GdkEventButton *event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
  GtkTreePath *path = nullptr;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(event->x), static_cast<gint>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    // A clicked row that is not yet selected joins the selection; a click on empty space leaves
    // the selection as it is.
    if (!gtk_tree_selection_path_is_selected(selection, path)) gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
  create_popup_menu(GPOINTER_TO_INT(data), event);
  return TRUE;
}

// The keyboard's way to the same menu. TRUE tells the toolkit that a menu was shown.
gboolean energy_popup_menu_cb(GtkWidget *, gpointer data) {
  create_popup_menu(GPOINTER_TO_INT(data), nullptr);
  return TRUE;
}

// A null relabel keeps the stock text. The icon stays either way.
GtkWidget *stock_button(const char *stock, const char *relabel, GCallback handler, gpointer data) {
  GtkWidget *button = gtk_button_new_from_stock(stock);
  if (relabel) update_button_text(button, relabel);
  g_signal_connect(button, "clicked", handler, data);
  return button;
}

// --- the edit windows ----------------------------------------------------

void read_window(int kind, GtkWidget *changed) {
  // Runs after each change in the window: collects all the texts, has them checked together,
  // colours the entries, locks or frees OK and, when everything is valid, stores the result in the
  // pending record. changed is the entry that was edited, or null when no single entry is to be
  // judged.
  energyDialog &d = dialog_of(kind);
  EnergyTexts texts;
  texts.kind = kind;
  texts.energy = entry_text(d.energyEntry);
  texts.horizontal = entry_text(d.hor_intensityEntry);
  texts.vertical = entry_text(d.ver_intensityEntry);
  texts.sigma_x = entry_text(d.sigma_xEntry);
  texts.sigma_y = entry_text(d.sigma_yEntry);
  texts.sigma_xp = entry_text(d.sigma_xpEntry);
  texts.sigma_yp = entry_text(d.sigma_ypEntry);
  // The continuous window has neither of these widgets, so they are not touched for kind 1.
  if (kind == 0) {
    texts.distribution_type = gtk_combo_box_get_active(GTK_COMBO_BOX(d.distribution_typeCombo));
    texts.scale_parameter = entry_text(d.scale_parameterEntry);
  }
  const EnergyCheck check = check_energy_texts(texts);
  const std::pair<GtkWidget *, EnergyEntry> plain[] = {
      {d.energyEntry, ENTRY_ENERGY},     {d.sigma_xEntry, ENTRY_SIGMA_X},
      {d.sigma_yEntry, ENTRY_SIGMA_Y},   {d.sigma_xpEntry, ENTRY_SIGMA_XP},
      {d.sigma_ypEntry, ENTRY_SIGMA_YP}, {d.scale_parameterEntry, ENTRY_SCALE_PARAMETER}};
  for (const auto &[entry, which] : plain) {
    // Only the entry being edited is coloured, so in a fresh Add window the blank fields do not
    // turn red on the first keystroke. The null test matters in the continuous window, where the
    // scale entry is null and would equal a null changed.
    if (entry != nullptr && entry == changed) set_red(entry, !check.valid[which]);
  }
  // The two intensities are coloured on every pass, whichever entry changed, as the check gives
  // each its own instruction, including to keep its colour.
  paint(d.hor_intensityEntry, check.horizontal_paint);
  paint(d.ver_intensityEntry, check.vertical_paint);
  gtk_widget_set_sensitive(d.okButton, check.all_valid);
  // With an invalid text the record keeps its last valid content. That content cannot be accepted,
  // because OK is locked until the texts are valid again.
  if (!check.all_valid) return;
  if (kind == 0 && energy_disc != nullptr) {
    *energy_disc = check.line;
  } else if (kind == 1 && energy_cont != nullptr) {
    // The values are given by position, and here each divergence follows its size: x, xp, y, yp.
    // The window lists x, y, xp, yp instead, so the two orders must not be mixed up.
    const qel_energy_discrete &l = check.line;
    *energy_cont = qel_energy_continuous{
        l.energy, l.horizontal_intensity, l.vertical_intensity, l.sigma_x, l.sigma_xp, l.sigma_y, l.sigma_yp};
  }
}

void energy_window_changed_cb(GtkEditable *entry, gpointer data) {
  read_window(GPOINTER_TO_INT(data), GTK_WIDGET(entry));
}

// Blocks or frees all change handlers of a window, so that its entries can be filled without
// read_window running on a half-filled form. Blocks are counted, so each call with true needs one
// with false.
void block_handlers(energyDialog &d, bool block) {
  auto apply = [block](GtkWidget *widget, gulong id) {
    // Leaves out the widgets that the continuous window does not have.
    if (widget == nullptr || id == 0) return;
    if (block)
      g_signal_handler_block(widget, id);
    else
      g_signal_handler_unblock(widget, id);
  };
  apply(d.energyEntry, d.energyGulong);
  apply(d.hor_intensityEntry, d.hor_intensityGulong);
  apply(d.ver_intensityEntry, d.ver_intensityGulong);
  apply(d.sigma_xEntry, d.sigma_xGulong);
  apply(d.sigma_yEntry, d.sigma_yGulong);
  apply(d.sigma_xpEntry, d.sigma_xpGulong);
  apply(d.sigma_ypEntry, d.sigma_ypGulong);
  apply(d.distribution_typeCombo, d.distribution_typeGulong);
  apply(d.scale_parameterEntry, d.scale_parameterGulong);
}

// Type 1 is the Gaussian, whose width is a standard deviation.
const char *scale_label(int type) { return type == 1 ? "Standard deviation (keV)" : "Scale parameter (keV)"; }

// Shows or hides the row of the scale parameter to suit the type. Type 0, monochromatic, has none.
void show_scale_row(energyDialog &d, int type) {
  if (type == 0) {
    gtk_widget_hide(d.scale_parameterBox);
    return;
  }
  // An earlier Add may have disabled the entry, so it is enabled again whenever the row appears.
  gtk_widget_set_sensitive(d.scale_parameterEntry, TRUE);
  gtk_label_set_text(GTK_LABEL(d.scale_parameterLabel), scale_label(type));
  // The row is left out of the window's show-all, so its parts are shown
  // one by one.
  gtk_container_foreach(
      GTK_CONTAINER(d.scale_parameterBox), [](GtkWidget *child, gpointer) { gtk_widget_show(child); }, nullptr);
  gtk_widget_show(d.scale_parameterBox);
}

// Prepares the window each time it is shown, since one window per kind serves both adding and
// editing. Adding blanks the entries and locks OK; editing fills them from the pending record.
void energy_window_show_cb(GtkWidget *, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  energyDialog &d = dialog_of(kind);
  // Without this, setting the combo box would run distribution_type_changed_cb, and each entry
  // filled in turn would have read_window store a mix of old and new values in the record.
  block_handlers(d, true);
  GtkWidget *entries[] = {d.energyEntry,  d.hor_intensityEntry, d.ver_intensityEntry, d.sigma_xEntry,
                          d.sigma_yEntry, d.sigma_xpEntry,      d.sigma_ypEntry};
  for (GtkWidget *entry : entries) set_red(entry, false);
  if (addOrEdit == 0) {
    // Blank entries cannot be accepted; read_window frees the button once the texts are valid.
    gtk_widget_set_sensitive(d.okButton, FALSE);
    for (GtkWidget *entry : entries) gtk_entry_set_text(GTK_ENTRY(entry), "");
    if (kind == 0) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), 0);
      gtk_entry_set_text(GTK_ENTRY(d.scale_parameterEntry), "");
      gtk_widget_set_sensitive(d.scale_parameterEntry, FALSE);
      set_red(d.scale_parameterEntry, false);
      gtk_widget_hide(d.scale_parameterBox);
    }
  } else {
    // The values come from a row already in the list, so they can be accepted as they stand. The
    // handlers are blocked, and read_window does not run to decide this.
    gtk_widget_set_sensitive(d.okButton, TRUE);
    double values[7] = {};
    int type = 0;
    double scale = 0;
    if (kind == 0 && energy_disc) {
      const qel_energy_discrete &l = *energy_disc;
      // Must follow the order of entries above, because the loop below pairs the two by index.
      const double v[7] = {l.energy,  l.horizontal_intensity, l.vertical_intensity, l.sigma_x, l.sigma_y, l.sigma_xp,
                           l.sigma_yp};
      std::copy(v, v + 7, values);
      type = l.distribution_type;
      scale = l.scale_parameter;
    } else if (kind == 1 && energy_cont) {
      const qel_energy_continuous &p = *energy_cont;
      const double v[7] = {p.energy,  p.horizontal_intensity, p.vertical_intensity, p.sigma_x, p.sigma_y, p.sigma_xp,
                           p.sigma_yp};
      std::copy(v, v + 7, values);
    }
    for (int i = 0; i < 7; i++)
      gtk_entry_set_text(GTK_ENTRY(entries[i]), qelvox_gui::exact_number_text(values[i]).c_str());
    if (kind == 0) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), type);
      set_red(d.scale_parameterEntry, false);
      // A monochromatic line leaves the entry blank instead of showing a number that has no
      // meaning for it.
      gtk_entry_set_text(GTK_ENTRY(d.scale_parameterEntry),
                         type == 0 ? "" : qelvox_gui::exact_number_text(scale).c_str());
      show_scale_row(d, type);
    }
  }
  block_handlers(d, false);
}

// A new type makes the old width meaningless, so the entry is emptied. From Gaussian to
// Lorentzian, for example, the row stays but is blank and gets the label of a scale parameter.
void distribution_type_changed_cb(GtkComboBox *combo, gpointer) {
  energyDialog &d = energyDialog_disc;
  // Blocked so that emptying the entry does not start a check while the row still belongs to the
  // old type. The single check comes at the end.
  g_signal_handler_block(d.scale_parameterEntry, d.scale_parameterGulong);
  gtk_entry_set_text(GTK_ENTRY(d.scale_parameterEntry), "");
  g_signal_handler_unblock(d.scale_parameterEntry, d.scale_parameterGulong);
  set_red(d.scale_parameterEntry, false);
  show_scale_row(d, gtk_combo_box_get_active(combo));
  // Null, as no entry was typed in: OK and the record are brought up to date without turning the
  // emptied entry red.
  read_window(0, nullptr);
}

// Serves both buttons, and both end by hiding the window. What tells them apart for the hide
// handler is the record: Cancel frees it and sets it to null, OK leaves it in place.
void energy_ok_cancel_button_clicked_cb(GtkButton *button, gpointer data) {
  const int kind = GPOINTER_TO_INT(data);
  energyDialog &d = dialog_of(kind);
  if (GTK_WIDGET(button) == d.cancelButton) {
    for (GtkWidget *entry : {d.energyEntry, d.hor_intensityEntry, d.ver_intensityEntry, d.sigma_xEntry, d.sigma_yEntry,
                             d.sigma_xpEntry, d.sigma_ypEntry})
      set_red(entry, false);
    if (kind == 0) {
      g_free(energy_disc);
      energy_disc = nullptr;
    } else {
      g_free(energy_cont);
      energy_cont = nullptr;
    }
  }
  // Runs energy_window_hide_cb before it returns, so the record must be settled by now.
  gtk_widget_hide(d.window);
}

void refused(GtkWidget *parent, const char *text) { qelvox_gui_error_dialog(parent, text); }

// Completes an add or edit once the window is hidden. A null record means Cancel and ends it at
// once. Otherwise a refused duplicate drops the record with a message, and an accepted record
// becomes an undo step, after which the table is rebuilt.
void energy_window_hide_cb(GtkWidget *window, gpointer) {
  const int kind = discOrCont;
  check_kind(kind);
  // The main window, set when the edit window was built. It is the parent for the message because
  // the edit window is already hidden.
  GtkWidget *parent = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(window)));
  qel_excitation *excitation = current_excitation();
  if (kind == 0) {
    if (energy_disc == nullptr) return;
    const double energy = energy_disc->energy;
    bool duplicate = false;
    if (addOrEdit == 0) {
      duplicate = discrete_energy_exists(excitation->discrete, excitation->n_discrete, energy);
    } else if (current_index < excitation->n_discrete) {
      const qel_energy_discrete &old = excitation->discrete[current_index];
      if (qel_cmp_struct_qel_energy_discrete(&old, energy_disc) != 0)
        duplicate = discrete_energy_exists(excitation->discrete, excitation->n_discrete, energy);
    }
    // The record is dropped before the message appears, and the excitation and the undo history
    // stay untouched. The user has to start again from the table.
    if (duplicate) {
      g_free(energy_disc);
      energy_disc = nullptr;
      refused(parent, addOrEdit == 0 ? "Could not add new energy line: the energy already exists in the list of lines."
                                     : "Could not modify energy line: the energy already exists in the list of lines.");
      return;
    }
    update_undo_buffer(addOrEdit == 0 ? DISCRETE_ENERGY_ADD : DISCRETE_ENERGY_EDIT, nullptr);
  } else {
    // The same steps as above, for a continuous interval.
    if (energy_cont == nullptr) return;
    const double energy = energy_cont->energy;
    bool duplicate = false;
    if (addOrEdit == 0) {
      duplicate = continuous_energy_exists(excitation->continuous, excitation->n_continuous, energy);
    } else if (current_index < excitation->n_continuous) {
      const qel_energy_continuous &old = excitation->continuous[current_index];
      if (qel_cmp_struct_qel_energy_continuous(&old, energy_cont) != 0)
        duplicate = continuous_energy_exists(excitation->continuous, excitation->n_continuous, energy);
    }
    if (duplicate) {
      g_free(energy_cont);
      energy_cont = nullptr;
      refused(parent, addOrEdit == 0
                          ? "Could not add new energy interval: the energy already exists in the list of intervals."
                          : "Could not modify energy interval: the energy already exists in the list of intervals.");
      return;
    }
    update_undo_buffer(addOrEdit == 0 ? CONTINUOUS_ENERGY_ADD : CONTINUOUS_ENERGY_EDIT, nullptr);
  }
  // Must follow update_undo_buffer, because the table is read back from the current input rather
  // than from the record.
  refill_table(kind);
  adjust_save_buttons();
}

// TRUE stops the toolkit from destroying the window on a close request. The window is built once
// and shown again for each add or edit, so it has to survive.
gboolean delete_layer_widget(GtkWidget *, GdkEvent *, gpointer) { return TRUE; }

// Adds a labelled entry to box and hands back the entry and its handler id through the pointers.
// The id is what block_handlers needs later. Returns the row so that the caller can hide it as a
// whole.
GtkWidget *window_row(GtkWidget *box, const char *label_text, GtkWidget **entry, gulong *handler, int kind,
                      GtkWidget **label_out = nullptr) {
  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  GtkWidget *label = gtk_label_new(label_text);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  *entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(*entry), TRUE);
  *handler = g_signal_connect(*entry, "changed", G_CALLBACK(energy_window_changed_cb), GINT_TO_POINTER(kind));
  gtk_box_pack_end(GTK_BOX(row), *entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, FALSE, 2);
  if (label_out) *label_out = label;
  return row;
}

// Builds the edit window of one kind but does not show it. The discrete one has two more rows, for
// the distribution type and its scale parameter.
void initialize_energy_widget(GtkWidget *main_window, int kind) {
  energyDialog &d = dialog_of(kind);
  const bool discrete = kind == 0;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), "Modify energy");
  gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(d.window), 420, 300);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(d.window), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(d.window), GTK_WINDOW(main_window));
  g_signal_connect(d.window, "delete-event", G_CALLBACK(delete_layer_widget), nullptr);

  GtkWidget *box = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  gtk_container_add(GTK_CONTAINER(d.window), box);
  window_row(box, "Energy (keV)", &d.energyEntry, &d.energyGulong, kind);
  window_row(box, discrete ? "Horizontally polarized intensity (ph/s)" : "Horizontally polarized intensity (ph/s/keV)",
             &d.hor_intensityEntry, &d.hor_intensityGulong, kind);
  window_row(box, discrete ? "Vertically polarized intensity (ph/s)" : "Vertically polarized intensity (ph/s/keV)",
             &d.ver_intensityEntry, &d.ver_intensityGulong, kind);
  window_row(box, "Source size x (cm)", &d.sigma_xEntry, &d.sigma_xGulong, kind);
  window_row(box, "Source size y (cm)", &d.sigma_yEntry, &d.sigma_yGulong, kind);
  window_row(box, "Source divergence x (rad)", &d.sigma_xpEntry, &d.sigma_xpGulong, kind);
  window_row(box, "Source divergence y (rad)", &d.sigma_ypEntry, &d.sigma_ypGulong, kind);
  if (discrete) {
    GtkWidget *row = gtk_hbox_new(FALSE, 2);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Energy distribution type"), FALSE, FALSE, 0);
    d.distribution_typeCombo = gtk_combo_box_text_new();
    for (const char *name : {"Monochromatic", "Gaussian", "Lorentzian"})
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(d.distribution_typeCombo), name);
    // Set before the handler is connected: the handler uses the scale parameter entry, which is
    // created only further down.
    gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), 0);
    d.distribution_typeGulong =
        g_signal_connect(d.distribution_typeCombo, "changed", G_CALLBACK(distribution_type_changed_cb), nullptr);
    gtk_box_pack_end(GTK_BOX(row), d.distribution_typeCombo, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, TRUE, FALSE, 2);
    d.scale_parameterBox = window_row(box, "Scale parameter (keV)", &d.scale_parameterEntry, &d.scale_parameterGulong,
                                      kind, &d.scale_parameterLabel);
    // Keeps the row hidden when the whole window is shown; show_scale_row decides about it. It has
    // to be set before the show-all at the end of this function.
    gtk_widget_set_no_show_all(d.scale_parameterBox, TRUE);
  }
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  GtkWidget *buttons = gtk_hbox_new(TRUE, 2);
  d.okButton = gtk_button_new_from_stock(GTK_STOCK_OK);
  d.cancelButton = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
  gtk_box_pack_start(GTK_BOX(buttons), d.okButton, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(buttons), d.cancelButton, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 2);
  gtk_widget_set_can_default(d.okButton, TRUE);
  // Together with the entries' activates-default setting this makes Enter press OK, as long as OK
  // is enabled.
  gtk_window_set_default(GTK_WINDOW(d.window), d.okButton);
  g_signal_connect(d.okButton, "clicked", G_CALLBACK(energy_ok_cancel_button_clicked_cb), GINT_TO_POINTER(kind));
  g_signal_connect(d.cancelButton, "clicked", G_CALLBACK(energy_ok_cancel_button_clicked_cb), GINT_TO_POINTER(kind));
  g_signal_connect(d.window, "show", G_CALLBACK(energy_window_show_cb), GINT_TO_POINTER(kind));
  g_signal_connect(d.window, "hide", G_CALLBACK(energy_window_hide_cb), nullptr);
  // Shows the contents only. Showing the window itself would run its show handler, and that is
  // left to show_edit_window.
  gtk_widget_show_all(box);
}

// Builds one table with its store, view and buttons and fills it from array, which must hold count
// elements of the type that belongs to kind.
GtkWidget *initialize_single_energies(void *array, int count, int kind, GtkWidget *main_window) {
  const bool discrete = kind == 0;
  energiesWidget *table_widget = discrete ? &disc_instance : &cont_instance;
  (discrete ? discWidget : contWidget) = table_widget;
  EnergyTable &table = tables[kind];
  table.data = kind_and_window{kind, main_window};

  GType types[NCOLUMNS_ENERGIES];
  // All columns hold doubles apart from the distribution type, which is an integer.
  for (GType &type : types) type = G_TYPE_DOUBLE;
  types[DISTRIBUTION_TYPE_COLUMN] = G_TYPE_INT;
  // The continuous store takes just the first 7 types, so the columns it uses must be numbered 0
  // to 6, with the distribution type and scale parameter after them.
  table_widget->store = gtk_list_store_newv(discrete ? NCOLUMNS_ENERGIES : 7, types);
  if (discrete)
    qelvox_gui_fill_discrete_store(table_widget->store, static_cast<qel_energy_discrete *>(array), count);
  else
    qelvox_gui_fill_continuous_store(table_widget->store, static_cast<qel_energy_continuous *>(array), count);

  table.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(table_widget->store));
  // The view holds the store from here on; the table keeps its pointer.
  g_object_unref(table_widget->store);
  GtkWidget *view = table.view;
  add_column(view, "Energy (keV)", qelvox_gui_print_double_cell, ENERGY_COLUMN);
  add_column(view, discrete ? "Horizontal intensity (ph/s)" : "Horizontal intensity (ph/s/keV)",
             qelvox_gui_print_double_cell, HOR_INTENSITY_COLUMN);
  add_column(view, discrete ? "Vertical intensity (ph/s)" : "Vertical intensity (ph/s/keV)",
             qelvox_gui_print_double_cell, VER_INTENSITY_COLUMN);
  add_column(view, "Sigma x (cm)", qelvox_gui_print_double_cell, SIGMA_X_COLUMN);
  add_column(view, "Sigma y (cm)", qelvox_gui_print_double_cell, SIGMA_Y_COLUMN);
  add_column(view, "Sigma xp (rad)", qelvox_gui_print_double_cell, SIGMA_XP_COLUMN);
  add_column(view, "Sigma yp (rad)", qelvox_gui_print_double_cell, SIGMA_YP_COLUMN);
  if (discrete) {
    add_column(view, "Distribution type", energy_print_distribution_type, DISTRIBUTION_TYPE_COLUMN);
    add_column(view, "Scale parameter (keV)", energy_print_scale_parameter, SCALE_PARAMETER_COLUMN);
  }
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  const gpointer kind_data = GINT_TO_POINTER(kind);
  g_signal_connect(selection, "changed", G_CALLBACK(energy_selection_changed_cb), kind_data);
  g_signal_connect(view, "row-activated", G_CALLBACK(energy_row_activated_cb), kind_data);
  g_signal_connect(view, "key-press-event", G_CALLBACK(energy_backspace_key_clicked), kind_data);
  g_signal_connect(view, "button-press-event", G_CALLBACK(energy_right_click_cb), kind_data);
  g_signal_connect(view, "popup-menu", G_CALLBACK(energy_popup_menu_cb), kind_data);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, -1, 230);
  gtk_container_add(GTK_CONTAINER(scrolled), view);

  energyButtons &b = table.buttons;
  b.addButton = stock_button(GTK_STOCK_ADD, nullptr, G_CALLBACK(energy_add_button_clicked_cb), kind_data);
  b.editButton = stock_button(GTK_STOCK_EDIT, nullptr, G_CALLBACK(energy_edit_button_clicked_cb), kind_data);
  b.deleteButton = stock_button(GTK_STOCK_REMOVE, nullptr, G_CALLBACK(energy_delete_button_clicked_cb), kind_data);
  b.importButton = stock_button(GTK_STOCK_OPEN, "Import", G_CALLBACK(import_button_clicked_cb), &table.data);
  b.clearButton = stock_button(GTK_STOCK_CLEAR, nullptr, G_CALLBACK(clear_button_clicked_cb), &table.data);
  b.scaleButton = stock_button(GTK_STOCK_REFRESH, "Scale", G_CALLBACK(scale_button_clicked_cb), &table.data);
  // Nothing is selected at the start, and the selection handler runs only on a change.
  for (GtkWidget *button : {b.editButton, b.deleteButton, b.scaleButton}) gtk_widget_set_sensitive(button, FALSE);
  // The store was filled before the signals below are connected, so the button's first state has
  // to be set by hand.
  update_clear_button(kind);
  g_signal_connect(table_widget->store, "row-inserted", G_CALLBACK(row_inserted_cb), kind_data);
  g_signal_connect(table_widget->store, "row-deleted", G_CALLBACK(row_deleted_cb), kind_data);

  GtkWidget *first = gtk_vbutton_box_new();
  gtk_button_box_set_layout(GTK_BUTTON_BOX(first), GTK_BUTTONBOX_START);
  GtkWidget *second = gtk_vbutton_box_new();
  gtk_button_box_set_layout(GTK_BUTTON_BOX(second), GTK_BUTTONBOX_START);
  for (GtkWidget *button : {b.addButton, b.editButton, b.deleteButton})
    gtk_box_pack_start(GTK_BOX(first), button, FALSE, FALSE, 3);
  for (GtkWidget *button : {b.importButton, b.clearButton, b.scaleButton})
    gtk_box_pack_start(GTK_BOX(second), button, FALSE, FALSE, 3);

  table_widget->widget = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(table_widget->widget), scrolled, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(table_widget->widget), first, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(table_widget->widget), second, FALSE, FALSE, 3);
  return table_widget->widget;
}

}  // namespace

// Null until initialize_single_energies has run for the kind.
energiesWidget *discWidget = nullptr;
energiesWidget *contWidget = nullptr;

// Replaces the rows with one for each array element, in the same order. That order is what lets a
// row number serve as an array index elsewhere. With n_lines 0 the table ends up empty.
void qelvox_gui_fill_discrete_store(GtkListStore *store, const qel_energy_discrete *lines, int n_lines) {
  gtk_list_store_clear(store);
  for (int i = 0; i < n_lines; i++) {
    const qel_energy_discrete &l = lines[i];
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    // The values go through a variable argument list without conversion, so each must have exactly
    // the type of its column, and -1 has to end the list.
    gtk_list_store_set(store, &iter, ENERGY_COLUMN, l.energy, HOR_INTENSITY_COLUMN, l.horizontal_intensity,
                       VER_INTENSITY_COLUMN, l.vertical_intensity, SIGMA_X_COLUMN, l.sigma_x, SIGMA_XP_COLUMN,
                       l.sigma_xp, SIGMA_Y_COLUMN, l.sigma_y, SIGMA_YP_COLUMN, l.sigma_yp, DISTRIBUTION_TYPE_COLUMN,
                       l.distribution_type, SCALE_PARAMETER_COLUMN, l.scale_parameter, -1);
  }
}

// The counterpart for continuous intervals. It must not set the distribution type or scale
// parameter, as that store has no such columns.
void qelvox_gui_fill_continuous_store(GtkListStore *store, const qel_energy_continuous *points, int n_points) {
  gtk_list_store_clear(store);
  for (int i = 0; i < n_points; i++) {
    const qel_energy_continuous &p = points[i];
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, ENERGY_COLUMN, p.energy, HOR_INTENSITY_COLUMN, p.horizontal_intensity,
                       VER_INTENSITY_COLUMN, p.vertical_intensity, SIGMA_X_COLUMN, p.sigma_x, SIGMA_XP_COLUMN,
                       p.sigma_xp, SIGMA_Y_COLUMN, p.sigma_y, SIGMA_YP_COLUMN, p.sigma_yp, -1);
  }
}

void qelvox_gui_fill_energy_tables(qel_excitation *excitation) {
  // Before both tables exist there is nothing to fill; initialize_energies fills them from the
  // excitation it is given.
  if (discWidget == nullptr || contWidget == nullptr) return;
  qelvox_gui_fill_discrete_store(discWidget->store, excitation->discrete, excitation->n_discrete);
  qelvox_gui_fill_continuous_store(contWidget->store, excitation->continuous, excitation->n_continuous);
}

// Builds both edit windows first and then the page with the two tables, whose buttons open those
// windows. The caller gets the page's box and has to place it. Since the widgets are kept in
// static variables, a second call would replace the pointers to the first set.
GtkWidget *initialize_energies(qel_excitation *excitation, GtkWidget *main_window) {
  initialize_energy_widget(main_window, 0);
  initialize_energy_widget(main_window, 1);
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Discrete energies"), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box),
                     initialize_single_energies(excitation->discrete, excitation->n_discrete, 0, main_window), TRUE,
                     TRUE, 2);
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Continuous energies"), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box),
                     initialize_single_energies(excitation->continuous, excitation->n_continuous, 1, main_window), TRUE,
                     TRUE, 2);
  return box;
}

// Any kind other than 0 gives the continuous table. The pointers are copied by position, so the
// order here must follow the members of EnergyTableWidgets; they are null before the table is
// built.
EnergyTableWidgets qelvox_gui_energy_table(int kind) {
  const EnergyTable &t = tables[kind == 0 ? 0 : 1];
  const energyButtons &b = t.buttons;
  return {t.view, b.addButton, b.editButton, b.deleteButton, b.importButton, b.clearButton, b.scaleButton};
}

// For the continuous window the last four pointers, from the distribution combo box on, are null,
// so a caller must test them before use.
EnergyDialogWidgets qelvox_gui_energy_dialog(int kind) {
  const energyDialog &d = kind == 0 ? energyDialog_disc : energyDialog_cont;
  return {d.window,
          d.okButton,
          d.cancelButton,
          d.energyEntry,
          d.hor_intensityEntry,
          d.ver_intensityEntry,
          d.sigma_xEntry,
          d.sigma_yEntry,
          d.sigma_xpEntry,
          d.sigma_ypEntry,
          d.distribution_typeCombo,
          d.scale_parameterEntry,
          d.scale_parameterLabel,
          d.scale_parameterBox};
}
