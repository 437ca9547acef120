/*
 * Checks an entry's text on each change, and either hands a good value to the undo history or
 * holds the page in an error state. double_changed and pos_int_changed parse the text and pass on
 * to valid_value or invalid_value. The latter fills undo_error, which holds one error at a time,
 * and locks the controls gathered in control_array by get_control_widgets. The state ends with a
 * valid text, with undo_menu_click_with_error or with qelvox_gui_discard_field_error.
 */
#include "qelvox-gui-validation.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "model/change_kind.h"
#include "model/field_validator.h"
#include "model/input_fields.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui.h"

namespace {

struct control_widget {
  GtkWidget *widget;
  // For a button, its state when the page was last locked, put back on unlocking.
  gboolean sensitivity;
};

std::vector<control_widget> control_array;

// The pending field error: its field, kind and validity flag.
struct FieldError {
  int kind;
  GtkWidget *widget;
  // Points to the flag named by the handler's val_changed, so that flag must outlive the error.
  int *check;
  std::string message;
};
std::optional<FieldError> undo_error;

const GdkColor red = {0, 65535, 1000, 1000};

void set_red(GtkWidget *widget, bool on) { gtk_widget_modify_base(widget, GTK_STATE_NORMAL, on ? &red : nullptr); }

void set_pair_sensitive(GtkWidget *item, GtkWidget *button, gboolean sensitive) {
  if (item) gtk_widget_set_sensitive(item, sensitive);
  if (button) gtk_widget_set_sensitive(button, sensitive);
}

// The menu-state rule: Undo and Redo on whenever their labels name a step.
void restore_undo_redo_sensitivity() {
  if (qelvox_gui_redo_label() != "Redo") set_pair_sensitive(redoW, redoT, TRUE);
  if (qelvox_gui_undo_label() != "Undo") set_pair_sensitive(undoW, undoT, TRUE);
}

void valid_value(GtkWidget *entry, int *check, bool differs, int kind) {
  if (undo_error) {
    adjust_control_widgets(entry, 1);
    undo_menu_fix_after_error();
  } else {
    restore_undo_redo_sensitivity();
  }
  set_red(entry, false);
  *check = 1;
  // Text that reads as the value already held, such as 1.50 for 1.5, adds no undo step.
  if (differs) update_undo_buffer(kind, entry);
  else adjust_save_buttons();
}

void invalid_value(GtkWidget *entry, int *check, int kind) {
  // Only the first bad text locks the page. A second lock would record the already disabled
  // buttons as off, and unlocking would then leave them off.
  if (!undo_error) adjust_control_widgets(entry, 0);
  *check = 0;
  set_red(entry, true);
  // Undo now means taking back the bad text, so it is on even with an empty history, and Redo
  // waits.
  set_pair_sensitive(redoW, redoT, FALSE);
  set_pair_sensitive(undoW, undoT, TRUE);
  if (!undo_error) {
    const std::string message = change_description(kind).value_or("");
    undo_error = FieldError{kind, entry, check, message};
    if (undoW) gtk_menu_item_set_label(GTK_MENU_ITEM(undoW), ("Undo: " + message).c_str());
    if (undoT) gtk_tool_item_set_tooltip_text(GTK_TOOL_ITEM(undoT), ("Undo: " + message).c_str());
  }
  set_pair_sensitive(saveW, saveT, FALSE);
  set_pair_sensitive(save_asW, saveasT, FALSE);
}

// Subclasses count too: a spin button is an entry and a check button is a button.
bool is_control(GtkWidget *widget) {
  return GTK_IS_ENTRY(widget) || GTK_IS_BUTTON(widget) || GTK_IS_TEXT_VIEW(widget) || GTK_IS_TREE_VIEW(widget) ||
         GTK_IS_COMBO_BOX(widget) || GTK_IS_IMAGE_MENU_ITEM(widget) || GTK_IS_TOOL_BUTTON(widget);
}

void collect(GtkWidget *widget, gpointer) { get_control_widgets(widget); }

}  // namespace

