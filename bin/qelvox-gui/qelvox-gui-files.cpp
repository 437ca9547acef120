/*
 * Carries the input and output files of the GUI between disk, widgets and undo history: new, open,
 * open recent, save, save as, import and the choice of an output file. Callbacks that replace the
 * edited input first go through process_pre_file_operation, which may itself save, and go on only
 * when it returns 1. Opening then refills the widgets, resets the undo history and sets the title
 * and save buttons. Saving works from the history's current snapshot, so the widgets must already
 * be reflected there; only the comments text is fetched at the moment of saving.
 */
#include "qelvox-gui-files.h"

#include <memory>
#include <string>

#include "model/export_names.h"
#include "model/file_names.h"
#include "qel_xml.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui.h"

namespace {

// The format must hold exactly one %s, which receives value. GLib allocates the text, so it is
// copied into the string before g_free releases it.
std::string printf_text(const char *format, const std::string &value) {
  gchar *text = g_strdup_printf(format, value.c_str());
  std::string result(text);
  g_free(text);
  return result;
}

// The new filter has a floating reference, which gtk_file_chooser_add_filter takes over; callers
// therefore add it to a chooser and never free it.
GtkFileFilter *pattern_filter(const char *name, std::initializer_list<const char *> patterns) {
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char *pattern : patterns) gtk_file_filter_add_pattern(filter, pattern);
  return filter;
}

// The bracket pairs accept either case of each letter, so run.qlvi and RUN.QLVI both match where
// pattern matching is case sensitive.
constexpr const char *input_pattern = "*.[qQ][lL][vV][iI]";
constexpr const char *output_pattern = "*.[qQ][lL][vV][oO]";
constexpr const char *archive_pattern = "*.[qQ][lL][vV][aA]";

// Builds a modal chooser but does not run it. The caller runs it and must destroy it on every
// path, after reading the file name. A null parent is allowed.
GtkWidget *file_chooser(const char *title, GtkWidget *parent, GtkFileChooserAction action, const char *accept_stock) {
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new(title, parent ? GTK_WINDOW(parent) : nullptr, action, GTK_STOCK_CANCEL,
                                  GTK_RESPONSE_CANCEL, accept_stock, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  // GTK asks about replacing the name as the user typed it. A caller that appends a suffix
  // afterwards ends up with a name this question did not cover.
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  return chooser;
}

// GTK returns null when no local file is selected; that becomes an empty string here, so callers
// never handle a null pointer.
std::string chosen_path(GtkWidget *chooser) {
  gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  std::string result(path ? path : "");
  g_free(path);
  return result;
}

// Opened and saved files are offered again under Open Recent.
void remember_recent(const std::string &path) {
  // The recent list works with URIs. The conversion fails with null for a relative path, and the
  // file is then simply not listed.
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
  g_free(uri);
}

void focus_input_page() {
  if (GtkWidget *box = qelvox_gui_input_page_box()) gtk_widget_grab_focus(box);
}

// Called after a successful write, when there is nothing left to save. Either widget may still be
// null and is then skipped.
void set_save_insensitive() {
  for (GtkWidget *widget : {saveW, saveT}) {
    if (widget) gtk_widget_set_sensitive(widget, FALSE);
  }
}

// The order matters: the snapshot is validated only once check_changeables has returned 1. Both
// save paths ask this before touching the snapshot or the disk.
bool input_may_be_saved() {
  return check_changeables() == 1 && qel_validate_input(qelvox_gui_history().current_input()) == 0;
}

// Every save stores what the comments view holds.
void take_comments_into_snapshot() {
  // This edits the current snapshot in place and pushes no undo step. The old text is freed first
  // because the snapshot owns it; g_free accepts null.
  qel_input *input = qelvox_gui_history().current_input();
  g_free(input->general->comments);
  input->general->comments = g_strdup(qelvox_gui_comments_text().c_str());
}

// The results page is shown before the file is read, so it stays in front even when reading fails.
// Title and recent list change only on success.
void open_output_file(const std::string &path, GtkWidget *window) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
  if (plot_spectra_from_file(path.c_str()) == 1) {
    update_qelvox_title_qlvo(qel_base_name(path).c_str(), window);
    remember_recent(path);
  } else
    qelvox_gui_error_dialog(window, printf_text("Could not read file %s", path).c_str());
}

void open_archive_file(const std::string &path, GtkWidget *window) {
  auto *data = g_new0(dialog_helper_qlva_data, 1);
  data->window = window;
  data->filename = g_strdup(path.c_str());
  dialog_helper_qlva_cb(data);
}

