/*
 * Turns edits made on the input page into history entries, and snapshots back into widget
 * contents. update_undo_buffer has change_for pack an edit into a function on a qel_input and
 * pushes it with its kind and label; undo and redo go the other way, with refresh_kind choosing
 * from the kind which part of the page to redraw. Layer lists and energy records travel through
 * the globals below, so an editor must fill them before it pushes. Pushes, undo and redo finish by
 * updating the labels and the save buttons.
 */
#include "qelvox-gui-history.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/change_effects.h"
#include "model/field_validity.h"
#include "model/input_fields.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-validation.h"
#include "qelvox-gui.h"

// Working copies of the four layer lists and the energy hand-over of the
// editors that change them; each editor fills these before it pushes.
qel_composition *compositionS = nullptr;
qel_composition *exc_compositionS = nullptr;
qel_composition *det_compositionS = nullptr;
qel_composition *crystal_compositionS = nullptr;
qel_energy_discrete *energy_disc = nullptr;
qel_energy_continuous *energy_cont = nullptr;
// Row that the two energy edit kinds replace; change_for copies it when the edit is pushed, so
// later selections do not affect that entry.
int current_index = 0;
// Rows for the energy delete and scale kinds. selected_rows copies them, and nothing here frees
// the array.
int *delete_current_indices = nullptr;
int delete_current_nindices = 0;

