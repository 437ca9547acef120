/*
 * Modal editor for one qel_layer, reached through the address of a slot that may hold null. The
 * widgets are built once and filled from the slot each time the window is shown. Edits go straight
 * into the layer in the slot: elements, normalising and catalogue loads at once, density and
 * thickness as soon as the validity rule holds. OK therefore only hides the window, while Cancel
 * frees the layer and leaves the slot null. The element list mirrors the layer, and its row
 * numbers serve as indices into Z and weight, so the two must change together.
 */
#include "qelvox-gui-layer-editor.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/layer_catalogue.h"
#include "model/layer_mixing.h"
#include "qel_aux.h"
#include "qel_main.h"
#include "qel_pht.h"
#include "qelvox-gui-dialogs.h"

namespace {

using qelvox_gui::exact_number_text;
using qelvox_gui::g_number_text;
using qelvox_gui::parse_positive_number;

// The first member is the pixel value, which is not used for the choice of colour. The other three
// are red, green and blue on a scale up to 65535.
const GdkColor red = {0, 65535, 1000, 1000};

// A null colour undoes the change and brings back the background of the theme.
void set_red(GtkWidget *entry, bool on) { gtk_widget_modify_base(entry, GTK_STATE_NORMAL, on ? &red : nullptr); }

// What the handlers of the element list share: the list, its selection, the slot and the compound
// sub-dialog.
struct add_data {
  GtkListStore *store;
  // The address of the slot, not of the layer. Adding a compound or loading from the catalogue
  // swaps the layer, and a pointer to the old one would dangle.
  qel_layer **layer;
  compoundWidget *cw;
  GtkWidget *sumEntry;
  GtkWidget *tree;
  GtkTreeSelection *select;
};

// qel_free_layer releases the contents and g_free the struct, so a layer put into a slot must come
// from a matching allocation. The slot is then set to null, which the other handlers read as "no
// layer".
void free_slot_layer(qel_layer **slot) {
  if (*slot == nullptr) return;
  qel_free_layer(*slot);
  g_free(*slot);
  *slot = nullptr;
}

// Takes ownership of the replacement, which must not share memory with the old layer, since that
// is freed first. A replacement computed from the old layer is still fine as an argument, because
// arguments are evaluated before the call.
void replace_slot_layer(qel_layer **slot, qel_layer *replacement) {
  free_slot_layer(slot);
  *slot = replacement;
}

// The label is more than display: sum_is_valid reads its text back. Call this after a change to
// the weights, before the validity rule runs.
void show_sum(layerWidget *lw) {
  gtk_label_set_markup(GTK_LABEL(lw->sumEntry), qelvox_gui::weight_sum_markup(*lw->my_layer).c_str());
}

// Rebuilds the list from the layer, so that row i shows element i again. With no layer the list
// ends up empty.
void refill_elements(layerWidget *lw) {
  gtk_list_store_clear(lw->store);
  const qel_layer *slot = *lw->my_layer;
  if (slot == nullptr) return;
  for (int i = 0; i < slot->n_elements; i++) {
    char *symbol = pht::AtomicNumberToSymbol(slot->Z[i]);
    GtkTreeIter iter;
    gtk_list_store_append(lw->store, &iter);
    // The layer holds fractions and the list percentages, so a weight of 0.25 appears as 25. An
    // unknown atomic number shows "?" and keeps its row, so that the row numbers still match.
    gtk_list_store_set(lw->store, &iter, SYMBOL_COLUMN, symbol ? symbol : "?", WEIGHT_COLUMN, slot->weight[i] * 100.0,
                       -1);
    // The symbol belongs to the caller and the list store keeps its own copy, so it can be freed
    // here.
    if (symbol) pht::phtFree(symbol);
  }
}

// Accepting a layer and storing it in the catalogue need the same valid layer, so both buttons are
// switched together.
void set_layer_buttons(layerWidget *lw, gboolean on) {
  gtk_widget_set_sensitive(lw->okButton, on);
  gtk_widget_set_sensitive(lw->addToCatalogButton, on);
}

void window_show_cb(GtkWidget *, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  // Without the blocks, setting the density would run the validity rule while the thickness entry
  // still shows the previous layer. That old thickness would be written into the new layer.
  g_signal_handler_block(lw->densityEntry, lw->densityG);
  g_signal_handler_block(lw->thicknessEntry, lw->thicknessG);
  const qel_layer *slot = *lw->my_layer;
  if (slot != nullptr) {
    // Texts that read back as exactly the layer's values: a validity check
    // writes the entries into the layer, which must not round them.
    gtk_entry_set_text(GTK_ENTRY(lw->densityEntry), exact_number_text(slot->density).c_str());
    gtk_entry_set_text(GTK_ENTRY(lw->thicknessEntry), exact_number_text(slot->thickness).c_str());
    // A layer that is already in the slot can be accepted unchanged; the validity rule is not run
    // for it.
    set_layer_buttons(lw, TRUE);
  } else {
    gtk_entry_set_text(GTK_ENTRY(lw->densityEntry), "");
    gtk_entry_set_text(GTK_ENTRY(lw->thicknessEntry), "");
    // With no layer there is nothing to accept until a compound has been added and both numbers
    // are valid.
    set_layer_buttons(lw, FALSE);
  }
  refill_elements(lw);
  show_sum(lw);
  // The window is reused, so an entry may still be red from the last time it was open.
  set_red(lw->densityEntry, false);
  set_red(lw->thicknessEntry, false);
  g_signal_handler_unblock(lw->densityEntry, lw->densityG);
  g_signal_handler_unblock(lw->thicknessEntry, lw->thicknessG);
  gtk_widget_grab_default(lw->okButton);
}

// Reads the number from the label, whose text GTK returns without the markup. Text that does not
// read as a positive number makes the sum invalid.
bool sum_is_valid(layerWidget *lw) {
  double sum = 0;
  return parse_positive_number(gtk_label_get_text(GTK_LABEL(lw->sumEntry)), sum);
}

// Run on every change of density or thickness, and when the compound
// sub-dialog hides (widget is then the dialog).
void density_thickness_changed_cb(GtkWidget *widget, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  double density = 0, thickness = 0;
  // Both entries are read on each run, because density and thickness are written together or not
  // at all.
  const bool density_valid = parse_positive_number(gtk_entry_get_text(GTK_ENTRY(lw->densityEntry)), density);
  const bool thickness_valid = parse_positive_number(gtk_entry_get_text(GTK_ENTRY(lw->thicknessEntry)), thickness);
  // Only the entry being edited is coloured, so an untouched empty one does not turn red. When the
  // sub-dialog hides, widget matches neither and this part is passed over.
  if (widget == lw->densityEntry || widget == lw->thicknessEntry) {
    const bool valid = widget == lw->densityEntry ? density_valid : thickness_valid;
    if (!valid) {
      set_red(widget, true);
      set_layer_buttons(lw, FALSE);
      // The layer keeps its last valid density and thickness while the text is invalid.
      return;
    }
    set_red(widget, false);
  }
  // In a new layer with one compound, typing density 2.5 while the thickness is empty writes
  // nothing. Typing thickness 0.1 next makes all conditions true, so both values are stored and OK
  // becomes available.
  if (density_valid && thickness_valid && sum_is_valid(lw) && *lw->my_layer != nullptr) {
    set_layer_buttons(lw, TRUE);
    (*lw->my_layer)->density = density;
    (*lw->my_layer)->thickness = thickness;
  }
}

// TRUE stops GTK's default handling, which would destroy the window. The editor is left through OK
// or Cancel, and its widgets stay usable for the next time.
gboolean refuse_close(GtkWidget *, GdkEvent *, gpointer) { return TRUE; }

// Serves both buttons. OK has nothing to store because the edits are already in the layer. On
// Cancel the slot is emptied before the window hides, so a handler of the hide signal already
// finds null.
void ok_cancel_button_clicked_cb(GtkButton *button, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  if (GTK_WIDGET(button) == lw->cancelButton) free_slot_layer(lw->my_layer);
  gtk_widget_hide(lw->window);
}

// Elements.

void element_selection_changed_cb(GtkTreeSelection *select, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  const int selected = gtk_tree_selection_count_selected_rows(select);
  // Editing works on exactly one row, while removing accepts several.
  gtk_widget_set_sensitive(lw->editButton, selected == 1);
  gtk_widget_set_sensitive(lw->removeButton, selected >= 1);
}

// Prepares the shared sub-dialog for a new compound. It must undo what edit_row may have left
// behind: the texts, the locked formula and the mode.
void add_button_clicked_cb(GtkButton *, gpointer data) {
  compoundWidget *cw = static_cast<add_data *>(data)->cw;
  gtk_entry_set_text(GTK_ENTRY(cw->compoundEntry), "");
  gtk_entry_set_text(GTK_ENTRY(cw->weightEntry), "");
  gtk_editable_set_editable(GTK_EDITABLE(cw->compoundEntry), TRUE);
  gtk_widget_set_sensitive(cw->okButton, FALSE);
  // commit_compound looks at this mode to choose between adding a compound and changing one
  // weight.
  cw->kind = CW_ADD;
  gtk_widget_show_all(cw->dialog);
}

// Opens the sub-dialog for an existing element. Only its weight can be changed, so the symbol is
// shown in a locked entry.
void edit_row(add_data *ad, GtkTreePath *path) {
  compoundWidget *cw = ad->cw;
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(ad->store), &iter, path)) return;
  gchar *symbol = nullptr;
  double weight = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(ad->store), &iter, SYMBOL_COLUMN, &symbol, WEIGHT_COLUMN, &weight, -1);
  gtk_entry_set_text(GTK_ENTRY(cw->compoundEntry), symbol);
  // gtk_tree_model_get returns a copy of the string, which must be freed here.
  g_free(symbol);
  gtk_editable_set_editable(GTK_EDITABLE(cw->compoundEntry), FALSE);
  gtk_entry_set_text(GTK_ENTRY(cw->weightEntry), g_number_text(weight).c_str());
  // Must come after the two texts are set, because their change handler sets the same button.
  gtk_widget_set_sensitive(cw->okButton, TRUE);
  cw->kind = CW_EDIT;
  // The list is flat, so the first index of the path is the row and with it the element's index in
  // the layer. commit_compound checks it against the layer again.
  cw->index = gtk_tree_path_get_indices(path)[0];
  gtk_widget_show_all(cw->dialog);
}

