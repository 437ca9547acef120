/*
 * Imports a spectrum file through a chain of modal dialogs: an explanation, a file chooser with a
 * line range and, if the current spectrum has entries, the choice between adding and replacing.
 * Leaving any of them early changes nothing, since only push_import touches the input. It hands
 * the records over through energy_disc or energy_cont and update_undo_buffer, so a whole file
 * becomes one undoable change. Throughout, kind 0 means discrete lines and any other value
 * continuous points.
 */
#include "qelvox-gui-import.h"

#include <cstdio>
#include <optional>
#include <string>

#include "model/change_kind.h"
#include "model/spectrum_import.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-energies.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui.h"

namespace {

constexpr const char *explanation =
    "Files must be ascii files consisting of rows with either 2, 3 or 7 elements. First element must contain the "
    "energy (in keV). Second element must be the intensity: if there are only two elements, it is assumed to be "
    "unpolarized. If three elements are found, then the second and third elements are assumed to correspond to the "
    "horizontal and vertical polarized intensities. Seven elements are considered to be identical to the three "
    "elements case with additionally the source size x and y, as well as the source divergence x and y. Empty lines "
    "are ignored.";

bool explain(GtkWidget *window) {
  GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                             "Import spectrum from file");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Only the Close button continues the import; dismissing the dialog through the window manager
  // gives another response and stops it.
  return response == GTK_RESPONSE_CLOSE;
}

// "toggled" fires when the radio button is switched on and when it is switched off, so copying its
// state handles both.
void radio_toggled_cb(GtkToggleButton *radio, gpointer spin) {
  gtk_widget_set_sensitive(GTK_WIDGET(spin), gtk_toggle_button_get_active(radio));
}

// "Start at ..." or "... lines": the two radio buttons and the spin button
// that only the second one switches on.
struct Choice {
  // Borrowed pointers: the widgets belong to the box they are packed into and are gone once the
  // chooser is destroyed.
  GtkWidget *first, *second, *spin;
};

Choice add_choice(GtkWidget *box, const char *first_label, const char *second_label) {
  Choice choice{};
  // A null group starts a new one, so the two choices in the panel work independently. The first
  // button of a group starts active, which is why the spin button starts insensitive.
  choice.first = gtk_radio_button_new_with_label(nullptr, first_label);
  choice.second = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(choice.first), second_label);
  choice.spin = gtk_spin_button_new_with_range(1, 10000, 1);
  gtk_spin_button_set_increments(GTK_SPIN_BUTTON(choice.spin), 1, 10);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(choice.spin), 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(choice.spin), TRUE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(choice.spin), GTK_UPDATE_IF_VALID);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(choice.spin), 1);
  gtk_widget_set_sensitive(choice.spin, FALSE);
  g_signal_connect(choice.second, "toggled", G_CALLBACK(radio_toggled_cb), choice.spin);
  gtk_box_pack_start(GTK_BOX(box), choice.first, FALSE, FALSE, 2);
  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), choice.second, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), choice.spin, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 2);
  return choice;
}

// The chooser with its reading panel; false when anything but Open ended
// it.
bool choose_file(GtkWidget *window, std::string &path, SpectrumImportRequest &request) {
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new("Open File", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_CANCEL,
                                  GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  GtkWidget *panel = gtk_vbox_new(FALSE, 2);
  const Choice start = add_choice(panel, "Start at first line", "Start at line:");
  gtk_box_pack_start(GTK_BOX(panel), gtk_hseparator_new(), FALSE, FALSE, 2);
  const Choice count = add_choice(panel, "Read all lines", "Number of lines to be read:");
  gtk_widget_show_all(panel);
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), panel);

  const bool open = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  if (open) {
    gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // GTK returns null when the selection has no local path; the empty path then makes the
    // function return false, as Cancel does.
    path = name ? name : "";
    g_free(name);
    request.start_line = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(start.second))
                             ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(start.spin))
                             : 1;
    request.n_lines = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(count.second))
                          ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(count.spin))
                          : -1;
  }
  gtk_widget_destroy(chooser);
  return open && !path.empty();
}

