// The options frame and the range wizard. Proposals and checks are the
// plain rules of model/batch_ranges; the start values come from the input
// record's serialisation, the text the chosen XPaths were counted on.
#include "qelvox-gui-batch-options.h"

#include <cstdio>
#include <optional>
#include <string>

#include "model/batch_generator.h"
#include "model/batch_ranges.h"
#include "model/export_names.h"
#include "model/parameter_tree.h"
#include "qelvox-gui-controls.h"
#include "qelvox-gui-prefs.h"

namespace {

// Working state of one wizard run, allocated zeroed by archive_options and released there once the
// main loop has ended. The widget pointers are borrowed from the wizard's widget tree. The three
// entries of the second range stay null when one parameter is scanned, and other functions test
// start2Entry to tell the two cases apart.
struct wizard_range_data {
  GtkWidget *wizard;
  GtkWidget *start1Entry, *end1Entry, *nsteps1Entry;
  GtkWidget *start2Entry, *end2Entry, *nsteps2Entry;
  // Bit masks of PARAMETER_ flags saying what kind of value each XPath accepts; allowed2 is 0 when
  // there is no second parameter.
  int allowed1, allowed2;
  GtkWidget *archiveEntry;
  // True when both parameters are weight fractions of one layer, in which case the two ranges are
  // proposed as a pair.
  gboolean same_layer;
  // The assistant page whose completeness check_range_page switches; it must be set before the
  // first check.
  GtkWidget *rangePage;
};

// What the closing handlers need to hand results back. It lives on the stack of archive_options,
// which stays valid because that function waits in a nested main loop while the handlers run.
struct wizard_archive_close_data {
  wizard_range_data *wrd;
  options_widget *ow;
  archive_options_data *aod;
  qel_main_options *xmo;
  // The result of archive_options: it starts at 0, and wizard_archive_close is the one place that
  // sets it to 1.
  int rv;
};

// Set just before the nested main loop starts and cleared just after it ends, so the accessors at
// the end can reach the wizard while archive_options is blocked.
wizard_range_data *running_wizard = nullptr;

// Ties a preference key to the options_widget field that will hold its check box. The pointer to
// member lets one loop create the boxes and still store each under its own name.
struct SwitchRow {
  const char *label;
  int kind;
  const char *tooltip;
  GtkWidget *options_widget::*widget;
};

// The order here is the order of the boxes on screen. read_options_frame reads the fields by name
// and not through this table, so a new row also needs a line there.
constexpr SwitchRow switch_rows[] = {
    {"Simulate M-lines", QELVOX_GUI_PREFS_M_LINES,
     "Enables the simulation of M-lines. Disabling this option may lead to a significant performance increase. Should "
     "always be enabled when high atomic number elements are present in the sample.",
     &options_widget::Mlines_prefsW},
    {"Simulate the radiative cascade effect", QELVOX_GUI_PREFS_RAD_CASCADE,
     "Enables the simulation of the radiative cascade effect (atomic relaxation). Should always be enabled unless one "
     "needs to investigate the contribution of the radiative cascade effect.",
     &options_widget::rad_cascade_prefsW},
    {"Simulate the non-radiative cascade effect", QELVOX_GUI_PREFS_NONRAD_CASCADE,
     "Enables the simulation of the non-radiative cascade effect (atomic relaxation). Should always be enabled unless "
     "one needs to investigate the contribution of the non-radiative cascade effect.",
     &options_widget::nonrad_cascade_prefsW},
    {"Enable variance reduction techniques", QELVOX_GUI_PREFS_VARIANCE_REDUCTION,
     "Disabling this option enables the brute-force method. Should only be used in combination with a high number of "
     "simulated photons.",
     &options_widget::variance_reduction_prefsW},
    {"Enable pulse pile-up simulation", QELVOX_GUI_PREFS_PILE_UP,
     "When activated, will estimate detector electronics pulse pile-up. Determined by the pulse width parameter in "
     "Detector settings.",
     &options_widget::pile_up_prefsW},
    {"Enable Poisson noise generation", QELVOX_GUI_PREFS_POISSON,
     "Enabling this feature will add noise according to a Poisson distribution the convoluted spectra",
     &options_widget::poisson_prefsW},
    {"Enable escape peaks support", QELVOX_GUI_PREFS_ESCAPE_PEAKS,
     "Enabling this feature will add fluorescence and Compton escape peaks to the convoluted spectra",
     &options_widget::escape_peaks_prefsW},
    {"Enable advanced Compton scattering simulation", QELVOX_GUI_PREFS_ADVANCED_COMPTON,
     "Enabling this feature will improve the simulation of the Compton scattering, and add support for the Compton "
     "fluorescence photons. Warning: due to the added complexity, the code will slow down considerably (at least a "
     "factor of 2, and increases with higher atomic number)",
     &options_widget::advanced_compton_prefsW},
    {"Enable OpenCL", QELVOX_GUI_PREFS_OPENCL,
     "Enabling OpenCL will have the simulation use the GPU in order to calculate the solid angle grids, resulting in "
     "considerably speed-up. Requires the installation of OpenCL drivers. Consult the website of the manufacturer of "
     "your videocard for more information",
     &options_widget::opencl_prefsW},
};

// The value starts zeroed, so if the lookup fails and the error handler returns, the caller sees
// false or a null string. For a string preference the caller releases the s member with g_free.
qelvox_prefs_val read_pref(GtkWidget *main_window, int kind) {
  qelvox_prefs_val value{};
  if (qelvox_gui_get_prefs(kind, &value) == 0) preferences_error_handler(main_window);
  return value;
}

bool active(GtkWidget *box) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)); }

