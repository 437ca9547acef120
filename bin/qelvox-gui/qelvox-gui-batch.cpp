// Batch set-up: the file chooser, the options dialogs, the parameter
// dialog, then the generated inputs of a one-file scan (model/
// batch_generator), the runner, the archive and its plot.
#include "qelvox-gui-batch.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/batch_generator.h"
#include "qel_xml.h"
#include "qelvox-gui-archive-plot.h"
#include "qelvox-gui-batch-options.h"
#include "qelvox-gui-batch-runner.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-parameter-tree.h"
#include "qelvox-gui-widget-kit.h"

namespace {

// Takes the user from a choice of input files to a finished batch. batchmode_button_clicked_cb
// sends several paths to several_files, which collects options and hands the files to the runner,
// and a single path to one_file, which asks for one or two parameters, generates the inputs, runs
// them and turns the output grid into an archive. When an options step is cancelled, its caller
// still frees what the step had allocated. batch_directory is shared state: PrivateDirectory sets
// it for the length of one scan and clears it afterwards.
std::string batch_directory;

// Passed to the wizard's signal handlers. It lives on the stack of specific_options, which stays
// in gtk_main until the assistant is destroyed, so the handlers may use it up to that point.
// options and ows are parallel arrays of nfiles entries, and rv receives the return value of
// specific_options.
struct wizard_close_data {
  qel_main_options *options;
  options_widget **ows;
  int nfiles;
  int *rv;
};

// The text goes through a "%s" format, so a percent sign in a file name such as 50%.qlvi is shown
// as it is and not read as a conversion.
void run_error(GtkWidget *main_window, const std::string &text) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(main_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Copies the choices of the file pages into the options records with the same index. Reading has
// to come before gtk_widget_destroy, which takes the page widgets with it and, through the destroy
// signal, ends the loop specific_options is waiting in.
void wizard_close(GtkAssistant *assistant, wizard_close_data *data) {
  // The introduction and confirmation pages hold no options: with three files the assistant has
  // five pages, so k runs over 0, 1 and 2.
  const int pages = gtk_assistant_get_n_pages(assistant) - 2;
  for (int k = 0; k < pages && k < data->nfiles; ++k) {
    std::printf("Processing file %i\n", k);
    read_options_frame(data->ows[k], &data->options[k]);
  }
  *data->rv = 1;
  gtk_widget_destroy(GTK_WIDGET(assistant));
}

void wizard_cancel(GtkAssistant *assistant, wizard_close_data *data) {
  *data->rv = 0;
  gtk_widget_destroy(GTK_WIDGET(assistant));
}

gboolean wizard_delete_event(GtkWidget *, GdkEvent *, wizard_close_data *data) {
  *data->rv = 0;
  // FALSE lets GTK go on with its default handling, which destroys the window; TRUE would keep the
  // wizard open.
  return FALSE;
}

GtkWidget *assistant_page(GtkWidget *assistant, GtkWidget *content, GtkAssistantPageType type, const char *title) {
  gtk_widget_show_all(content);
  gtk_assistant_append_page(GTK_ASSISTANT(assistant), content);
  gtk_assistant_set_page_type(GTK_ASSISTANT(assistant), content, type);
  gtk_assistant_set_page_title(GTK_ASSISTANT(assistant), content, title);
  // GTK keeps the forward button insensitive on a page that is not complete, and no page here has
  // a condition to wait for.
  gtk_assistant_set_page_complete(GTK_ASSISTANT(assistant), content, TRUE);
  return content;
}

// n must be the number of records allocated, since each may own a custom_detector_response string.
// A null array is accepted, and so are records that were never filled in, because they are zeroed
// and g_free ignores null.
void free_options(qel_main_options *options, int n) {
  if (!options) return;
  for (int k = 0; k < n; ++k) g_free(options[k].custom_detector_response);
  g_free(options);
}

// The private directory of one batch and everything in it; removed when
// the batch mode ends, whatever way.
class PrivateDirectory {
 public:
  // On failure path_ stays empty and error_ holds the reason, so the caller has to test path()
  // before using the directory.
  PrivateDirectory() {
    GError *error = nullptr;
    gchar *made = g_dir_make_tmp("qelvox-batch-XXXXXX", &error);
    if (made) {
      path_ = made;
      g_free(made);
    } else {
      error_ = error ? error->message : "unknown error";
      g_clear_error(&error);
    }
    batch_directory = path_;
  }
  ~PrivateDirectory() {
    if (path_.empty()) return;
    // The directory is emptied first because g_rmdir removes only an empty one. Entries are
    // unlinked one level deep, so a subdirectory would stay and keep its parent in place.
    if (GDir *dir = g_dir_open(path_.c_str(), 0, nullptr)) {
      while (const gchar *name = g_dir_read_name(dir)) {
        gchar *file = g_build_filename(path_.c_str(), name, nullptr);
        g_unlink(file);
        g_free(file);
      }
      g_dir_close(dir);
    }
    g_rmdir(path_.c_str());
    batch_directory.clear();
  }
  // A copy would remove the directory while the first owner still uses it.
  PrivateDirectory(const PrivateDirectory &) = delete;
  PrivateDirectory &operator=(const PrivateDirectory &) = delete;
  const std::string &path() const { return path_; }
  const std::string &error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

// Returns a window that is already shown and that the caller must destroy, and hands back its
// label so that set_progress can change the text between the blocking steps.
GtkWidget *progress_window(GtkWidget *main_window, GtkWidget **label) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main_window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 5);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 50);
  // gtk_true reports the close request as handled, so the user cannot dismiss the window while the
  // archive is being made.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);
  GtkWidget *box = gtk_vbox_new(FALSE, 0);
  *label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(*label), TRUE);
  gtk_label_set_markup(GTK_LABEL(*label), "<b>Converting QLVO files to archive</b>");
  gtk_box_pack_start(GTK_BOX(box), *label, TRUE, FALSE, 10);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("This may take a while..."), FALSE, FALSE, 10);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  // The cursor can be set only now: the widget has no GdkWindow until show_all has realised it.
  GdkCursor *watch = gdk_cursor_new(GDK_WATCH);
  gdk_window_set_cursor(gtk_widget_get_window(window), watch);
  gdk_cursor_unref(watch);
  while (gtk_events_pending()) gtk_main_iteration();
  return window;
}