// Add (true) or Replace (false); none for any other answer.
std::optional<bool> ask_add_or_replace(GtkWidget *window) {
  GtkWidget *dialog =
      gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "Add spectrum from file to current spectrum or replace it completely?");
  // Replace borrows the CANCEL response and a stock button that is relabelled next, so here CANCEL
  // is a real answer and not a way out.
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_ADD, GTK_RESPONSE_OK, GTK_STOCK_REFRESH, GTK_RESPONSE_CANCEL,
                         nullptr);
  update_button_text(my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL), "Replace");
  gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_OK) return true;
  if (response == GTK_RESPONSE_CANCEL) return false;
  return std::nullopt;
}

// Hands the records to the history, which takes them over with the push.
void push_import(int kind, const SpectrumImportResult &result, bool replace) {
  if (kind == 0) {
    // Releases records left from a hand-over that was never pushed; g_free accepts null. The new
    // array is made by GLib because take_hand_over releases it with g_free.
    g_free(energy_disc);
    energy_disc = static_cast<qel_energy_discrete *>(
        g_memdup2(result.lines.data(), sizeof(qel_energy_discrete) * result.lines.size()));
    // The count travels inside the data pointer and must equal the array's length, since
    // take_hand_over copies that many records.
    update_undo_buffer(replace ? DISCRETE_ENERGY_IMPORT_REPLACE : DISCRETE_ENERGY_IMPORT_ADD,
                       GINT_TO_POINTER(static_cast<int>(result.lines.size())));
  } else {
    g_free(energy_cont);
    energy_cont = static_cast<qel_energy_continuous *>(
        g_memdup2(result.points.data(), sizeof(qel_energy_continuous) * result.points.size()));
    update_undo_buffer(replace ? CONTINUOUS_ENERGY_IMPORT_REPLACE : CONTINUOUS_ENERGY_IMPORT_ADD,
                       GINT_TO_POINTER(static_cast<int>(result.points.size())));
  }
  // Fetched after the push, which makes a new snapshot current; a pointer taken earlier would fill
  // the list with the old spectrum.
  qel_excitation *excitation = qelvox_gui_history().current_input()->excitation;
  if (kind == 0)
    qelvox_gui_fill_discrete_store(discWidget->store, excitation->discrete, excitation->n_discrete);
  else
    qelvox_gui_fill_continuous_store(contWidget->store, excitation->continuous, excitation->n_continuous);
  adjust_save_buttons();
}

}  // namespace

void import_button_clicked_cb(GtkButton *, gpointer data) {
  auto *target = static_cast<kind_and_window *>(data);
  const int kind = target->kind;
  GtkWidget *window = target->main_window;
  if (!explain(window)) return;
  std::string path;
  SpectrumImportRequest request;
  request.kind = kind;
  if (!choose_file(window, path, request)) return;

  const SpectrumImportResult result = import_spectrum_file(path, request);
  std::fputs(result.diagnostics.c_str(), stderr);
  if (!result.ok) {
    qelvox_gui_error_dialog(window, result.message.c_str());
    return;
  }
  std::printf("File %s read in successfully\n", path.c_str());

  qel_excitation *excitation = qelvox_gui_history().current_input()->excitation;
  // With nothing to keep, adding and replacing give the same spectrum, so the question is skipped.
  const bool empty = kind == 0 ? excitation->n_discrete == 0 : excitation->n_continuous == 0;
  if (empty) {
    push_import(kind, result, true);
    return;
  }
  const std::optional<bool> add = ask_add_or_replace(window);
  // Tests whether there was an answer at all; the answer itself is *add.
  if (!add) return;
  if (*add) {
    // Only adding can clash, since replacing drops the old entries. One overlap turns down the
    // whole file, and nothing is pushed.
    const bool overlap = kind == 0 ? spectrum_overlaps(result.lines, excitation->discrete, excitation->n_discrete)
                                   : spectrum_overlaps(result.points, excitation->continuous, excitation->n_continuous);
    if (overlap) {
      qelvox_gui_error_dialog(window,
                              "Could not add new energy lines: one or more of the new energies exist already in the "
                              "list of lines.");
      return;
    }
  }
  // Inverted because push_import asks whether to replace.
  push_import(kind, result, !*add);
}