// Copies the text, because GTK's pointer belongs to the entry and may not outlive its next change.
// A null entry gives an empty string.
std::string text_of(GtkWidget *entry) { return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : ""; }

// ---------------------------------------------------------------- range page

void mark(GtkWidget *entry, bool red) {
  // The second range's entries are null in a scan of one parameter, and check_range_page passes
  // all six without testing them.
  if (!entry) return;
  if (red) {
    GdkColor colour;
    gdk_color_parse("red", &colour);
    gtk_widget_modify_base(entry, GTK_STATE_NORMAL, &colour);
  } else {
    // A null colour removes the override and brings back the base colour of the theme.
    gtk_widget_modify_base(entry, GTK_STATE_NORMAL, nullptr);
  }
}

// Rereads every entry on each change instead of just the edited one, since the rules take both
// ranges together, along with the same_layer flag. One pass then updates the red marks and the
// page state, so an entry that becomes valid loses its mark at once.
void check_range_page(wizard_range_data *wrd) {
  qelvox_gui::RangeTexts first{text_of(wrd->start1Entry), text_of(wrd->end1Entry), text_of(wrd->nsteps1Entry)};
  // Left empty for a single parameter, which is how the rules learn that there is no second range.
  std::optional<qelvox_gui::RangeTexts> second;
  if (wrd->start2Entry)
    second = qelvox_gui::RangeTexts{text_of(wrd->start2Entry), text_of(wrd->end2Entry), text_of(wrd->nsteps2Entry)};
  qelvox_gui::RangePageCheck check =
      qelvox_gui::check_range_page(first, wrd->allowed1, second, wrd->allowed2, wrd->same_layer);
  // The order must match check.marked: 0 to 2 are start, end and steps of the first range, 3 to 5
  // those of the second. Index 4, for example, colours end2Entry.
  GtkWidget *entries[] = {wrd->start1Entry, wrd->end1Entry, wrd->nsteps1Entry,
                          wrd->start2Entry, wrd->end2Entry, wrd->nsteps2Entry};
  for (int k = 0; k < 6; ++k) mark(entries[k], check.marked[k]);
  // While the page is incomplete the assistant keeps its forward button disabled, so the user
  // cannot reach the confirmation with ranges that the rules reject.
  gtk_assistant_set_page_complete(GTK_ASSISTANT(wrd->wizard), wrd->rangePage, check.complete);
}