int double_changed_current_check(int kind, double value) {
  const double *current = real_member(qelvox_gui_history().current_input(), kind);
  if (current == nullptr) {
    std::printf("Unknown kind detected in double_changed_current_check. Aborting\n");
    std::exit(1);
  }
  return *current == value ? 0 : 1;
}

void double_changed(GtkWidget *entry, gpointer data) {
  auto *changed = static_cast<val_changed *>(data);
  if (!is_real_field(changed->kind)) {
    std::printf("Unknown kind detected in double_changed. Aborting\n");
    std::exit(1);
  }
  const std::optional<double> value = validate_real_field(changed->kind, gtk_entry_get_text(GTK_ENTRY(entry)));
  if (value) valid_value(entry, changed->check, double_changed_current_check(changed->kind, *value) == 1, changed->kind);
  else invalid_value(entry, changed->check, changed->kind);
}

void pos_int_changed(GtkWidget *entry, gpointer data) {
  auto *changed = static_cast<val_changed *>(data);
  if (!is_count_field(changed->kind)) {
    std::printf("Unknown kind detected. Aborting\n");
    std::exit(1);
  }
  const std::optional<int32_t> value = parse_count_text(gtk_entry_get_text(GTK_ENTRY(entry)));
  if (value) {
    const int32_t current = *count_member(qelvox_gui_history().current_input(), changed->kind);
    valid_value(entry, changed->check, *value != current, changed->kind);
  } else {
    invalid_value(entry, changed->check, changed->kind);
  }
}

void detector_type_changed(GtkComboBox *combo, gpointer data) {
  update_undo_buffer(GPOINTER_TO_INT(data), combo);
}

void detector_nchannels_changed(GtkSpinButton *spin, gpointer data) {
  if (gtk_spin_button_get_value_as_int(spin) != qelvox_gui_history().current_input()->detector->nchannels)
    update_undo_buffer(GPOINTER_TO_INT(data), spin);
}

bool qelvox_gui_field_error_pending() { return undo_error.has_value(); }
GtkWidget *qelvox_gui_field_error_widget() { return undo_error ? undo_error->widget : nullptr; }

void undo_menu_click_with_error() {
  if (!undo_error) return;
  *undo_error->check = 1;
  // Refilling the entry may run its change handler, which drops the error through valid_value; the
  // call below then returns at its guard.
  qelvox_gui_show_field(undo_error->kind, qelvox_gui_history().current_input());
  undo_menu_fix_after_error();
}

void undo_menu_fix_after_error() {
  if (!undo_error) return;
  UndoHistory &history = qelvox_gui_history();
  qelvox_gui_set_undo_labels(history.undo_label(), history.can_undo(), history.redo_label(), history.can_redo());
  set_red(undo_error->widget, false);
  adjust_control_widgets(undo_error->widget, 1);
  undo_error.reset();
  adjust_save_buttons();
}

// Leaves the undo labels and save buttons alone, unlike undo_menu_fix_after_error.
void qelvox_gui_discard_field_error() {
  if (!undo_error) return;
  set_red(undo_error->widget, false);
  adjust_control_widgets(undo_error->widget, 1);
  undo_error.reset();
}

void get_control_widgets(GtkWidget *root) {
  // A control is not searched further, so the inner parts of a combo box are not stored on their
  // own.
  if (is_control(root)) {
    control_array.push_back({root, gtk_widget_get_sensitive(root)});
    return;
  }
  if (GTK_IS_CONTAINER(root)) gtk_container_foreach(GTK_CONTAINER(root), collect, nullptr);
}

void adjust_control_widgets(GtkWidget *widget, int sensitivity) {
  for (control_widget &control : control_array) {
    // The field in error stays usable, or the user could not correct it.
    if (control.widget == widget) continue;
    const bool is_button = GTK_IS_BUTTON(control.widget);
    if (sensitivity == 0) {
      // Only buttons have their state saved: one that was off before the lock is off again after
      // it, while the other controls are switched on.
      if (is_button) control.sensitivity = gtk_widget_get_sensitive(control.widget);
      gtk_widget_set_sensitive(control.widget, FALSE);
    } else {
      gtk_widget_set_sensitive(control.widget, is_button ? control.sensitivity : TRUE);
    }
  }
}