void edit_button_clicked_cb(GtkButton *, gpointer data) {
  auto *ad = static_cast<add_data *>(data);
  GList *rows = gtk_tree_selection_get_selected_rows(ad->select, nullptr);
  // The Edit button is only sensitive with one selected row, so the first row of the list is the
  // selected one.
  if (rows != nullptr) edit_row(ad, static_cast<GtkTreePath *>(rows->data));
  // The caller owns both the list and the paths in it, so both are freed.
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

// Activating a row, for instance with a double click, leads to the same dialog as the Edit button.
void element_row_activated_cb(GtkTreeView *, GtkTreePath *path, GtkTreeViewColumn *, gpointer data) {
  edit_row(static_cast<add_data *>(data), path);
}

// Removes the selected elements from the list and the layer in step. The remaining weights are not
// rescaled, so the sum drops until the user normalises.
void remove_button_clicked_cb(GtkButton *, gpointer data) {
  auto *ad = static_cast<add_data *>(data);
  layerWidget *lw = ad->cw->lw;
  qel_layer *slot = *ad->layer;
  GList *rows = gtk_tree_selection_get_selected_rows(ad->select, nullptr);
  // The paths are turned into plain row numbers first, so that they can be sorted and the GTK list
  // freed before any row goes.
  std::vector<int> selected;
  for (GList *row = rows; row; row = row->next)
    selected.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath *>(row->data))[0]);
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  if (slot == nullptr || selected.empty()) return;
  // From the last selected row to the first, so that the indices hold.
  std::sort(selected.rbegin(), selected.rend());
  // With elements A, B, C, D and rows 0 and 2 selected, row 2 goes first and leaves A, B, D, then
  // row 0 leaves B, D. In ascending order, index 2 would hit D after A is gone, and C would
  // survive.
  for (int index : selected) {
    GtkTreeIter iter;
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(ad->store), &iter, nullptr, index))
      gtk_list_store_remove(ad->store, &iter);
    // Moves the later elements down by one. Z and weight must shift together, since an element is
    // the pair at one index.
    for (int i = index; i < slot->n_elements - 1; i++) {
      slot->Z[i] = slot->Z[i + 1];
      slot->weight[i] = slot->weight[i + 1];
    }
    slot->n_elements--;
  }
  // An emptied layer stays in the slot with null arrays and keeps its density and thickness.
  // commit_compound treats it like an empty slot.
  if (slot->n_elements == 0) {
    g_free(slot->Z);
    g_free(slot->weight);
    slot->Z = nullptr;
    slot->weight = nullptr;
  } else {
    slot->Z = static_cast<int *>(g_realloc(slot->Z, sizeof(int) * slot->n_elements));
    slot->weight = static_cast<double *>(g_realloc(slot->weight, sizeof(double) * slot->n_elements));
  }
  show_sum(lw);
  // A layer without elements can't be accepted. If some remain, the buttons keep their state.
  if (slot->n_elements == 0) set_layer_buttons(lw, FALSE);
}