void wizard_range_changed_cb(GtkEditable *, wizard_range_data *wrd) { check_range_page(wrd); }

void archivesaveButton_clicked_cb(GtkButton *saveButton, GtkEntry *archiveEntry) {
  // For a widget that is not inside a window, GTK returns the topmost ancestor, which need not be
  // a window; hence the type test before it is used as parent.
  GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(saveButton));
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new("Select the filename of the QLVA file",
                                  GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  GtkFileFilter *filter = gtk_file_filter_new();
  // Filter patterns are case sensitive, so each letter is given in both cases to match .qlva as
  // well as .QLVA.
  gtk_file_filter_add_pattern(filter, "*.[qQ][lL][vV][aA]");
  gtk_file_filter_set_name(filter, "QEL-VOX archive files");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The chooser returns the name in the file system's encoding, while an entry needs UTF-8. If
    // there is no name or the conversion fails, the result is null and the entry keeps its former
    // text.
    gchar *utf8 = name ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
    if (utf8) gtk_entry_set_text(archiveEntry, qelvox_gui::with_suffix(utf8, ".qlva").c_str());
    g_free(utf8);
    g_free(name);
  }
  gtk_widget_destroy(dialog);
}

// ---------------------------------------------------------------- wizard handlers

void wizard_archive_close(GtkAssistant *wizard, wizard_archive_close_data *data) {
  // Runs when the apply button of the confirmation page, the last one, is pressed. Everything must
  // be read before the wizard is destroyed, because the entries and the options frame go with it.
  wizard_range_data *wrd = data->wrd;
  read_options_frame(data->ow, data->xmo);
  archive_options_data *aod = data->aod;
  // Text that does not parse as a number becomes 0.0. With the steps entry left as proposed, "10"
  // gives nsteps1 = 10.
  aod->start_value1 = qelvox_gui::parse_decimal(text_of(wrd->start1Entry)).value_or(0.0);
  aod->end_value1 = qelvox_gui::parse_decimal(text_of(wrd->end1Entry)).value_or(0.0);
  aod->nsteps1 = static_cast<int>(qelvox_gui::leading_integer(text_of(wrd->nsteps1Entry)));
  if (wrd->start2Entry) {
    aod->start_value2 = qelvox_gui::parse_decimal(text_of(wrd->start2Entry)).value_or(0.0);
    aod->end_value2 = qelvox_gui::parse_decimal(text_of(wrd->end2Entry)).value_or(0.0);
    aod->nsteps2 = static_cast<int>(qelvox_gui::leading_integer(text_of(wrd->nsteps2Entry)));
  } else {
    // Overwrites the second range explicitly, so values left in the caller's struct from an
    // earlier run do not survive into a scan of one parameter.
    aod->start_value2 = aod->end_value2 = 0.0;
    aod->nsteps2 = 0;
  }
  // The old name is released first, so on entry qlva_file must be null or a string from GLib's
  // allocator. The new copy belongs to the caller's struct.
  g_free(aod->qlva_file);
  aod->qlva_file = g_strdup(text_of(wrd->archiveEntry).c_str());
  data->rv = 1;
  // Destroying the wizard triggers the "destroy" handler, which quits the main loop;
  // archive_options resumes after this handler has returned.
  gtk_widget_destroy(GTK_WIDGET(wizard));
}

// The assistant does not close itself on "cancel", so the handler has to destroy it. Neither the
// range data nor the simulation options have been written at this point, and the caller's structs
// stay as they were.
void wizard_archive_cancel(GtkAssistant *wizard, wizard_archive_close_data *data) {
  data->rv = 0;
  gtk_widget_destroy(GTK_WIDGET(wizard));
}