// The archive steps block the main loop, so pending events are worked off here; otherwise the new
// text would not be drawn before the next step starts.
void set_progress(GtkWidget *label, const char *markup) {
  gtk_label_set_markup(GTK_LABEL(label), markup);
  while (gtk_events_pending()) gtk_main_iteration();
}

// Closing the question without an answer matches neither branch and starts nothing. Both branches
// free the options after a cancel too, because the options step allocates them before it shows its
// window.
void several_files(GtkWidget *main_window, GSList *paths) {
  GtkWidget *question = gtk_message_dialog_new(
      GTK_WINDOW(main_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "Set options for each input-file separately?");
  gint answer = gtk_dialog_run(GTK_DIALOG(question));
  gtk_widget_destroy(question);
  qel_main_options *options = nullptr;
  const int n = static_cast<int>(g_slist_length(paths));
  if (answer == GTK_RESPONSE_YES) {
    if (specific_options(main_window, &options, paths) == 1)
      batch_mode(main_window, options, paths, QEL_VOX_BATCH_MULTIPLE_OPTIONS, nullptr, nullptr, 0);
    free_options(options, n);
  } else if (answer == GTK_RESPONSE_NO) {
    if (general_options(main_window, &options) == 1)
      batch_mode(main_window, options, paths, QEL_VOX_BATCH_ONE_OPTION, nullptr, nullptr, 0);
    free_options(options, 1);
  }
}

// Owns the results of a scan as a table of pointers. A scan of n steps has n + 1 points, so 10
// steps by 4 steps gives 11 rows of 5 columns, and n2 = 0 gives a single column. Cells start null,
// the runner fills them, and the destructor frees just the filled ones.
struct OutputGrid {
  int rows = 0, columns = 0;
  qel_output ***grid = nullptr;
  OutputGrid(int n1, int n2) : rows(n1 + 1), columns(n2 + 1) {
    grid = g_new0(qel_output **, rows);
    for (int i = 0; i < rows; ++i) grid[i] = g_new0(qel_output *, columns);
  }
  ~OutputGrid() {
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < columns; ++j)
        if (grid[i][j]) qel_free_output(grid[i][j]);
      g_free(grid[i]);
    }
    g_free(grid);
  }
  OutputGrid(const OutputGrid &) = delete;
  OutputGrid &operator=(const OutputGrid &) = delete;
};