// An input file after the prompt allowed it: shown on the input page, or
// an error dialog that leaves the edited input as it was.
void open_input_after_prompt(const std::string &path, GtkWidget *window) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), input_page);
  if (qelvox_gui_open_input_file(path.c_str(), window) == 0)
    qelvox_gui_error_dialog(window, printf_text("Could not read file %s: model is incomplete/invalid", path).c_str());
}

// Reads the input of an input or output file for an import; none after a
// failure.
qel_input *read_import_source(const std::string &path) {
  // The kind is judged by the file name alone, and other kinds, archives included, give null. The
  // caller owns the returned record.
  switch (qel_file_kind_by_name(path)) {
    case QelFileKind::input: {
      qel_input *input = nullptr;
      return qel_read_input_xml(path.c_str(), &input) ? input : nullptr;
    }
    case QelFileKind::output: {
      qel_output *output = nullptr;
      if (qel_read_output_xml(path.c_str(), &output) == 0) return nullptr;
      qel_input *input = nullptr;
      // The input belongs to the output record, so it is copied before that record is freed.
      qel_copy_input(output->input, &input);
      qel_free_output(output);
      return input;
    }
    default:
      return nullptr;
  }
}

// The "Import components" dialog: the OR of the ticked sections, or -1.
int ask_import_sections(GtkWidget *window) {
  // The result tells cancel (-1) apart from OK with nothing ticked (0). With only Composition and
  // Geometry ticked it is the OR of those two flags.
  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Import components", GTK_WINDOW(window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_OK, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 5);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  struct Section {
    const char *label;
    int flag;
    GtkWidget *box;
  } sections[] = {{"Composition", IMPORT_SELECT_COMPOSITION, nullptr},
                  {"Geometry", IMPORT_SELECT_GEOMETRY, nullptr},
                  {"Excitation", IMPORT_SELECT_EXCITATION, nullptr},
                  {"Beam absorbers", IMPORT_SELECT_BEAMABSORBERS, nullptr},
                  {"Detection absorbers", IMPORT_SELECT_DETECTIONABSORBERS, nullptr},
                  {"Detection settings", IMPORT_SELECT_DETECTORSETTINGS, nullptr}};
  // The loop takes references because each new check button is stored in the array and read again
  // after the dialog has run.
  for (Section &section : sections) {
    section.box = gtk_check_button_new_with_label(section.label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(section.box), TRUE);
    gtk_box_pack_start(GTK_BOX(content), section.box, FALSE, FALSE, 2);
  }
  gtk_widget_show_all(content);
  int flags = -1;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    flags = 0;
    for (const Section &section : sections) {
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(section.box))) flags |= section.flag;
    }
  }
  // The check buttons die with the dialog, so their states must have been collected by now.
  gtk_widget_destroy(dialog);
  return flags;
}

}  // namespace

// Returns 1 on success. A failed read returns 0 before any widget, history or title is touched. It
// does not ask about unsaved changes, so callers with an edited input must run
// process_pre_file_operation first.
int qelvox_gui_open_input_file(const char *path, GtkWidget *window) {
  qel_input *input = nullptr;
  if (qel_read_input_xml(path, &input) == 0) return 0;
  change_all_values(input);
  reset_undo_buffer(input, path);
  remember_recent(path);
  update_qelvox_title_qlvi(qel_base_name(path).c_str(), window);
  adjust_save_buttons();
  return 1;
}

// Returns 1 when the caller may replace the current input and 0 when it must stop. No dialog
// appears if the input is new or just saved. Otherwise the user's choice decides, and a save that
// fails or is cancelled counts as a stop.
int process_pre_file_operation(GtkWidget *window) {
  int status = 0;
  check_changes_saved(&status);
  if (status == CHECK_CHANGES_JUST_SAVED || status == CHECK_CHANGES_NEW) return 1;
  const bool saved_before = status == CHECK_CHANGES_SAVED_BEFORE;
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
      saved_before ? "You have made changes since your last save. This is your last chance to save them or they "
                     "will be lost otherwise!"
                   : "You have never saved the introduced information. This is your last chance to save it or it "
                     "will be lost otherwise!");
  gtk_window_set_title(GTK_WINDOW(dialog), "");
  // The responses 0, 1 and 2 are private to this dialog. GTK's predefined responses are negative,
  // so they cannot collide with these; Cancel and closing the dialog both fall to the default case
  // and stop the operation.
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_SAVE_AS, 0);
  if (saved_before) gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_SAVE, 1);
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), GTK_STOCK_NO, 2);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  int go_on = 0;
  switch (response) {
    case 2:
      go_on = 1;
      break;
    case 1:
      // The prompt is passed as parent so that error dialogs and the chooser open above it, while
      // window is the one whose title may change. The prompt must therefore outlive the call.
      go_on = save_function(dialog, window);
      break;
    case 0:
      // A cancelled chooser returns 0 as well: the changes are not lost.
      go_on = saveas_function(dialog, window);
      break;
    default:
      go_on = 0;
  }
  gtk_widget_destroy(dialog);
  return go_on;
}