// Connected to the list only, so Backspace still deletes characters in the entries. Returning TRUE
// keeps the tree view from handling the key as well.
gboolean backspace_key_clicked(GtkWidget *, GdkEventKey *event, gpointer data) {
  if (event->keyval != GDK_KEY_BackSpace) return FALSE;
  remove_button_clicked_cb(nullptr, data);
  return TRUE;
}

void normalize_button_clicked_cb(GtkButton *, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  qel_layer *slot = *lw->my_layer;
  // Without elements there is no sum to divide by, so the button has no effect.
  if (slot == nullptr || slot->n_elements < 1) return;
  qelvox_gui::normalize_layer(*slot);
  refill_elements(lw);
  // The label gets a fixed text instead of a newly added sum, which could be off by rounding.
  gtk_label_set_markup(GTK_LABEL(lw->sumEntry), qelvox_gui::normalized_sum_markup);
}

// The compound sub-dialog.

void compound_changed(GtkEditable *editable, gpointer data) {
  auto *cw = static_cast<compoundWidget *>(data);
  const char *formula = gtk_entry_get_text(GTK_ENTRY(cw->compoundEntry));
  double weight = 0;
  // Both texts are checked on each change, but for different ends: the changed entry alone is
  // coloured, while OK needs both to be valid. Typing a formula thus does not mark the still empty
  // weight red.
  const bool weight_valid = parse_positive_number(gtk_entry_get_text(GTK_ENTRY(cw->weightEntry)), weight);
  const bool formula_valid = qelvox_gui::formula_is_valid(formula);
  GtkWidget *changed = GTK_WIDGET(editable);
  const bool valid = changed == cw->compoundEntry ? formula_valid : weight_valid;
  set_red(changed, !valid);
  gtk_widget_set_sensitive(cw->okButton, formula_valid && weight_valid);
}