void one_file(GtkWidget *main_window, const char *path) {
  qel_input *input = nullptr;
  if (qel_read_input_xml(path, &input) == 0) {
    run_error(main_window, qelvox_gui_format("Error reading input-file %s. Aborting batch mode", path));
    return;
  }
  std::unique_ptr<qel_input, void (*)(qel_input *)> input_owner(input, qel_free_input);
  gchar *xpath1 = nullptr, *xpath2 = nullptr;
  int allowed1 = 0, allowed2 = 0;
  if (select_parameter(main_window, input, &xpath1, &xpath2, &allowed1, &allowed2) == 0) return;
  // Copied into C++ strings so that the g_free calls can follow at once. An x2 without a value
  // means a scan over one parameter.
  std::string x1 = xpath1 ? xpath1 : "";
  std::optional<std::string> x2;
  if (xpath2) x2 = xpath2;
  g_free(xpath1);
  g_free(xpath2);

  // Value-initialised, so the strings are null and can be passed to g_free if archive_options is
  // cancelled before it sets them.
  qel_main_options options{};
  archive_options_data aod{};
  if (archive_options(main_window, input, &options, path, x1.c_str(), x2 ? x2->c_str() : nullptr, allowed1, allowed2,
                      &aod) == 0) {
    g_free(options.custom_detector_response);
    g_free(aod.qlva_file);
    return;
  }
  std::string qlva_file = aod.qlva_file ? aod.qlva_file : "";
  g_free(aod.qlva_file);

  // The generated files stay on disk until this object goes out of scope, which covers the whole
  // run and the making of the archive.
  PrivateDirectory directory;
  if (directory.path().empty()) {
    run_error(main_window,
              "Could not create a directory for the batch files: " + directory.error() + ". Aborting batch mode");
    g_free(options.custom_detector_response);
    return;
  }
  qelvox_gui::ScannedValue first{x1, allowed1, aod.start_value1, aod.end_value1, aod.nsteps1};
  std::optional<qelvox_gui::ScannedValue> second;
  if (x2) second = qelvox_gui::ScannedValue{*x2, allowed2, aod.start_value2, aod.end_value2, aod.nsteps2};
  qelvox_gui::BatchFiles files;
  std::string error;
  if (!qelvox_gui::generate_batch_inputs(*input, path, first, second, directory.path(), static_cast<int>(getpid()),
                                         files, error)) {
    run_error(main_window, error);
    g_free(options.custom_detector_response);
    return;
  }

  // Zero steps stand for the absent second parameter.
  const int n2 = second ? aod.nsteps2 : 0;
  OutputGrid outputs(aod.nsteps1, n2);
  GSList *jobs = nullptr;
  // The list keeps the order of files.inputs, which becomes the run order, and output_names keeps
  // that of files.outputs. Both hold their own copies, freed after the run.
  for (const std::string &name : files.inputs) jobs = g_slist_append(jobs, g_strdup(name.c_str()));
  std::vector<gchar *> output_names;
  for (const std::string &name : files.outputs) output_names.push_back(g_strdup(name.c_str()));
  output_names.push_back(nullptr);
  const int result =
      batch_mode(main_window, &options, jobs, QEL_VOX_BATCH_ONE_OPTION, outputs.grid, output_names.data(), n2);
  g_slist_free_full(jobs, g_free);
  for (gchar *name : output_names) g_free(name);
  g_free(options.custom_detector_response);
  // Zero means that not every job and output succeeded, so the grid may have null cells and no
  // archive is made from it.
  if (result == 0) return;

  GtkWidget *label = nullptr;
  GtkWidget *progress = progress_window(main_window, &label);
  // With one parameter the second range is passed as 0.0 to 0.0 in 0 steps with a null path.
  qel_archive *archive =
      qel_archive_raw2struct(outputs.grid, aod.start_value1, aod.end_value1, aod.nsteps1,
                             const_cast<char *>(x1.c_str()), second ? aod.start_value2 : 0.0,
                             second ? aod.end_value2 : 0.0, n2, x2 ? const_cast<char *>(x2->c_str()) : nullptr);
  set_progress(label, "<b>Saving QLVA file</b>");
  if (qel_write_archive_xml(qlva_file.c_str(), archive) == 0) {
    // The progress window is modal itself, so it goes before the error dialog asks for an answer.
    gtk_widget_destroy(progress);
    qel_free_archive(archive);
    run_error(main_window,
              qelvox_gui_format("Error writing to archive-file %s. Aborting batch mode", qlva_file.c_str()));
    return;
  }
  set_progress(label, "<b>Freeing QLVO memory</b>");
  gtk_widget_destroy(progress);
  // On success the archive is not freed here but handed on to the plot.
  launch_archive_plot(archive, main_window);
}

}  // namespace