// Returns 1 when the input is stored on disk, including when it was already, and 0 otherwise.
// Without an earlier file name it hands over to saveas_function.
int save_function(GtkWidget *parent, GtkWidget *window) {
  int status = 0;
  const UndoSaved *saved = check_changes_saved(&status);
  if (status == CHECK_CHANGES_NEVER_SAVED || status == CHECK_CHANGES_NEW) return saveas_function(parent, window);
  if (status == CHECK_CHANGES_JUST_SAVED) return 1;
  if (!input_may_be_saved()) {
    qelvox_gui_error_dialog(parent, "Could not write to file: model is incomplete/invalid");
    return 0;
  }
  // The name is copied so that it stays valid while mark_saved updates the saved state.
  const std::string path = saved->filename;
  take_comments_into_snapshot();
  if (qel_write_input_xml(path.c_str(), qelvox_gui_history().current_input()) == 0) {
    qelvox_gui_error_dialog(parent, printf_text("Could not write to file %s: file writeable?", path).c_str());
    return 0;
  }
  // Reached only after a successful write; after a failure the input still counts as changed and
  // the save buttons stay as they were.
  qelvox_gui_history().mark_saved(path);
  set_save_insensitive();
  return 1;
}

// Returns 1 only after the file has been written; an invalid input, a cancelled chooser and a
// refused replacement all give 0, which process_pre_file_operation relies on to keep the changes.
int saveas_function(GtkWidget *parent, GtkWidget *window) {
  if (!input_may_be_saved()) {
    qelvox_gui_error_dialog(parent, "Could not write to file: model is incomplete/invalid");
    return 0;
  }
  GtkWidget *chooser = file_chooser("Save simulation inputfile", parent, GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_SAVE);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), pattern_filter("QEL-VOX inputfiles", {input_pattern}));
  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    return 0;
  }
  const std::string typed = chosen_path(chooser);
  const std::string path = qelvox_gui::with_suffix(typed, ".qlvi");
  // The final path can differ from the typed name GTK asked about, so both names are checked here.
  // The chooser is passed along and must still exist.
  if (!qelvox_gui::may_replace(chooser, typed, path)) {
    gtk_widget_destroy(chooser);
    return 0;
  }
  take_comments_into_snapshot();
  const int written = qel_write_input_xml(path.c_str(), qelvox_gui_history().current_input());
  // The result is kept and the chooser closed first, so the error dialog does not appear behind a
  // modal chooser.
  gtk_widget_destroy(chooser);
  if (written == 0) {
    qelvox_gui_error_dialog(parent,
                            printf_text("Could not write to file %s: model is incomplete/invalid", path).c_str());
    return 0;
  }
  qelvox_gui_history().mark_saved(path);
  remember_recent(path);
  update_qelvox_title_qlvi(qel_base_name(path).c_str(), window);
  set_save_insensitive();
  return 1;
}

void new_cb(GtkWidget *, gpointer window) {
  if (process_pre_file_operation(GTK_WIDGET(window)) == 0) return;
  qel_input *input = qel_init_empty_input();
  change_all_values(input);
  // The sentinel stands in for a file name, as an untitled input has none yet.
  reset_undo_buffer(input, qel_untitled_input_sentinel.c_str());
  update_qelvox_title_qlvi("New file", GTK_WIDGET(window));
  adjust_save_buttons();
  focus_input_page();
}

void load_from_file_cb(GtkWidget *, gpointer window_data) {
  GtkWidget *window = GTK_WIDGET(window_data);
  GtkWidget *chooser = file_chooser("Open simulation file", window, GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_OPEN);
  GtkFileFilter *input_filter = pattern_filter("QEL-VOX inputfiles", {input_pattern});
  GtkFileFilter *output_filter = pattern_filter("QEL-VOX outputfiles", {output_pattern});
  GtkFileFilter *archive_filter = pattern_filter("QEL-VOX archives", {archive_pattern});
  for (GtkFileFilter *filter : {input_filter, output_filter, archive_filter})
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  // The preselected filter follows the page in front: input files on the input and control pages,
  // output files elsewhere.
  const bool input_side = current_page == input_page || current_page == control_page;
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), input_side ? input_filter : output_filter);

  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    focus_input_page();
    return;
  }
  const std::string path = chosen_path(chooser);
  // The filter left selected, not the file's suffix, decides how the file is opened. Filters are
  // compared by pointer, and path and filter are both read while the chooser exists.
  GtkFileFilter *chosen = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  if (chosen == archive_filter) {
    gtk_widget_destroy(chooser);
    open_archive_file(path, window);
  } else if (chosen == output_filter) {
    open_output_file(path, window);
    gtk_widget_destroy(chooser);
  } else {
    // Only this branch asks about unsaved changes, since it replaces the edited input.
    if (process_pre_file_operation(window) == 0) {
      gtk_widget_destroy(chooser);
      return;
    }
    open_input_after_prompt(path, window);
    gtk_widget_destroy(chooser);
  }
  focus_input_page();
}