// Filling the entries before the dialog opens runs compound_changed, which turns an emptied entry
// red. That colour is cleared here, so the dialog opens with neutral entries.
void dialog_show_cb(GtkWidget *, gpointer data) {
  auto *cw = static_cast<compoundWidget *>(data);
  set_red(cw->compoundEntry, false);
  set_red(cw->weightEntry, false);
  gtk_dialog_set_default_response(GTK_DIALOG(cw->dialog), GTK_RESPONSE_ACCEPT);
}

// Writes the dialog's values into the layer. The caller must refresh the list and the sum
// afterwards.
void commit_compound(compoundWidget *cw) {
  layerWidget *lw = cw->lw;
  qel_layer **slot = lw->my_layer;
  const char *formula = gtk_entry_get_text(GTK_ENTRY(cw->compoundEntry));
  double weight = 0;
  parse_positive_number(gtk_entry_get_text(GTK_ENTRY(cw->weightEntry)), weight);
  // The entry holds a percentage and the layer a fraction, so 30 is stored as 0.3. The other
  // weights stay as they are, and the index is checked so that a missing element is left alone.
  if (cw->kind == CW_EDIT) {
    if (*slot != nullptr && cw->index >= 0 && cw->index < (*slot)->n_elements)
      (*slot)->weight[cw->index] = weight / 100.0;
    return;
  }
  // When adding, OK is only sensitive for a valid formula. Getting here with another one is an
  // internal error, and the program ends.
  if (!qelvox_gui::formula_is_valid(formula)) {
    std::fprintf(stderr, "compoundParser error in dialog_buttons_clicked_cb\n");
    std::exit(1);
  }
  if (*slot != nullptr && (*slot)->n_elements < 0) {
    std::fprintf(stderr, "error in dialog_buttons_clicked_cb\n");
    std::exit(1);
  }
  // The first compound creates the layer, and later ones are mixed into it. Either way the slot
  // gets a new layer; the density and thickness entries are applied to it when the dialog hides.
  if (*slot == nullptr || (*slot)->n_elements == 0)
    replace_slot_layer(slot, qelvox_gui::layer_from_formula(formula, weight));
  else
    replace_slot_layer(slot, qelvox_gui::mix_formula_into_layer(*slot, formula, weight));
}

void dialog_buttons_clicked_cb(GtkDialog *dialog, gint response, gpointer data) {
  auto *cw = static_cast<compoundWidget *>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    // List and sum must be up to date before the dialog hides. Hiding runs
    // density_thickness_changed_cb, which reads the sum label to decide whether the layer can be
    // accepted.
    commit_compound(cw);
    refill_elements(cw->lw);
    show_sum(cw->lw);
  }
  // The dialog is hidden, not destroyed, because the same one serves later additions and edits.
  // Any response other than accept ends here with the layer unchanged.
  gtk_widget_hide(GTK_WIDGET(dialog));
}