namespace {

// show_fields sets a field's flag to 1 when it fills the field from an input, and the save buttons
// stay off unless all_valid holds.
FieldValidity validity;

// The function-local static is built on first use and starts out null; qelvox_gui_history fills
// it.
std::unique_ptr<UndoHistory> &history_slot() {
  static std::unique_ptr<UndoHistory> history;
  return history;
}

std::string entry_text(gpointer entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// Copies the rows so that a pushed change keeps its own list after the editor reuses the array. A
// count of zero or a null array gives an empty list.
std::vector<int> selected_rows() {
  return delete_current_nindices > 0 && delete_current_indices != nullptr
             ? std::vector<int>(delete_current_indices, delete_current_indices + delete_current_nindices)
             : std::vector<int>();
}

// Moves n records into a vector, then frees the array and nulls the global through the reference,
// so one hand-over serves exactly one push. The array must come from the GLib allocator because
// g_free releases it. With a null array the list is empty, whatever n says.
template <typename Record>
std::vector<Record> take_hand_over(Record *&records, int n) {
  std::vector<Record> list;
  if (records != nullptr) list.assign(records, records + n);
  g_free(records);
  records = nullptr;
  return list;
}

// Frees an excitation record handed over by the X-ray sources window.
void release_excitation(qel_excitation *excitation) {
  // A shared_ptr runs its custom deleter even when it was built from a null pointer, hence the
  // test.
  if (excitation != nullptr) qel_free_excitation(excitation);
}

// The change that a push applies to its copy of the current snapshot.
std::function<void(qel_input &)> change_for(int kind, gpointer data) {
  if (kind == OUTPUTFILE || is_count_field(kind) || is_real_field(kind)) {
    // The text is read now and captured by value, so the change no longer depends on what the
    // entry shows later.
    std::string text = entry_text(data);
    return [kind, text](qel_input &input) { apply_field_text(input, kind, text); };
  }
  switch (kind) {
    case DETECTOR_TYPE: {
      const int type = gtk_combo_box_get_active(GTK_COMBO_BOX(data));
      return [type](qel_input &input) { apply_detector_type(input, type); };
    }
    case DETECTOR_NCHANNELS: {
      const int n = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(data));
      return [n](qel_input &input) { apply_nchannels(input, n); };
    }
    case DISCRETE_ENERGY_ADD:
    case DISCRETE_ENERGY_IMPORT_ADD: {
      // A single add hands over one record and does not read data for a count; an import packs its
      // count into the pointer, so 12 imported lines arrive as the pointer value 12.
      auto lines = take_hand_over(energy_disc, kind == DISCRETE_ENERGY_ADD ? 1 : GPOINTER_TO_INT(data));
      return [lines](qel_input &input) { apply_discrete_add(input, lines); };
    }
    case DISCRETE_ENERGY_IMPORT_REPLACE: {
      auto lines = take_hand_over(energy_disc, GPOINTER_TO_INT(data));
      return [lines](qel_input &input) { apply_discrete_replace_all(input, lines); };
    }
    case DISCRETE_ENERGY_EDIT: {
      auto lines = take_hand_over(energy_disc, 1);
      const int row = current_index;
      return [lines, row](qel_input &input) {
        // With nothing handed over the list is empty and lines[0] would read past its end, so the
        // edit then leaves the input as it is.
        if (!lines.empty()) apply_discrete_edit(input, row, lines[0]);
      };
    }
    case DISCRETE_ENERGY_DELETE: {
      auto rows = selected_rows();
      return [rows](qel_input &input) { apply_discrete_delete(input, rows); };
    }
    case DISCRETE_ENERGY_CLEAR:
      // Clearing is a replacement by an empty list.
      return [](qel_input &input) { apply_discrete_replace_all(input, {}); };
    case DISCRETE_ENERGY_SCALE: {
      auto rows = selected_rows();
      // data points to the caller's factor; it is read here and captured by value, so that double
      // need not outlive the push.
      const double factor = *static_cast<double *>(data);
      return [rows, factor](qel_input &input) { apply_discrete_scale(input, rows, factor); };
    }
    case CONTINUOUS_ENERGY_ADD:
    case CONTINUOUS_ENERGY_IMPORT_ADD: {
      // Same hand-over as for discrete lines, but through energy_cont.
      auto points = take_hand_over(energy_cont, kind == CONTINUOUS_ENERGY_ADD ? 1 : GPOINTER_TO_INT(data));
      return [points](qel_input &input) { apply_continuous_add(input, points); };
    }
    case CONTINUOUS_ENERGY_IMPORT_REPLACE: {
      auto points = take_hand_over(energy_cont, GPOINTER_TO_INT(data));
      return [points](qel_input &input) { apply_continuous_replace_all(input, points); };
    }
    case CONTINUOUS_ENERGY_EDIT: {
      auto points = take_hand_over(energy_cont, 1);
      const int row = current_index;
      return [points, row](qel_input &input) {
        if (!points.empty()) apply_continuous_edit(input, row, points[0]);
      };
    }
    case CONTINUOUS_ENERGY_DELETE: {
      auto rows = selected_rows();
      return [rows](qel_input &input) { apply_continuous_delete(input, rows); };
    }
    case CONTINUOUS_ENERGY_CLEAR:
      return [](qel_input &input) { apply_continuous_replace_all(input, {}); };
    case CONTINUOUS_ENERGY_SCALE: {
      auto rows = selected_rows();
      const double factor = *static_cast<double *>(data);
      return [rows, factor](qel_input &input) { apply_continuous_scale(input, rows, factor); };
    }
    case EBEL_SPECTRUM_REPLACE:
    case NUCLIDE_SPECTRUM_REPLACE:
    case NUCLIDE_SPECTRUM_ADD: {
      auto *spectrum = static_cast<qel_excitation *>(data);
      // The push takes over the excitation record. std::function needs a copyable callable, which
      // rules out a unique_ptr capture; the record is freed when the last copy of the change goes
      // away.
      std::shared_ptr<qel_excitation> owned(spectrum, release_excitation);
      return [kind, owned](qel_input &input) {
        if (kind == NUCLIDE_SPECTRUM_ADD) apply_excitation_add_discrete(input, owned.get());
        else apply_excitation_replace(input, owned.get());
      };
    }
    case IMPORT_FROM_FILE: {
      auto *import = static_cast<import_undo_data *>(data);
      // Only the pointer is captured, so the struct and the input it refers to must stay valid
      // until the change has been applied. Neither is freed here.
      return [import](qel_input &input) { apply_import(input, import->xi, import->undo_rv); };
    }
    default:
      break;
  }
  // The range tests rely on each group of layer kinds being contiguous, from its ORDER to its
  // PASTE value; a new layer kind has to lie between them, here and in refresh_kind. The list is
  // captured as a bare pointer, so it must not be freed or altered before the change has run.
  qel_composition *working = nullptr;
  if (kind >= COMPOSITION_ORDER && kind <= COMPOSITION_PASTE) working = compositionS;
  else if (kind >= EXC_COMPOSITION_ORDER && kind <= EXC_COMPOSITION_PASTE) working = exc_compositionS;
  else if (kind >= DET_COMPOSITION_ORDER && kind <= DET_COMPOSITION_PASTE) working = det_compositionS;
  else if (kind >= CRYSTAL_COMPOSITION_ORDER && kind <= CRYSTAL_COMPOSITION_PASTE) working = crystal_compositionS;
  if (working != nullptr) return [kind, working](qel_input &input) { apply_layer_change(input, kind, working); };
  // Reached by a kind that no branch covers, and also by a layer kind whose working list is still
  // null; both end the program.
  std::fprintf(stderr, "Invalid value in get_message_string. Fatal error\n");
  std::exit(1);
}

// An import gets a label built from its file name, the other kinds a fixed one. A kind without a
// description ends the program before anything has been pushed.
std::string description_for(int kind, gpointer data) {
  if (kind == IMPORT_FROM_FILE) return import_description(static_cast<import_undo_data *>(data)->filename);
  std::optional<std::string> text = change_description(kind);
  if (!text) {
    std::fprintf(stderr, "Invalid value in get_message_string. Fatal error\n");
    std::exit(1);
  }
  return *text;
}

// The menu item shows the text as its label, the tool button as its tooltip. Either may be null,
// and then only the other is updated.
void set_item_label(GtkWidget *item, GtkWidget *button, const std::string &text, gboolean sensitive) {
  if (item) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    gtk_widget_set_sensitive(item, sensitive);
  }
  if (button) {
    gtk_tool_item_set_tooltip_text(GTK_TOOL_ITEM(button), text.c_str());
    gtk_widget_set_sensitive(button, sensitive);
  }
}