// Closing the window through the window manager counts as a cancel. Returning FALSE leaves the
// event to GTK's own handling.
gboolean wizard_archive_delete_event(GtkWidget *, GdkEvent *, wizard_archive_close_data *data) {
  data->rv = 0;
  return FALSE;
}

// Labels do not wrap by default, and the long introduction would otherwise stretch the wizard to
// the width of its text.
GtkWidget *wrapped_label(const char *text) {
  GtkWidget *label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  return label;
}

// The page has to be appended before its type, title and state can be set, since the assistant
// looks pages up by their widget. Pages start incomplete in GTK, so each is marked complete here;
// the range page is judged again later by check_range_page. The returned widget is the handle for
// that.
GtkWidget *add_page(GtkWidget *wizard, GtkWidget *content, GtkAssistantPageType type, const char *title) {
  gtk_widget_show_all(content);
  gtk_assistant_append_page(GTK_ASSISTANT(wizard), content);
  gtk_assistant_set_page_type(GTK_ASSISTANT(wizard), content, type);
  gtk_assistant_set_page_title(GTK_ASSISTANT(wizard), content, title);
  gtk_assistant_set_page_complete(GTK_ASSISTANT(wizard), content, TRUE);
  return content;
}

struct RangeRow {
  GtkWidget *start, *end, *steps;
};

// Builds a heading and a line of three entries in box and returns the entries, which the box owns.
// They are filled before any "changed" handler is connected, so no check runs on a half-built
// page.
RangeRow range_rows(GtkWidget *box, const std::string &heading, const qelvox_gui::RangeProposal &proposal) {
  GtkWidget *title = gtk_label_new(nullptr);
  // Escaping is needed because the heading contains an XPath, and characters such as < or & would
  // break the markup.
  gchar *markup = g_markup_printf_escaped("<b>%s</b>", heading.c_str());
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  GtkWidget *heading_row = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(heading_row), title, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), heading_row, FALSE, FALSE, 2);
  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  RangeRow entries{gtk_entry_new(), gtk_entry_new(), gtk_entry_new()};
  gtk_entry_set_text(GTK_ENTRY(entries.start), qelvox_gui::proposal_text(proposal.start).c_str());
  gtk_entry_set_text(GTK_ENTRY(entries.end), qelvox_gui::proposal_text(proposal.end).c_str());
  gtk_entry_set_text(GTK_ENTRY(entries.steps), "10");
  const std::pair<const char *, GtkWidget *> cells[] = {
      {"Start", entries.start}, {"End", entries.end}, {"#Steps", entries.steps}};
  for (const auto &[label, entry] : cells) {
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 10);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 2);
  }
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 2);
  return entries;
}

}  // namespace

// ---------------------------------------------------------------- the frame

void custom_detector_response_toggled_cb(GtkToggleButton *button, options_widget *ow) {
  // Also called directly by create_options_frame to set the initial state, so it must depend on
  // nothing but the button and the two widgets it switches.
  gboolean on = gtk_toggle_button_get_active(button);
  gtk_widget_set_sensitive(ow->custom_detector_response_prefsE, on);
  gtk_widget_set_sensitive(ow->custom_detector_response_prefsB, on);
}