// Unlike load_from_file_cb there is no filter to go by, so the file name decides the kind. Unknown
// kinds are ignored.
void chooser_activated_cb(GtkRecentChooser *chooser, gpointer window_data) {
  GtkWidget *window = GTK_WIDGET(window_data);
  gchar *uri = gtk_recent_chooser_get_current_uri(chooser);
  // The conversion gives null for a URI that is not a local file, and the callback then ends
  // without a message.
  gchar *file = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  g_free(uri);
  if (file == nullptr) return;
  const std::string path(file);
  g_free(file);
  switch (qel_file_kind_by_name(path)) {
    case QelFileKind::input:
      if (process_pre_file_operation(window) == 1) open_input_after_prompt(path, window);
      break;
    case QelFileKind::output:
      open_output_file(path, window);
      break;
    case QelFileKind::archive:
      open_archive_file(path, window);
      break;
    case QelFileKind::other:
      break;
  }
  focus_input_page();
}

// The main window serves both as parent of the dialogs and as the window whose title changes.
void save_cb(GtkWidget *, gpointer window) { save_function(GTK_WIDGET(window), GTK_WIDGET(window)); }
void saveas_cb(GtkWidget *, gpointer window) { saveas_function(GTK_WIDGET(window), GTK_WIDGET(window)); }

void import_cb(GtkWidget *, gpointer window_data) {
  GtkWidget *window = GTK_WIDGET(window_data);
  GtkWidget *chooser =
      file_chooser("Select a QEL-VOX file to import from", window, GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_OPEN);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser),
                              pattern_filter("QEL-VOX input and output files", {input_pattern, output_pattern}));
  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    return;
  }
  const std::string path = chosen_path(chooser);
  gtk_widget_destroy(chooser);
  // The record is freed when this callback returns, so the widgets and the undo history may only
  // copy from it, not keep the pointer.
  std::unique_ptr<qel_input, InputRecordDeleter> source(read_import_source(path));
  if (!source) {
    qelvox_gui_error_dialog(window, printf_text("Could not read file %s: model is incomplete/invalid", path).c_str());
    return;
  }
  const int sections = ask_import_sections(window);
  // Covers both a cancelled dialog (-1) and no ticked section (0): neither changes a widget nor
  // pushes an undo step.
  if (sections > 0) {
    qel_input *from = source.get();
    if (sections & IMPORT_SELECT_COMPOSITION) change_all_values_composition(from);
    if (sections & IMPORT_SELECT_GEOMETRY) change_all_values_geometry(from);
    if (sections & IMPORT_SELECT_EXCITATION) change_all_values_excitation(from);
    if (sections & IMPORT_SELECT_BEAMABSORBERS) change_all_values_beamabsorbers(from);
    if (sections & IMPORT_SELECT_DETECTIONABSORBERS) change_all_values_detectionabsorbers(from);
    if (sections & IMPORT_SELECT_DETECTORSETTINGS) change_all_values_detectorsettings(from);
    gchar *filename = g_strdup(path.c_str());
    import_undo_data data{from, sections, filename};
    // The widgets are changed section by section, but the history gets a single step for all of
    // them, so one undo takes back the whole import.
    update_undo_buffer(IMPORT_FROM_FILE, &data);
    g_free(filename);
  }
  focus_input_page();
}

// Nothing is written here: the chosen name only goes into the entry and the undo history.
void select_outputfile_cb(GtkButton *, gpointer window_data) {
  GtkWidget *window = GTK_WIDGET(window_data);
  GtkWidget *chooser =
      file_chooser("Select the outputfile for the simulation", window, GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_SAVE);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), pattern_filter("QEL-VOX outputfiles", {output_pattern}));
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    const std::string path = qelvox_gui::with_suffix(chosen_path(chooser), ".qlvo");
    GtkWidget *entry = qelvox_gui_outputfile_entry();
    gtk_entry_set_text(GTK_ENTRY(entry), path.c_str());
    // The entry must hold the new text before this call, because the entry itself is what the
    // history is given.
    update_undo_buffer(OUTPUTFILE, entry);
  }
  gtk_widget_destroy(chooser);
}