// Takes both labels and both sensitivities from the history in one go, so it has to run after each
// step that moves the history.
void update_history_labels() {
  UndoHistory &history = qelvox_gui_history();
  qelvox_gui_set_undo_labels(history.undo_label(), history.can_undo(), history.redo_label(), history.can_redo());
}

// Shows one kind's part of snapshot on the page.
void refresh_kind(int kind, int sections, qel_input *snapshot) {
  if (kind == OUTPUTFILE || is_count_field(kind) || is_real_field(kind) || kind == DETECTOR_TYPE ||
      kind == DETECTOR_NCHANNELS) {
    qelvox_gui_show_field(kind, snapshot);
    return;
  }
  if (kind >= COMPOSITION_ORDER && kind <= COMPOSITION_PASTE) return change_all_values_composition(snapshot);
  if (kind >= EXC_COMPOSITION_ORDER && kind <= EXC_COMPOSITION_PASTE) return change_all_values_beamabsorbers(snapshot);
  if (kind >= DET_COMPOSITION_ORDER && kind <= DET_COMPOSITION_PASTE)
    return change_all_values_detectionabsorbers(snapshot);
  if (kind >= CRYSTAL_COMPOSITION_ORDER && kind <= CRYSTAL_COMPOSITION_PASTE) {
    // Redraws just the crystal list and rebuilds its working copy;
    // change_all_values_detectorsettings would also rewrite the detector fields and mark them
    // valid.
    qelvox_gui_show_layers(CRYSTAL_COMPOSITION, snapshot->detector->crystal_layers,
                           snapshot->detector->n_crystal_layers);
    qel_free_composition(crystal_compositionS);
    qel_copy_abs_or_crystal2composition(snapshot->detector->crystal_layers, snapshot->detector->n_crystal_layers,
                                        &crystal_compositionS);
    return;
  }
  // One redraw serves the whole range, since each of these kinds changes the excitation section.
  if (kind >= DISCRETE_ENERGY_ADD && kind <= NUCLIDE_SPECTRUM_REPLACE) return change_all_values_excitation(snapshot);
  if (kind == IMPORT_FROM_FILE) {
    // sections is a bit mask: 5 is 1 + 4 and redraws composition and excitation, 40 is 32 + 8 and
    // redraws detector settings and beam absorbers. Sections whose bit is clear keep their widgets
    // as they are.
    if (sections & 1) change_all_values_composition(snapshot);
    if (sections & 2) change_all_values_geometry(snapshot);
    if (sections & 4) change_all_values_excitation(snapshot);
    if (sections & 32) change_all_values_detectorsettings(snapshot);
    if (sections & 8) change_all_values_beamabsorbers(snapshot);
    if (sections & 16) change_all_values_detectionabsorbers(snapshot);
  }
}