// Load from catalog.

struct CatalogueChoice {
  GtkWidget *nist_radio;
  GtkWidget *user_radio;
};

// Picking an entry in a list also selects the radio button beside it, so the choice can't come
// from the list that was not touched last.
void predef_combo_changed_cb(GtkComboBox *, gpointer radio) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
}

GtkWidget *choice_list(const std::vector<std::string> &names) {
  GtkWidget *combo = gtk_combo_box_text_new();
  for (const std::string &name : names) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), name.c_str());
  // Preselects the first name. This happens before the change handler is connected, so it does not
  // move the radio buttons.
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
  return combo;
}

// Copies the names, because the caller must free both the strings and the array, with the
// library's own function. A null list gives no names.
std::vector<std::string> nist_names() {
  int n = 0;
  char **list = pht::GetCompoundDataNISTList(&n);
  std::vector<std::string> names;
  for (int i = 0; list && i < n; i++) {
    names.emplace_back(list[i]);
    pht::phtFree(list[i]);
  }
  if (list) pht::phtFree(list);
  return names;
}

std::vector<std::string> user_names() {
  std::vector<std::string> names;
  char **list = qelvox_gui_get_user_defined_layer_names();
  // This list has no count and ends with a null pointer. g_strfreev frees strings and array
  // together and accepts null.
  for (int i = 0; list && list[i]; i++) names.emplace_back(list[i]);
  g_strfreev(list);
  return names;
}

// The NIST compound, normalised, with the thickness to keep.
qel_layer *nist_layer(const std::string &name, double thickness) {
  // The name comes from the library's own list, so a failed lookup is treated as an internal error
  // and ends the program.
  compoundDataNIST *compound = pht::GetCompoundDataNISTByName(name.c_str());
  if (compound == nullptr) {
    std::fprintf(stderr, "Fatal error in GetCompoundDataNISTListByIndex\n");
    std::exit(1);
  }
  // Scales the fractions in place so that they add up to 1. Fractions of 0.5 and 0.3 add up to 0.8
  // and become 0.625 and 0.375.
  const double sum = qel_sum_double(compound->massFractions, compound->nElements);
  qel_scale_double(compound->massFractions, compound->nElements, 1.0 / sum);
  qel_layer *made = compoundDataNIST2qel_layer(compound);
  made->thickness = thickness;
  pht::FreeCompoundDataNIST(compound);
  return made;
}

// The layer in the slot takes precedence over the text. Without a layer the text counts only if OK
// is available, and otherwise the result is 0. Must be called before the slot is replaced.
double thickness_to_keep(layerWidget *lw) {
  if (*lw->my_layer != nullptr) return (*lw->my_layer)->thickness;
  double thickness = 0;
  if (gtk_widget_get_sensitive(lw->okButton) &&
      parse_positive_number(gtk_entry_get_text(GTK_ENTRY(lw->thicknessEntry)), thickness))
    return thickness;
  return 0;
}