// The pointer refers to the buffer of batch_directory, so it must not be kept past the start or
// end of a scan.
const char *qelvox_gui_batch_directory() { return batch_directory.c_str(); }

// Allocates one zeroed record per file before showing the wizard, so the caller frees *options
// whatever is returned. An assistant has no blocking call of its own, so a nested main loop does
// the waiting.
int specific_options(GtkWidget *main_window, qel_main_options **options, GSList *filenames) {
  const int n = static_cast<int>(g_slist_length(filenames));
  *options = g_new0(qel_main_options, n);
  GtkWidget *assistant = gtk_assistant_new();
  gtk_window_set_modal(GTK_WINDOW(assistant), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(assistant), GTK_WINDOW(main_window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(assistant), TRUE);
  gtk_window_set_position(GTK_WINDOW(assistant), GTK_WIN_POS_CENTER);
  gtk_window_set_title(GTK_WINDOW(assistant), "Set simulation options per file");
  assistant_page(assistant, gtk_label_new("Use this wizard to set the simulation options per QEL-VOX input-file"),
                 GTK_ASSISTANT_PAGE_INTRO, "Introduction");
  std::vector<options_widget *> ows;
  int position = 1;
  // Pages are added in list order, which ties ows[k], options[k] and the file at index k together.
  for (GSList *l = filenames; l; l = l->next, ++position) {
    options_widget *ow = create_options_frame(main_window);
    ows.push_back(ow);
    gchar *base = g_path_get_basename(static_cast<const char *>(l->data));
    gchar *title = g_strdup_printf("File %i: %s", position, base);
    assistant_page(assistant, ow->superframe, GTK_ASSISTANT_PAGE_CONTENT, title);
    g_free(title);
    g_free(base);
  }
  assistant_page(assistant,
                 gtk_label_new("Confirm the options selected on the previous pages and continue with the simulation?"),
                 GTK_ASSISTANT_PAGE_CONFIRM, "Confirmation");
  int rv = 0;
  // ows.data() is taken after the last push_back, since a growing vector may move its storage.
  wizard_close_data data{*options, ows.data(), n, &rv};
  g_signal_connect(assistant, "cancel", G_CALLBACK(wizard_cancel), &data);
  g_signal_connect(assistant, "close", G_CALLBACK(wizard_close), &data);
  g_signal_connect(assistant, "delete-event", G_CALLBACK(wizard_delete_event), &data);
  // The cancel, close and delete-event paths all end in destroy, so this one handler lets gtk_main
  // return.
  g_signal_connect(assistant, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(assistant);
  gtk_main();
  return rv;
}

int general_options(GtkWidget *main_window, qel_main_options **options) {
  *options = g_new0(qel_main_options, 1);
  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Set the options for the simulations batch", GTK_WINDOW(main_window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  options_widget *ow = create_options_frame(main_window);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), ow->superframe);
  gtk_widget_show_all(ow->superframe);
  int rv = 0;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // Read while the dialog still exists, as the frame's widgets are destroyed with it.
    read_options_frame(ow, *options);
    rv = 1;
  }
  gtk_widget_destroy(dialog);
  return rv;
}

int select_parameter(GtkWidget *main_window, qel_input *input, gchar **xpath1, gchar **xpath2, int *allowed1,
                     int *allowed2) {
  *xpath1 = *xpath2 = nullptr;
  *allowed1 = *allowed2 = 0;
  GtkWidget *dialog =
      gtk_dialog_new_with_buttons("Select one or two variable parameters", GTK_WINDOW(main_window),
                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 3);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 500);
  GtkWidget *scrolled = get_inputfile_treeview(input, 1);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE, TRUE, 0);
  GtkWidget *ok = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Nothing is selected yet, so OK starts insensitive; both tree callbacks receive the button as
  // their data.
  gtk_widget_set_sensitive(ok, FALSE);
  GtkWidget *tree = gtk_bin_get_child(GTK_BIN(scrolled));
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  g_signal_connect(selection, "changed", G_CALLBACK(parameter_selection_changed_cb), ok);
  g_signal_connect(tree, "row-activated", G_CALLBACK(parameter_row_activated_cb), ok);
  gtk_widget_show_all(scrolled);
  int rv = 0;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GtkTreeModel *model = nullptr;
    GList *rows = gtk_tree_selection_get_selected_rows(selection, &model);
    int index = 0;
    // At most two rows are taken, the first for xpath1 and the second for xpath2; further rows are
    // passed over. gtk_tree_model_get returns a new copy of the string, which the caller of
    // select_parameter frees.
    for (GList *l = rows; l && index < 2; l = l->next, ++index) {
      GtkTreeIter iter;
      if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath *>(l->data))) continue;
      gchar *xpath = nullptr;
      gint allowed = 0;
      gtk_tree_model_get(model, &iter, INPUT_XPATH_COLUMN, &xpath, INPUT_ALLOWED_COLUMN, &allowed, -1);
      if (index == 0) {
        *xpath1 = xpath;
        *allowed1 = allowed;
      } else {
        *xpath2 = xpath;
        *allowed2 = allowed;
      }
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    std::printf(*xpath2 ? "Two rows selected after OK click\n" : "One row selected after OK click\n");
    std::printf("xpath1: %s\n", *xpath1 ? *xpath1 : "");
    std::printf("allowed1: %i\n", *allowed1);
    if (*xpath2) {
      std::printf("xpath2: %s\n", *xpath2);
      std::printf("allowed2: %i\n", *allowed2);
    }
    rv = *xpath1 ? 1 : 0;
  }
  gtk_widget_destroy(dialog);
  return rv;
}