// Frees the old list before the copy stores a new pointer over it. A pointer to the old list kept
// elsewhere dangles after this call.
void replace_working_copy(qel_composition *&working, qel_layer *layers, int n_layers) {
  if (working != nullptr) qel_free_composition(working);
  qel_copy_abs_or_crystal2composition(layers, n_layers, &working);
}

// These tables decide which fields a section redraw reaches, so a new field kind must be added to
// one of them. OUTPUTFILE is absent because change_all_values_general shows it separately.
constexpr int general_kinds[] = {N_PHOTONS_INTERVAL, N_PHOTONS_LINE, N_INTERACTIONS_TRAJECTORY};
constexpr int geometry_kinds[] = {D_SAMPLE_SOURCE,          N_SAMPLE_ORIENTATION_X,   N_SAMPLE_ORIENTATION_Y,
                                  N_SAMPLE_ORIENTATION_Z,   P_DETECTOR_WINDOW_X,      P_DETECTOR_WINDOW_Y,
                                  P_DETECTOR_WINDOW_Z,      N_DETECTOR_ORIENTATION_X, N_DETECTOR_ORIENTATION_Y,
                                  N_DETECTOR_ORIENTATION_Z, AREA_DETECTOR,            COLLIMATOR_HEIGHT,
                                  COLLIMATOR_DIAMETER,      D_SOURCE_SLIT,            SLIT_SIZE_X,
                                  SLIT_SIZE_Y};
constexpr int detector_kinds[] = {DETECTOR_TYPE, DETECTOR_NCHANNELS, DETECTOR_GAIN,      DETECTOR_ZERO,
                                  DETECTOR_FANO, DETECTOR_NOISE,     DETECTOR_LIVE_TIME, DETECTOR_PULSE_WIDTH};

void show_fields(const int *kinds, std::size_t n, qel_input *input) {
  for (std::size_t i = 0; i < n; i++) {
    // Kinds without a typed field have no flag and are only shown. For the others the flag goes to
    // 1 because the input's value replaces whatever was typed.
    if (int *flag = validity.flag(kinds[i])) *flag = 1;
    qelvox_gui_show_field(kinds[i], input);
  }
}

}  // namespace

int *qelvox_gui_validity_flag(int kind) { return validity.flag(kind); }

// Creates the history on first use around an empty, untitled input, so callers need no set-up
// step. reset_undo_buffer resets this same object in place, so the reference stays good.
UndoHistory &qelvox_gui_history() {
  std::unique_ptr<UndoHistory> &history = history_slot();
  if (!history) history = std::make_unique<UndoHistory>(qel_empty_input_ptr(), qel_untitled_input_sentinel);
  return *history;
}