void predef_button_clicked_cb(GtkButton *, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Select a layer composition", GTK_WINDOW(lw->window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 2);
  gtk_container_set_border_width(GTK_CONTAINER(content), 15);

  const std::vector<std::string> nist = nist_names();
  std::vector<std::string> user = user_names();
  const bool user_empty = user.empty();
  // Gives the list something to show when the user has no layers. Its radio button and list are
  // disabled below, so this text can't be chosen as a layer name.
  if (user_empty) user.emplace_back("(Empty)");
  GtkWidget *nist_radio = gtk_radio_button_new_with_label(nullptr, "NIST compositions");
  GtkWidget *nist_combo = choice_list(nist);
  GtkWidget *user_radio =
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(nist_radio), "User-defined compositions");
  GtkWidget *user_combo = choice_list(user);
  g_signal_connect(nist_combo, "changed", G_CALLBACK(predef_combo_changed_cb), nist_radio);
  g_signal_connect(user_combo, "changed", G_CALLBACK(predef_combo_changed_cb), user_radio);
  gtk_box_pack_start(GTK_BOX(content), nist_radio, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(content), nist_combo, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(content), gtk_hseparator_new(), FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(content), user_radio, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(content), user_combo, FALSE, FALSE, 2);
  if (user_empty) {
    gtk_widget_set_sensitive(user_radio, FALSE);
    gtk_widget_set_sensitive(user_combo, FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(nist_radio), TRUE);
  } else {
    // The user's own layers are offered first if there are any.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(user_radio), TRUE);
  }
  gtk_widget_show_all(content);

  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The widgets are read while the dialog still exists; it is destroyed only at the end.
    const bool from_nist = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(nist_radio));
    gchar *chosen = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(from_nist ? nist_combo : user_combo));
    // The text is null if the list has no active entry. The slot then keeps its layer.
    if (chosen != nullptr) {
      if (from_nist) {
        // Built completely before the old layer is freed, because thickness_to_keep reads that old
        // layer.
        qel_layer *loaded = nist_layer(chosen, thickness_to_keep(lw));
        replace_slot_layer(lw->my_layer, loaded);
      } else {
        qel_layer *loaded = qelvox_gui_get_user_defined_layer(chosen);
        if (loaded == nullptr) {
          std::fprintf(stderr, "Fatal error in qelvox_gui_get_user_defined_layer\n");
          std::exit(1);
        }
        replace_slot_layer(lw->my_layer, loaded);
      }
      g_free(chosen);
      // The validity rule reads the sum label, so list and sum are refreshed before the entries
      // change.
      refill_elements(lw);
      show_sum(lw);
      // These changes run the validity rule.
      gtk_entry_set_text(GTK_ENTRY(lw->densityEntry), exact_number_text((*lw->my_layer)->density).c_str());
      if (!from_nist)
        gtk_entry_set_text(GTK_ENTRY(lw->thicknessEntry), exact_number_text((*lw->my_layer)->thickness).c_str());
    }
  }
  gtk_widget_destroy(dialog);
}

// Add to catalog.

void name_entry_changed_cb(GtkEditable *entry, gpointer ok_button) {
  // g_strstrip works in place, so it needs a copy of the entry's text. A name of blanks only
  // becomes empty and keeps OK disabled.
  gchar *name = g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(entry))));
  gtk_widget_set_sensitive(GTK_WIDGET(ok_button), name[0] != '\0');
  g_free(name);
}

// The text goes through "%s" because it can contain a layer name, in which a percent sign must not
// be read as a format. Returns only when the user has closed the dialog.
void message(GtkWidget *parent, GtkMessageType type, const std::string &text) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void add_to_catalog_button_clicked_cb(GtkButton *, gpointer data) {
  auto *lw = static_cast<layerWidget *>(data);
  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Add current layer to the catalog", GTK_WINDOW(lw->window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, -1);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 2);
  gtk_container_set_border_width(GTK_CONTAINER(content), 15);
  gtk_box_pack_start(GTK_BOX(content), gtk_label_new("Choose a name for the layer"), FALSE, FALSE, 2);
  GtkWidget *entry = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 2);
  GtkWidget *ok = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The entry starts empty, so OK starts disabled; the change handler enables it with the first
  // character that is not blank.
  gtk_widget_set_sensitive(ok, FALSE);
  g_signal_connect(entry, "changed", G_CALLBACK(name_entry_changed_cb), ok);
  gtk_widget_show_all(content);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT && *lw->my_layer != nullptr) {
    // Copied before the dialog is destroyed, because the text belongs to the entry.
    gchar *name = g_strstrip(g_strdup(gtk_entry_get_text(GTK_ENTRY(entry))));
    gtk_widget_destroy(dialog);
    // Marks the dialog as gone, so that the last line of the function does not destroy it again.
    dialog = nullptr;
    // Only a result of 1 counts as success; any other value is reported as a failure.
    if (qelvox_gui_add_user_defined_layer(*lw->my_layer, name) == 1)
      message(lw->window, GTK_MESSAGE_INFO, std::string("Layer ") + name + " has been added to the catalog");
    else
      message(lw->window, GTK_MESSAGE_ERROR,
              std::string("Could not add layer ") + name + " to the catalog.\nReport this incident to the developers.");
    g_free(name);
  }
  if (dialog) gtk_widget_destroy(dialog);
}

// The label is parsed as markup, so an & or < that is meant literally must be escaped.
GtkWidget *labelled_entry_row(GtkWidget *box, const char *markup, GtkWidget *entry) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  GtkWidget *label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 2);
  gtk_box_pack_end(GTK_BOX(row), entry, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 3);
  return row;
}

}  // namespace