// Builds the frame with its boxes set from the stored preferences. The boxes get no handler that
// writes back, so a change made here affects just the options later read by read_options_frame.
options_widget *create_options_frame(GtkWidget *main_window) {
  auto *ow = g_new0(options_widget, 1);
  ow->superframe = gtk_vbox_new(TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(ow->superframe), 10);
  // Hands ow to the frame, which frees it when it is itself finalised. Callers must not free it,
  // nor use it once the window holding the frame has been destroyed.
  g_object_set_data_full(G_OBJECT(ow->superframe), "options-widget", ow, g_free);
  for (const SwitchRow &row : switch_rows) {
    GtkWidget *box = gtk_check_button_new_with_label(row.label);
    // Stores the box in the field named by the row, for example Mlines_prefsW for the first one.
    ow->*row.widget = box;
    gtk_widget_set_tooltip_text(box, row.tooltip);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), read_pref(main_window, row.kind).b);
    gtk_box_pack_start(GTK_BOX(ow->superframe), box, TRUE, FALSE, 0);
  }
  GtkWidget *row = gtk_hbox_new(FALSE, 0);
  ow->custom_detector_response_prefsC = gtk_check_button_new_with_label("Custom detector response");
  gtk_widget_set_tooltip_text(
      ow->custom_detector_response_prefsC,
      "Loads an alternative detector response routine from a dynamically loadable module. This module must export a "
      "function called \"qel_detector_convolute_all_custom\". More information can be found in the manual");
  ow->custom_detector_response_prefsE = gtk_entry_new();
  // Blocks typing, but the program can still set the text, as happens below with the stored module
  // name.
  gtk_editable_set_editable(GTK_EDITABLE(ow->custom_detector_response_prefsE), FALSE);
  ow->custom_detector_response_prefsB = gtk_button_new_from_stock(GTK_STOCK_OPEN);
  g_signal_connect(ow->custom_detector_response_prefsB, "clicked", G_CALLBACK(custom_detector_response_clicked_cb),
                   ow->custom_detector_response_prefsE);
  g_signal_connect(ow->custom_detector_response_prefsC, "toggled", G_CALLBACK(custom_detector_response_toggled_cb), ow);
  gtk_box_pack_start(GTK_BOX(row), ow->custom_detector_response_prefsC, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), ow->custom_detector_response_prefsE, TRUE, TRUE, 3);
  gtk_box_pack_end(GTK_BOX(row), ow->custom_detector_response_prefsB, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(ow->superframe), row, TRUE, FALSE, 0);
  qelvox_prefs_val module = read_pref(main_window, QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE);
  // A null string means that no module is stored: the box stays off and the entry empty.
  if (module.s) {
    gtk_entry_set_text(GTK_ENTRY(ow->custom_detector_response_prefsE), module.s);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ow->custom_detector_response_prefsC), TRUE);
  }
  // GTK emits "toggled" on a change of state, so a box that stays off would never run the handler,
  // and the entry and button would remain enabled. This call covers that case.
  custom_detector_response_toggled_cb(GTK_TOGGLE_BUTTON(ow->custom_detector_response_prefsC), ow);
  // The entry has made its own copy of the text, so the preference string can go.
  g_free(module.s);
  return ow;
}

// Copies the state of the frame into options without changing the frame. The module name is a
// fresh copy that passes to the owner of options.
void read_options_frame(const options_widget *ow, qel_main_options *options) {
  options->use_M_lines = active(ow->Mlines_prefsW);
  options->use_cascade_radiative = active(ow->rad_cascade_prefsW);
  options->use_cascade_auger = active(ow->nonrad_cascade_prefsW);
  options->use_variance_reduction = active(ow->variance_reduction_prefsW);
  options->use_sum_peaks = active(ow->pile_up_prefsW);
  options->use_poisson = active(ow->poisson_prefsW);
  options->use_escape_peaks = active(ow->escape_peaks_prefsW);
  options->use_advanced_compton = active(ow->advanced_compton_prefsW);
  options->use_opencl = active(ow->opencl_prefsW);
  std::string module = text_of(ow->custom_detector_response_prefsE);
  // Both conditions count: a name left in the entry with the box off gives null, and so does a
  // ticked box with an empty entry.
  options->custom_detector_response =
      active(ow->custom_detector_response_prefsC) && !module.empty() ? g_strdup(module.c_str()) : nullptr;
}

// ---------------------------------------------------------------- the wizard