// Does not redraw the page: a caller whose widgets do not show the change yet must refresh them
// after the push, as push_import does with its stores.
void update_undo_buffer(int kind, gpointer data) {
  UndoHistory &history = qelvox_gui_history();
  std::string message = description_for(kind, data);
  const int sections = kind == IMPORT_FROM_FILE ? static_cast<import_undo_data *>(data)->undo_rv : 0;
  // For the energy kinds data is a count, a factor or a record, and for an import a struct, so
  // null is stored in place of a widget. An import of 12 lines would otherwise leave the number 12
  // behind as a widget pointer.
  const bool has_widget = kind < DISCRETE_ENERGY_ADD || kind > NUCLIDE_SPECTRUM_REPLACE;
  history.push(kind, std::move(message), has_widget && kind != IMPORT_FROM_FILE ? data : nullptr, sections,
               change_for(kind, data));
  update_history_labels();
  adjust_save_buttons();
}

void undo_menu_click(GtkWidget *, gpointer) {
  // While a field error is pending, the click goes to undo_menu_click_with_error and the history
  // is not stepped here.
  if (qelvox_gui_field_error_pending()) {
    undo_menu_click_with_error();
    return;
  }
  UndoHistory &history = qelvox_gui_history();
  if (!history.can_undo()) return;
  const UndoEntry &undone = history.undo();
  // The undone entry says what had changed, but the values come from the input that is current
  // after the step back. Undoing a gain change thus redraws the gain field with the earlier gain.
  refresh_kind(undone.kind, undone.sections, history.current_input());
  update_history_labels();
  adjust_save_buttons();
}

void redo_menu_click(GtkWidget *, gpointer) {
  UndoHistory &history = qelvox_gui_history();
  // Redo does nothing while a field error is pending; unlike Undo it has no separate path for that
  // case.
  if (qelvox_gui_field_error_pending() || !history.can_redo()) return;
  const UndoEntry &redone = history.redo();
  // Here the entry's own snapshot is shown, since it holds the state with the change applied.
  refresh_kind(redone.kind, redone.sections, redone.xi.get());
  update_history_labels();
  adjust_save_buttons();
}

void change_all_values(qel_input *input) {
  change_all_values_general(input);
  change_all_values_composition(input);
  change_all_values_geometry(input);
  change_all_values_excitation(input);
  change_all_values_beamabsorbers(input);
  change_all_values_detectionabsorbers(input);
  change_all_values_detectorsettings(input);
}

void change_all_values_general(qel_input *input) {
  qelvox_gui_show_field(OUTPUTFILE, input);
  show_fields(general_kinds, std::size(general_kinds), input);
  GtkWidget *view = qelvox_gui_comments_view();
  if (view == nullptr) return;
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // Setting the text emits "changed", which would run comments_changed in the middle of a refresh.
  // The block matches function and data together, so it works only for a handler connected with
  // null data. As a result, callers must adjust the save buttons themselves.
  g_signal_handlers_block_by_func(buffer, reinterpret_cast<gpointer>(comments_changed), nullptr);
  gtk_text_buffer_set_text(buffer, input->general->comments ? input->general->comments : "", -1);
  g_signal_handlers_unblock_by_func(buffer, reinterpret_cast<gpointer>(comments_changed), nullptr);
}

void change_all_values_composition(qel_input *input) {
  qelvox_gui_show_composition(input->composition);
  if (compositionS != nullptr) qel_free_composition(compositionS);
  // The working copy follows the page, so the next layer edit starts from the composition now
  // shown.
  qel_copy_composition(input->composition, &compositionS);
}

void change_all_values_geometry(qel_input *input) { show_fields(geometry_kinds, std::size(geometry_kinds), input); }

// No working copy is renewed here, unlike in the layer sections: energy_disc and energy_cont carry
// records only from an editor to its push.
void change_all_values_excitation(qel_input *input) { qelvox_gui_show_excitation(input->excitation); }