// Makes the sub-dialog once for each editor. It is shown by the Add and Edit handlers and hidden
// after use.
compoundWidget *initialize_compound_widget(layerWidget *lw, GtkWidget *parent) {
  auto *cw = g_new0(compoundWidget, 1);
  cw->lw = lw;
  cw->dialog =
      gtk_dialog_new_with_buttons("Enter/modify a compound", GTK_WINDOW(parent),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(cw->dialog), GTK_RESPONSE_ACCEPT);
  cw->okButton = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(cw->dialog), GTK_RESPONSE_ACCEPT);
  cw->cancelButton = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(cw->dialog), GTK_RESPONSE_REJECT);
  gtk_widget_set_sensitive(cw->okButton, FALSE);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(cw->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 5);
  cw->compoundEntry = gtk_entry_new();
  cw->weightEntry = gtk_entry_new();
  for (GtkWidget *entry : {cw->compoundEntry, cw->weightEntry}) {
    // Lets Enter in either entry act like OK, provided that OK is sensitive.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    g_signal_connect(entry, "changed", G_CALLBACK(compound_changed), cw);
  }
  labelled_entry_row(content, "Compound", cw->compoundEntry);
  labelled_entry_row(content, "Weight fraction (%)", cw->weightEntry);
  g_signal_connect(cw->dialog, "show", G_CALLBACK(dialog_show_cb), cw);
  g_signal_connect(cw->dialog, "response", G_CALLBACK(dialog_buttons_clicked_cb), cw);
  // Hides the dialog instead of letting it be destroyed when its window is closed, since cw keeps
  // pointing to it.
  g_signal_connect(cw->dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // Adding a compound changes neither density nor thickness text, so the validity rule would not
  // run by itself. Running it on hide transfers both values to the new layer and can enable OK.
  g_signal_connect(cw->dialog, "hide", G_CALLBACK(density_thickness_changed_cb), lw);
  return cw;
}