int archive_options(GtkWidget *main_window, qel_input *input, qel_main_options *xmo, const char *filename,
                    const char *xpath1, const char *xpath2, int allowed1, int allowed2, archive_options_data *aod) {
  // Runs the whole wizard and blocks until it closes, returning 1 if the user confirmed and 0 on
  // cancel or failure. The early returns below come before any widget or data is created, so they
  // have nothing to release and leave aod and xmo untouched.
  const std::string serialised = qelvox_gui::serialise_input(*input);
  if (serialised.empty()) {
    std::fprintf(stderr, "xmlReadFile error for %s\n", filename);
    return 0;
  }
  std::optional<double> current1 = qelvox_gui::serialised_value(serialised, xpath1);
  if (!current1) return 0;
  std::optional<double> current2;
  if (xpath2) {
    current2 = qelvox_gui::serialised_value(serialised, xpath2);
    if (!current2) return 0;
  }
  // The flags are tested first, so the layer lookup runs just for two weight fractions, and the
  // leading test keeps a null xpath2 away from it.
  const bool same_layer = xpath2 && (allowed1 & PARAMETER_WEIGHT_FRACTION) && (allowed2 & PARAMETER_WEIGHT_FRACTION) &&
                          qelvox_gui::same_layer_in_serialisation(serialised, xpath1, xpath2);
  qelvox_gui::RangeProposal proposal1, proposal2;
  if (same_layer) {
    // The two fractions are proposed together from both current values, and the test for
    // PARAMETER_DOUBLE below is skipped for such a pair.
    auto pair = qelvox_gui::propose_same_layer_range(*current1, *current2);
    proposal1 = pair[0];
    proposal2 = pair[1];
  } else {
    // A missing second parameter is not tested. Each scanned parameter must carry the
    // PARAMETER_DOUBLE bit, and one without it ends the call before the wizard appears.
    if (!(allowed1 & PARAMETER_DOUBLE) || (xpath2 && !(allowed2 & PARAMETER_DOUBLE))) {
      std::fprintf(stderr, "only PARAMETER_DOUBLE is allowed for now\n");
      return 0;
    }
    proposal1 = qelvox_gui::propose_range(*current1, allowed1);
    // current2 can be dereferenced because a given xpath2 without a value has already returned
    // above. Without xpath2, proposal2 keeps its defaults and is not used.
    if (xpath2) proposal2 = qelvox_gui::propose_range(*current2, allowed2);
  }

  GtkWidget *wizard = gtk_assistant_new();
  gtk_window_set_title(GTK_WINDOW(wizard), "Simulation options");
  gtk_window_set_modal(GTK_WINDOW(wizard), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(wizard), GTK_WINDOW(main_window));
  // If the main window goes away the wizard is destroyed too, which quits the nested loop with rv
  // still 0, so the call ends like a cancel.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(wizard), TRUE);
  gtk_window_set_position(GTK_WINDOW(wizard), GTK_WIN_POS_CENTER);

  add_page(wizard,
           wrapped_label("Use this wizard to set the simulation options and to set the range of values that the "
                         "selected parameter(s) will assume. Afterwards, the batch simulation interface will be "
                         "produced: launch the simulations by clicking the \"\u25b8\" button. Afterwards an interface "
                         "will be produced that will allow the user to inspect the results of the simulations."),
           GTK_ASSISTANT_PAGE_INTRO, "Introduction");
  options_widget *ow = create_options_frame(main_window);
  add_page(wizard, ow->superframe, GTK_ASSISTANT_PAGE_CONTENT, "General options");

  // Zeroed allocation matters: the second range's entries stay null unless they are assigned
  // below, and that null marks a scan of one parameter.
  auto *wrd = g_new0(wizard_range_data, 1);
  wrd->wizard = wizard;
  wrd->allowed1 = allowed1;
  wrd->allowed2 = xpath2 ? allowed2 : 0;
  wrd->same_layer = same_layer;
  GtkWidget *box = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 3);
  RangeRow row1 = range_rows(
      box, xpath2 ? std::string("XPath parameter 1: ") + xpath1 : std::string("XPath parameter: ") + xpath1, proposal1);
  wrd->start1Entry = row1.start;
  wrd->end1Entry = row1.end;
  wrd->nsteps1Entry = row1.steps;
  if (xpath2) {
    RangeRow row2 = range_rows(box, std::string("XPath parameter 2: ") + xpath2, proposal2);
    wrd->start2Entry = row2.start;
    wrd->end2Entry = row2.end;
    wrd->nsteps2Entry = row2.steps;
  }
  GtkWidget *archive_row = gtk_hbox_new(FALSE, 2);
  wrd->archiveEntry = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(wrd->archiveEntry), FALSE);
  std::string archive_name = input->general->outputfile ? input->general->outputfile : "";
  // Replaces just the last character, so "scan.qlvo" becomes "scan.qlva". The test is needed
  // because back() is undefined on an empty string.
  if (!archive_name.empty()) archive_name.back() = 'a';
  gtk_entry_set_text(GTK_ENTRY(wrd->archiveEntry), archive_name.c_str());
  GtkWidget *save = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
  g_signal_connect(save, "clicked", G_CALLBACK(archivesaveButton_clicked_cb), wrd->archiveEntry);
  gtk_box_pack_start(GTK_BOX(archive_row), gtk_label_new("QLVA file"), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(archive_row), wrd->archiveEntry, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(archive_row), save, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), archive_row, FALSE, FALSE, 2);
  wrd->rangePage = add_page(wizard, box, GTK_ASSISTANT_PAGE_CONTENT, "Select parameter ranges and file location");
  add_page(wizard,
           wrapped_label("Confirm the options selected on the previous pages and continue with the simulation?"),
           GTK_ASSISTANT_PAGE_CONFIRM, "Confirmation");

  // Connected after rangePage is set, since the handler uses it. The second range's entries may be
  // null and are skipped.
  for (GtkWidget *entry :
       {wrd->start1Entry, wrd->end1Entry, wrd->nsteps1Entry, wrd->start2Entry, wrd->end2Entry, wrd->nsteps2Entry})
    if (entry) g_signal_connect(entry, "changed", G_CALLBACK(wizard_range_changed_cb), wrd);
  // A proposal that found no room starts the page incomplete.
  check_range_page(wrd);

  // rv starts at 0, so any way of closing that bypasses the close handler counts as not confirmed.
  wizard_archive_close_data data{wrd, ow, aod, xmo, 0};
  g_signal_connect(wizard, "cancel", G_CALLBACK(wizard_archive_cancel), &data);
  g_signal_connect(wizard, "close", G_CALLBACK(wizard_archive_close), &data);
  g_signal_connect(wizard, "delete-event", G_CALLBACK(wizard_archive_delete_event), &data);
  // Every way of ending the wizard passes through its destruction, so this one handler ends the
  // nested loop below in all cases.
  g_signal_connect(wizard, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  running_wizard = wrd;
  gtk_widget_show_all(wizard);
  gtk_main();
  // Cleared before wrd is freed, so that the accessors cannot return a pointer into released
  // memory. The options data is not freed here, since it belongs to its frame.
  running_wizard = nullptr;
  g_free(wrd);
  return data.rv;
}

GtkWidget *qelvox_gui_range_wizard() { return running_wizard ? running_wizard->wizard : nullptr; }

// Gives an empty struct when no wizard is running. The second range's entries are null for one
// parameter, and the pointers are borrowed: they hold just as long as the wizard is open.
RangeWizardEntries qelvox_gui_range_wizard_entries() {
  if (!running_wizard) return {};
  const wizard_range_data &w = *running_wizard;
  return {w.start1Entry, w.end1Entry, w.nsteps1Entry, w.start2Entry, w.end2Entry, w.nsteps2Entry, w.archiveEntry};
}