void change_all_values_beamabsorbers(qel_input *input) {
  qelvox_gui_show_layers(EXC_COMPOSITION, input->absorbers->exc_layers, input->absorbers->n_exc_layers);
  replace_working_copy(exc_compositionS, input->absorbers->exc_layers, input->absorbers->n_exc_layers);
}

void change_all_values_detectionabsorbers(qel_input *input) {
  qelvox_gui_show_layers(DET_COMPOSITION, input->absorbers->det_layers, input->absorbers->n_det_layers);
  replace_working_copy(det_compositionS, input->absorbers->det_layers, input->absorbers->n_det_layers);
}

void change_all_values_detectorsettings(qel_input *input) {
  show_fields(detector_kinds, std::size(detector_kinds), input);
  qelvox_gui_show_layers(CRYSTAL_COMPOSITION, input->detector->crystal_layers, input->detector->n_crystal_layers);
  replace_working_copy(crystal_compositionS, input->detector->crystal_layers, input->detector->n_crystal_layers);
}

// Drops a pending field error first, because it belongs to the input being replaced. The labels go
// back to their plain form since a fresh history has no step to name. Neither the page nor the
// save buttons are updated here.
void reset_undo_buffer(qel_input *input, const char *filename) {
  qelvox_gui_discard_field_error();
  qelvox_gui_history().reset(InputPtr(input), filename);
  qelvox_gui_set_undo_labels("Undo", FALSE, "Redo", FALSE);
}

std::string qelvox_gui_comments_text() {
  GtkWidget *view = qelvox_gui_comments_view();
  if (view == nullptr) return "";
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // GTK returns a newly allocated string, which is copied and then freed; FALSE leaves out
  // invisible text.
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result(text ? text : "");
  g_free(text);
  return result;
}

// Typing in the comments view only reruns the button check and pushes no entry, so the live text
// is passed in for the edit state to take it into account.
const UndoSaved *check_changes_saved(int *status) {
  UndoHistory &history = qelvox_gui_history();
  *status = history.edit_state(qelvox_gui_comments_text());
  return history.last_saved();
}

int check_changeables() { return validity.all_valid() ? 1 : 0; }

// Save As needs only a valid input, while Save also needs one of the two listed edit states. In
// any other state Save is greyed out and Save As stays available for a valid input.
void adjust_save_buttons() {
  int status = 0;
  check_changes_saved(&status);
  // The flags speak for the text in the fields, qel_validate_input for the current snapshot; both
  // must pass, and the snapshot is checked only if the flags do.
  const bool savable = check_changeables() == 1 && qel_validate_input(qelvox_gui_history().current_input()) == 0;
  const gboolean save = savable && (status == CHECK_CHANGES_SAVED_BEFORE || status == CHECK_CHANGES_NEVER_SAVED);
  for (GtkWidget *widget : {saveW, saveT}) {
    if (widget) gtk_widget_set_sensitive(widget, save);
  }
  for (GtkWidget *widget : {save_asW, saveasT}) {
    if (widget) gtk_widget_set_sensitive(widget, savable);
  }
}

void comments_changed(GtkTextBuffer *, gpointer) { adjust_save_buttons(); }

// Prefers the menu item's own label, because qelvox_gui_set_undo_labels can give it a text that
// differs from the history's. The history answers only while there is no menu item.
std::string qelvox_gui_undo_label() {
  return undoW ? gtk_menu_item_get_label(GTK_MENU_ITEM(undoW)) : qelvox_gui_history().undo_label();
}

std::string qelvox_gui_redo_label() {
  return redoW ? gtk_menu_item_get_label(GTK_MENU_ITEM(redoW)) : qelvox_gui_history().redo_label();
}

void qelvox_gui_set_undo_labels(const std::string &undo, gboolean undo_sensitive, const std::string &redo,
                                gboolean redo_sensitive) {
  set_item_label(undoW, undoT, undo, undo_sensitive);
  set_item_label(redoW, redoT, redo, redo_sensitive);
}