void batchmode_button_clicked_cb(GtkWidget *, GtkWidget *main_window) {
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new("Select one or more files", GTK_WINDOW(main_window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter *filter = gtk_file_filter_new();
  // The pattern match is case-sensitive, so the bracket pairs admit .qlvi, .QLVI and mixed forms.
  gtk_file_filter_add_pattern(filter, "*.[qQ][lL][vV][iI]");
  gtk_file_filter_set_name(filter, "QEL-VOX inputfiles");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  GtkWidget *label = gtk_label_new(
      "If one file is selected then a batch of files will be created based on this file with one or two variable "
      "parameters. Selecting multiple files will result in all the selected files being executed.");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), label);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    return;
  }
  GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
  gtk_widget_destroy(chooser);
  GSList *paths = nullptr;
  // GTK returns names in the file system's encoding. A name that cannot be converted to UTF-8 is
  // dropped, so count covers the converted names only, and a count of zero ends the callback
  // without another dialog.
  for (GSList *l = names; l; l = l->next) {
    gchar *utf8 = g_filename_to_utf8(static_cast<const char *>(l->data), -1, nullptr, nullptr, nullptr);
    if (utf8) paths = g_slist_append(paths, utf8);
  }
  g_slist_free_full(names, g_free);
  const guint count = g_slist_length(paths);
  if (count > 1)
    several_files(main_window, paths);
  else if (count == 1)
    one_file(main_window, static_cast<const char *>(paths->data));
  g_slist_free_full(paths, g_free);
}