// Builds the editor without showing it. The slot is kept by address and must outlive the editor;
// its content is read only when the window is shown.
layerWidget *initialize_layer_widget(qel_layer **slot, GtkWidget *main_window) {
  auto *lw = g_new0(layerWidget, 1);
  lw->my_layer = slot;
  lw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *window = GTK_WINDOW(lw->window);
  gtk_window_set_title(window, "Modify layer");
  gtk_window_set_default_size(window, 200, 200);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_modal(window, TRUE);
  if (main_window) gtk_window_set_transient_for(window, GTK_WINDOW(main_window));
  g_signal_connect(lw->window, "delete-event", G_CALLBACK(refuse_close), nullptr);

  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  gtk_container_add(GTK_CONTAINER(lw->window), box);

  lw->store = gtk_list_store_new(N_COLUMNS_LAYER, G_TYPE_STRING, G_TYPE_DOUBLE);
  lw->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(lw->store));
  // The tree view holds its own reference, so the store lives as long as the tree and lw->store
  // stays usable.
  g_object_unref(lw->store);
  const char *titles[] = {"Element", "Weight fraction (%)"};
  // The column number picks both the title and the model column, so titles, store types and column
  // constants must keep the same order.
  for (int column = 0; column < N_COLUMNS_LAYER; column++) {
    GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
    gtk_cell_renderer_set_alignment(renderer, 0.5, 0.5);
    GtkTreeViewColumn *tree_column =
        gtk_tree_view_column_new_with_attributes(titles[column], renderer, "text", column, nullptr);
    gtk_tree_view_column_set_resizable(tree_column, TRUE);
    gtk_tree_view_column_set_alignment(tree_column, 0.5);
    gtk_tree_view_column_set_expand(tree_column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(lw->tree), tree_column);
  }
  GtkTreeSelection *select = gtk_tree_view_get_selection(GTK_TREE_VIEW(lw->tree));
  gtk_tree_selection_set_mode(select, GTK_SELECTION_MULTIPLE);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, 220, 150);
  gtk_container_add(GTK_CONTAINER(scrolled), lw->tree);
  GtkWidget *list_row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(list_row), scrolled, TRUE, TRUE, 2);
  GtkWidget *buttons = gtk_vbox_new(FALSE, 5);
  lw->addButton = gtk_button_new_from_stock(GTK_STOCK_ADD);
  lw->editButton = gtk_button_new_from_stock(GTK_STOCK_EDIT);
  lw->removeButton = gtk_button_new_from_stock(GTK_STOCK_REMOVE);
  lw->predefButton = gtk_button_new_with_label("Load from catalog");
  lw->addToCatalogButton = gtk_button_new_with_label("Add to catalog");
  for (GtkWidget *button : {lw->addButton, lw->editButton, lw->removeButton, lw->predefButton, lw->addToCatalogButton})
    gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 2);
  // Nothing is selected yet; the selection handler enables these two.
  gtk_widget_set_sensitive(lw->editButton, FALSE);
  gtk_widget_set_sensitive(lw->removeButton, FALSE);
  gtk_widget_set_sensitive(lw->addToCatalogButton, FALSE);
  gtk_box_pack_start(GTK_BOX(list_row), buttons, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), list_row, TRUE, TRUE, 3);

  GtkWidget *sum_row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(sum_row), gtk_label_new("Weights sum (%)"), FALSE, FALSE, 2);
  lw->sumEntry = gtk_label_new(nullptr);
  gtk_label_set_justify(GTK_LABEL(lw->sumEntry), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(GTK_BOX(sum_row), lw->sumEntry, TRUE, TRUE, 2);
  lw->normalizeButton = gtk_button_new_with_label("Normalize");
  gtk_box_pack_end(GTK_BOX(sum_row), lw->normalizeButton, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), sum_row, FALSE, FALSE, 3);

  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  lw->densityEntry = gtk_entry_new();
  lw->thicknessEntry = gtk_entry_new();
  labelled_entry_row(box, "Density (g/cm<sup>3</sup>)", lw->densityEntry);
  labelled_entry_row(box, "Thickness (cm)", lw->thicknessEntry);
  for (GtkWidget *entry : {lw->densityEntry, lw->thicknessEntry})
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  // The ids are kept because window_show_cb blocks exactly these two handlers while it fills the
  // entries.
  lw->densityG = g_signal_connect(lw->densityEntry, "changed", G_CALLBACK(density_thickness_changed_cb), lw);
  lw->thicknessG = g_signal_connect(lw->thicknessEntry, "changed", G_CALLBACK(density_thickness_changed_cb), lw);

  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  GtkWidget *ok_row = gtk_hbox_new(TRUE, 5);
  lw->okButton = gtk_button_new_from_stock(GTK_STOCK_OK);
  lw->cancelButton = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
  gtk_box_pack_start(GTK_BOX(ok_row), lw->okButton, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(ok_row), lw->cancelButton, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(box), ok_row, FALSE, FALSE, 3);
  // GTK accepts a widget as the default only if it is allowed to be one, so this must come before
  // the grab.
  gtk_widget_set_can_default(lw->okButton, TRUE);
  gtk_widget_grab_default(lw->okButton);
  gtk_widget_set_sensitive(lw->okButton, FALSE);

  // Needs lw->window as the parent, and must come before the shared data below, which copies the
  // pointer to the sub-dialog.
  lw->cw = initialize_compound_widget(lw, lw->window);
  // Lives as long as the editor.
  auto *ad = g_new0(add_data, 1);
  *ad = add_data{lw->store, slot, lw->cw, lw->sumEntry, lw->tree, select};
  // Attached to the window, which calls g_free on it when it goes away itself. The handlers below
  // can thus use the pointer while the window exists.
  g_object_set_data_full(G_OBJECT(lw->window), "qelvox-layer-add-data", ad, g_free);
  g_signal_connect(lw->addButton, "clicked", G_CALLBACK(add_button_clicked_cb), ad);
  g_signal_connect(lw->editButton, "clicked", G_CALLBACK(edit_button_clicked_cb), ad);
  g_signal_connect(lw->removeButton, "clicked", G_CALLBACK(remove_button_clicked_cb), ad);
  g_signal_connect(lw->tree, "row-activated", G_CALLBACK(element_row_activated_cb), ad);
  g_signal_connect(lw->tree, "key-press-event", G_CALLBACK(backspace_key_clicked), ad);
  g_signal_connect(select, "changed", G_CALLBACK(element_selection_changed_cb), lw);
  g_signal_connect(lw->normalizeButton, "clicked", G_CALLBACK(normalize_button_clicked_cb), lw);
  g_signal_connect(lw->predefButton, "clicked", G_CALLBACK(predef_button_clicked_cb), lw);
  g_signal_connect(lw->addToCatalogButton, "clicked", G_CALLBACK(add_to_catalog_button_clicked_cb), lw);
  g_signal_connect(lw->okButton, "clicked", G_CALLBACK(ok_cancel_button_clicked_cb), lw);
  g_signal_connect(lw->cancelButton, "clicked", G_CALLBACK(ok_cancel_button_clicked_cb), lw);
  // Loads the slot on each show, so the caller must put the layer, or null for a new one, into the
  // slot before showing the window.
  g_signal_connect(lw->window, "show", G_CALLBACK(window_show_cb), lw);
  return lw;
}
