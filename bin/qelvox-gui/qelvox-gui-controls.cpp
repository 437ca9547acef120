// The simulation controls page. The command line, the reading of the
// progress lines, the process control and the pipe reading are plain
// functions in model/; this file holds the widgets and wires them to the
// child's pipes and its end.
#include "qelvox-gui-controls.h"

#include <glib/gstdio.h>
#include <gmodule.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/child_process.h"
#include "model/driver_location.h"
#include "model/elapsed_time.h"
#include "model/export_names.h"
#include "model/pipe_lines.h"
#include "model/progress_protocol.h"
#include "model/run_arguments.h"
#include "qel_data_structs.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-notifications.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-widget-kit.h"
#include "qelvox-gui.h"

// Runs one simulation at a time as a child process and shows its progress. The play handler
// settles which saved input to use and calls start_job, which spawns the driver and adds a child
// watch and two pipe watches. Stdout lines drive the stage icons, bars and log, while stderr lines
// are logged as errors. handle_child_end restores the buttons and opens the results once the child
// has exited and its pipes are done or the grace time is over. The handlers share qelvox_pid, zero
// when no job is recorded, and page, which init_simulation_controls must have filled first.
GPid qelvox_pid = 0;

namespace {

using qelvox_gui::RunStage;
using qelvox_gui::StageIconAction;

// The widgets of the page, null until init_simulation_controls has built them. nthreadsW stays
// null when fewer than two threads are available, so its users test it.
ControlsPageWidgets page{};
// 1 only while a child is suspended, in which case Play means resume. A start, a stop and the end
// of the child set it back to 0.
int qelvox_paused = 0;
// Created by the first start and restarted by later ones. It stands still during a pause, so the
// times in the log count running time only.
GTimer *timer = nullptr;
// The three tags belong to the log buffer's tag table and are created in build_log.
GtkTextTag *error_tag = nullptr;
GtkTextTag *success_tag = nullptr;
GtkTextTag *pause_tag = nullptr;
// From a start until its child watch has run: Play refuses a second start
// in between, whatever the buttons show.
bool child_pending = false;
// Counts the pipe watches alive over all runs, while child_data::open_pipes counts those of a
// single run.
int open_pipes = 0;

// One started child, shared by its child watch and its two pipe watches.
// Its end is handled once it has exited and both pipes have been read to
// their end, so that the exit line, the failed-stage icons and the results
// come after everything the child printed.
struct child_data {
  std::string outputfile;  // where the child writes its results
  std::vector<std::string> argv;
  GtkWidget *window;
  GPid pid;
  // Rises to 2 when start_job adds the watches and falls by one as each is removed.
  int open_pipes = 0;
  bool exited = false;
  int wait_status = 0;
  // Keeps the end from being handled twice: the child watch, the idle callback and the grace
  // timeout can each ask for it.
  bool end_handled = false;
  guint pipe_grace = 0;  // timeout that ends the wait for pipes a grandchild keeps open
};
using ChildRun = std::shared_ptr<child_data>;

// A child that has exited but whose pipes are held open by something it
// left behind is not waited for longer than this.
constexpr guint pipe_grace_ms = 3000;

// Data for the click handler of one export button. The signal connection owns it and deletes it
// through window_entry_free.
struct window_entry {
  GtkWidget *window;
  GtkWidget *entry;
};

// One output pipe of the child and what its watch needs after the child
// itself may be gone.
struct pipe_watch {
  ChildRun run;
  bool is_stdout;
  // Carried from one read to the next, so that a line arriving in two pieces can be put together.
  qelvox_gui::PipeLines lines;
};

// One row of the export table. The button stores a pointer to its row, so rows need static
// lifetime, as those of export_rows have. filter_name is read only when filter_pattern is set.
struct ExportRow {
  const char *label;
  const char *tooltip;
  const char *title;
  const char *filter_pattern;  // nullptr: no filter, no suffix
  const char *filter_name;
  const char *suffix;
};

// The order must match the entries and buttons arrays in build_export_frame, which pair by index:
// row 1, for example, fills page.svg_convW and page.svg_convB.
constexpr std::array<ExportRow, 4> export_rows{{
    {"SPE file prefix",
     "Setting the prefix will result in the generation of SPE type files containing the spectral data. Compatible "
     "with PyMca and AXIL. One file is generated per interaction order.",
     "Select the prefix of the SPE files", nullptr, nullptr, nullptr},
    {"Scalable Vector Graphics (SVG) file", "Export the spectra as Scalable Vector Graphics.",
     "Select the name of the SVG file", "*.svg", "Scalable Vector Graphics", ".svg"},
    {"Comma Separated Values (CSV) file",
     "Export the spectra as Comma Separated Values files. Readable by Microsoft Excel and other programs.",
     "Select the name of the CSV file", "*.csv", "CSV files", ".csv"},
    {"Report HTML file",
     "Produces an interactive HTML file containing an overview of all the results produced by the simulation: "
     "spectra and tables of all the individual XRF lines. Readable with recent versions of Firefox, Chrome and "
     "Safari.",
     "Select the name of the HTML report file", "*.html", "Hypertext Markup Language", ".html"},
}};

// kind names the preference that gives the box its starting state, and widget points to the member
// of page that receives the new check button.
struct SwitchRow {
  const char *label;
  int kind;
  const char *tooltip;
  GtkWidget **widget;
};

// The boxes appear on the page in this order. A new switch also needs an entry in
// set_option_controls_sensitive and a line in page_state; otherwise it stays clickable during a
// run and its state never reaches the command line.
std::array<SwitchRow, 9> switch_rows() {
  return {{
      {"Simulate M-lines", QELVOX_GUI_PREFS_M_LINES,
       "Enables the simulation of M-lines. Disabling this option may lead to a significant performance increase. "
       "Should always be enabled when high atomic number elements are present in the sample.",
       &page.MlinesW},
      {"Simulate the radiative cascade effect", QELVOX_GUI_PREFS_RAD_CASCADE,
       "Enables the simulation of the radiative cascade effect (atomic relaxation). Should always be enabled unless "
       "one needs to investigate the contribution of the radiative cascade effect.",
       &page.rad_cascadeW},
      {"Simulate the non-radiative cascade effect", QELVOX_GUI_PREFS_NONRAD_CASCADE,
       "Enables the simulation of the non-radiative cascade effect (atomic relaxation). Should always be enabled "
       "unless one needs to investigate the contribution of the non-radiative cascade effect.",
       &page.nonrad_cascadeW},
      {"Enable variance reduction techniques", QELVOX_GUI_PREFS_VARIANCE_REDUCTION,
       "Disabling this option enables the brute-force method. Should only be used in combination with a high number "
       "of simulated photons.",
       &page.variance_reductionW},
      {"Enable pulse pile-up simulation", QELVOX_GUI_PREFS_PILE_UP,
       "When activated, will estimate detector electronics pulse pile-up. Determined by the pulse width parameter in "
       "Detector settings.",
       &page.pile_upW},
      {"Enable Poisson noise generation", QELVOX_GUI_PREFS_POISSON,
       "Enabling this feature will add noise according to a Poisson distribution to the convoluted spectra",
       &page.poissonW},
      {"Enable escape peaks support", QELVOX_GUI_PREFS_ESCAPE_PEAKS,
       "Enabling this feature will add fluorescence and Compton escape peaks to the convoluted spectra",
       &page.escape_peaksW},
      {"Enable advanced Compton scattering simulation", QELVOX_GUI_PREFS_ADVANCED_COMPTON,
       "Enabling this feature will improve the simulation of the Compton scattering, and add support for the "
       "Compton fluorescence photons. Warning: due to the added complexity, the code will slow down considerably "
       "(at least a factor of 2, and increases with higher atomic number)",
       &page.advanced_comptonW},
      {"Enable OpenCL", QELVOX_GUI_PREFS_OPENCL,
       "Enabling OpenCL will have the simulation use the GPU in order to calculate the solid angle grids, resulting "
       "in considerably speed-up. Requires the installation of OpenCL drivers. Consult the website of the "
       "manufacturer of your videocard for more information",
       &page.openclW},
  }};
}

constexpr const char *custom_response_tooltip =
    "Loads an alternative detector response routine from a dynamically loadable module. This module must export a "
    "function called \"qel_detector_convolute_all_custom\". More information can be found in the manual";

// ---------------------------------------------------------------- log

void log_text(const std::string &text, GtkTextTag *tag = nullptr) {
  // The trailing null ends the tag list. Without a tag the first one is null as well, and the
  // writer applies none.
  my_gtk_text_buffer_insert_at_cursor_with_tags(page.controlsLogB, text.c_str(), -1, tag, nullptr);
}

// ---------------------------------------------------------------- stage icons

GtkWidget *new_stock_icon(const char *stock_id) {
  GtkWidget *image = gtk_image_new_from_stock(stock_id, GTK_ICON_SIZE_MENU);
  // Shown here because the holder is usually visible already when the icon is put in, and a hidden
  // child would leave it looking empty.
  gtk_widget_show(image);
  return image;
}

void replace_holder_content(GtkWidget *holder, GtkWidget *content) {
  // A GtkBin holds one child, so the old one has to go before the new one is added. A holder that
  // is still empty is accepted too, which the first reset_controls relies on.
  if (GtkWidget *old = gtk_bin_get_child(GTK_BIN(holder))) gtk_widget_destroy(old);
  gtk_container_add(GTK_CONTAINER(holder), content);
}

// An image is changed in place, while a spinner is stopped and replaced by a new image. Callers
// therefore need not know what the holder shows at the moment.
void show_stage_icon(GtkWidget *holder, const char *stock_id) {
  GtkWidget *content = gtk_bin_get_child(GTK_BIN(holder));
  if (content && GTK_IS_IMAGE(content)) {
    gtk_image_set_from_stock(GTK_IMAGE(content), stock_id, GTK_ICON_SIZE_MENU);
    return;
  }
  if (content && GTK_IS_SPINNER(content)) gtk_spinner_stop(GTK_SPINNER(content));
  replace_holder_content(holder, new_stock_icon(stock_id));
}

// Puts in a fresh spinner whatever the holder showed before, even another spinner.
void start_stage_spinner(GtkWidget *holder) {
  GtkWidget *spinner = gtk_spinner_new();
  gtk_widget_show(spinner);
  replace_holder_content(holder, spinner);
  gtk_spinner_start(GTK_SPINNER(spinner));
}

// Built from page at each call, since the pointers exist only after build_stage_rows.
std::array<GtkWidget *, 3> stage_holders() { return {page.image_solidW, page.image_mainW, page.image_escapeW}; }

// Null means that the stage is not under way: its holder shows an image or nothing.
// set_spinners_running and error_spinners rely on this to leave idle and finished stages alone.
GtkSpinner *holder_spinner(GtkWidget *holder) {
  GtkWidget *content = gtk_bin_get_child(GTK_BIN(holder));
  return content && GTK_IS_SPINNER(content) ? GTK_SPINNER(content) : nullptr;
}

// Used by pause and resume. A paused stage keeps its spinner in the holder, only standing still,
// so that resume can find it and set it turning again.
void set_spinners_running(bool running) {
  for (GtkWidget *holder : stage_holders())
    if (GtkSpinner *spinner = holder_spinner(holder)) {
      if (running)
        gtk_spinner_start(spinner);
      else
        gtk_spinner_stop(spinner);
    }
}

// ---------------------------------------------------------------- sensitivity

void set_custom_response_sensitive() {
  gboolean active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page.custom_detector_responseC));
  gtk_widget_set_sensitive(page.custom_detector_responseE, active);
  gtk_widget_set_sensitive(page.custom_detector_responseB, active);
}

// Locks the page for the length of a run, so that the options shown stay those the child was
// started with. Play is in the list too, and pausing enables it again on its own. Pause and Stop
// are left out because they are needed at just the opposite times.
void set_option_controls_sensitive(gboolean sensitive) {
  GtkWidget *controls[] = {page.playButton,
                           page.executableW,
                           page.executableB,
                           page.MlinesW,
                           page.rad_cascadeW,
                           page.nonrad_cascadeW,
                           page.variance_reductionW,
                           page.pile_upW,
                           page.poissonW,
                           page.escape_peaksW,
                           page.advanced_comptonW,
                           page.openclW,
                           page.custom_detector_responseC,
                           page.spe_convW,
                           page.svg_convW,
                           page.csv_convW,
                           page.html_convW,
                           page.spe_convB,
                           page.svg_convB,
                           page.csv_convB,
                           page.html_convB,
                           page.nthreadsW};
  for (GtkWidget *control : controls)
    if (control) gtk_widget_set_sensitive(control, sensitive);
  // The module's entry and button follow their box, as its toggle handler
  // keeps them at any other time.
  if (sensitive)
    set_custom_response_sensitive();
  else {
    gtk_widget_set_sensitive(page.custom_detector_responseE, FALSE);
    gtk_widget_set_sensitive(page.custom_detector_responseB, FALSE);
  }
}

// The common way out of a failed start and of a finished child. Clearing child_pending is what
// lets Play start a new job, so a path that has set the flag must end here.
void return_to_idle() {
  set_option_controls_sensitive(TRUE);
  gtk_widget_set_sensitive(page.pauseButton, FALSE);
  gtk_widget_set_sensitive(page.stopButton, FALSE);
  child_pending = false;
}

// ---------------------------------------------------------------- progress protocol

struct StageWidgets {
  GtkWidget *holder;
  GtkWidget *bar;
};

// RunStage::none gives null pointers, which process_qelvox_stdout_string detects by testing the
// holder.
StageWidgets stage_widgets(RunStage stage) {
  switch (stage) {
    case RunStage::solid_angles:
      return {page.image_solidW, page.progressbar_solidW};
    case RunStage::simulation:
      return {page.image_mainW, page.progressbar_mainW};
    case RunStage::escape_ratios:
      return {page.image_escapeW, page.progressbar_escapeW};
    case RunStage::none:
      break;
  }
  return {nullptr, nullptr};
}

// A child's lines keep their terminators; the last one, when the child
// ended without, gets one so that the next entry starts a line of its own.
void log_child_line(const std::string &line, GtkTextTag *tag = nullptr) {
  log_text(line.ends_with('\n') ? line : line + "\n", tag);
}

// Runs other handlers from inside a pipe callback: a click on Pause or Stop, or the child watch,
// may be handled before this returns. GLib does not dispatch a source again while its own callback
// is running, so lines of the same pipe stay in order.
void run_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// classify_progress_line decides about stage, icon, bar and log, and this function only applies
// the result to the widgets. The log decision is separate from the stage, so a line that belongs
// to no stage can still be logged.
void process_qelvox_stdout_string(const std::string &line) {
  qelvox_gui::ProgressLine progress = qelvox_gui::classify_progress_line(line);
  StageWidgets stage = stage_widgets(progress.stage);
  if (stage.holder) {
    switch (progress.icon) {
      // Both cases can be treated alike because show_stage_icon itself tells an image from a
      // spinner.
      case StageIconAction::done_in_place:
      case StageIconAction::spinner_to_done:
        show_stage_icon(stage.holder, "gtk-yes");
        break;
      case StageIconAction::start_spinner:
        start_stage_spinner(stage.holder);
        break;
      case StageIconAction::none:
        break;
    }
    if (progress.bar_text) {
      gtk_progress_bar_set_text(GTK_PROGRESS_BAR(stage.bar), progress.bar_text->c_str());
      // A text that comes without a fraction sets the bar back to 0.
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(stage.bar), progress.fraction.value_or(0.0));
      // Let the bar repaint while the child keeps writing.
      run_pending_events();
    }
  }
  if (progress.logged) log_child_line(line);
}

// Anything on stderr is logged with the error tag and never examined for progress.
void handle_pipe_line(const pipe_watch &watch, const std::string &line) {
  if (watch.is_stdout)
    process_qelvox_stdout_string(line);
  else
    log_child_line(line, error_tag);
}

gboolean qelvox_pipe_watcher(GIOChannel *channel, GIOCondition condition, gpointer data) {
  // GLib owns the watch. Returning FALSE removes the source, after which pipe_watch_removed does
  // the counting and deletes the object, so nothing here may delete it.
  auto *watch = static_cast<pipe_watch *>(data);
  if (!(condition & (G_IO_IN | G_IO_PRI | G_IO_HUP))) return FALSE;  // error or invalid descriptor
  // A hang-up is read too: it can leave a last line without terminator.
  qelvox_gui::PipeRead read = qelvox_gui::read_pipe_lines(g_io_channel_unix_get_fd(channel), watch->lines);
  // The lines are shown before the status is looked at, so output that arrived together with the
  // end of the pipe or an error is not lost.
  for (const std::string &line : read.lines) handle_pipe_line(*watch, line);
  switch (read.status) {
    case qelvox_gui::PipeReadStatus::more_later:
      return TRUE;  // the rest of a line may still come
    case qelvox_gui::PipeReadStatus::end_of_file:
      return FALSE;
    case qelvox_gui::PipeReadStatus::error:
      log_text(qelvox_gui_format("%s with process id %i had an I/O error: %s\n", watch->run->argv.front().c_str(),
                                 static_cast<int>(watch->run->pid), g_strerror(read.error_number)),
               error_tag);
      return FALSE;
  }
  return FALSE;
}

void handle_child_end(const ChildRun &run);

gboolean handle_child_end_cb(gpointer data) {
  handle_child_end(*static_cast<ChildRun *>(data));
  return FALSE;
}

// Each source that needs the run gets its own heap-allocated ChildRun, and this notification drops
// it when the source goes. child_data thus lives as long as the last of those sources, with no one
// place that has to free it.
void delete_child_run(gpointer data) { delete static_cast<ChildRun *>(data); }

// Called when the source is removed, whether through end of file, a read error or a bad
// descriptor, so both counters are kept right in this one place.
void pipe_watch_removed(gpointer data) {
  std::unique_ptr<pipe_watch> watch(static_cast<pipe_watch *>(data));
  --open_pipes;
  ChildRun run = watch->run;
  // The last pipe finishes the run only if the child has already exited; if it has not, the child
  // watch will later find the count at 0 and do it. The work is put off to an idle source because
  // handle_child_end can open a dialog, which should not happen while this source is being taken
  // down.
  if (--run->open_pipes == 0 && run->exited && !run->end_handled)
    g_idle_add_full(G_PRIORITY_DEFAULT, handle_child_end_cb, new ChildRun(run), delete_child_run);
}

// Takes over fd. The channel closes it with its last reference, and since the local reference is
// dropped at the end of this function, the watch holds that last one.
void watch_pipe(int fd, const ChildRun &run, bool is_stdout) {
  GIOChannel *channel = g_io_channel_unix_new(fd);
  g_io_channel_set_close_on_unref(channel, TRUE);
  // Bytes are read from the descriptor itself and repaired line by line;
  // the channel only signals that there is something to read.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_buffered(channel, FALSE);
  auto *watch = new pipe_watch{run, is_stdout, {}};
  // Both counters go up before the source can run, and pipe_watch_removed takes both back.
  ++open_pipes;
  ++run->open_pipes;
  g_io_add_watch_full(channel, G_PRIORITY_DEFAULT,
                      static_cast<GIOCondition>(G_IO_IN | G_IO_PRI | G_IO_ERR | G_IO_HUP | G_IO_NVAL),
                      qelvox_pipe_watcher, watch, pipe_watch_removed);
  g_io_channel_unref(channel);
}

// ---------------------------------------------------------------- the end of the child

std::string base_name(const std::string &path) {
  gchar *name = g_path_get_basename(path.c_str());
  std::string result = name;
  g_free(name);
  return result;
}

void handle_child_end(const ChildRun &run) {
  // Only the first call does the work; later ones find the flag set and return.
  if (run->end_handled) return;
  run->end_handled = true;
  // When the pipes close within the grace time the timeout is still waiting. Left in place it
  // would hold the run in memory until it fired.
  if (run->pipe_grace) g_source_remove(run->pipe_grace);
  run->pipe_grace = 0;
  qelvox_gui::ChildEnd end = qelvox_gui::decode_wait_status(run->wait_status);
  gtk_widget_set_sensitive(page.stopButton, FALSE);
  gtk_widget_set_sensitive(page.pauseButton, FALSE);

  const char *driver = run->argv.front().c_str();
  const int pid = static_cast<int>(run->pid);
  if (end.code == 0)
    log_text(qelvox_gui_format("%s with process id %i exited normally without errors\n", driver, pid), success_tag);
  else
    log_text(qelvox_gui_format("%s with process id %i exited with an error (code: %i)\n", driver, pid, end.code),
             error_tag);
  // A job ended by kill_current_job is no longer recorded.
  if (qelvox_pid == run->pid) qelvox_pid = 0;
  qelvox_paused = 0;
  // The page is usable again before the results are read, so a file that cannot be read, or an
  // open error dialog, does not leave the controls locked.
  return_to_idle();

  if (end.code != 0) {
    qelvox_notifications_deliver("Simulation failed", "Check error messages");
    // After Stop this finds no spinner left, as the stop handler has already changed it.
    error_spinners();
    return;
  }
  std::string name = base_name(run->outputfile);
  qelvox_notifications_deliver("Simulation succeeded",
                               qelvox_gui_format("%s is now showing in the results window", name.c_str()).c_str());
  // The results page is shown before the file is read, whereas the window title changes only once
  // the read has succeeded.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
  if (plot_spectra_from_file(run->outputfile.c_str()) == 1)
    update_qelvox_title_qlvo(name.c_str(), run->window);
  else
    qelvox_gui_error_dialog(run->window, qelvox_gui_format("Could not read file %s", run->outputfile.c_str()).c_str());
}

gboolean pipe_grace_over_cb(gpointer data) {
  ChildRun &run = *static_cast<ChildRun *>(data);
  // The id is cleared first, so that handle_child_end does not try to remove the source that is
  // running right now.
  run->pipe_grace = 0;
  handle_child_end(run);
  return FALSE;
}

void qelvox_child_watcher_cb(GPid pid, gint wait_status, gpointer data) {
  ChildRun run = *static_cast<ChildRun *>(data);
  qelvox_gui::ChildEnd end = qelvox_gui::decode_wait_status(wait_status);
  if (end.by_signal)
    g_print("qelvox_child_watcher_cb called with status: %i (ended by %s)\n", end.code, end.description.c_str());
  else
    g_print("qelvox_child_watcher_cb called with status: %i\n", end.code);
  g_spawn_close_pid(pid);
  run->exited = true;
  // Must be stored before handle_child_end can run, since that function decodes the status from
  // the run and not from an argument.
  run->wait_status = wait_status;
  // Exit and pipe ends can come in either order. If the child exits with both pipes open, the
  // timeout is set; the count then falls from 2 to 0, the end is queued and the timeout is
  // cancelled. If a grandchild keeps one pipe open, the count stays at 1 and the end is handled
  // after 3000 ms all the same.
  if (run->open_pipes == 0)
    handle_child_end(run);
  else
    run->pipe_grace =
        g_timeout_add_full(G_PRIORITY_DEFAULT, pipe_grace_ms, pipe_grace_over_cb, new ChildRun(run), delete_child_run);
}

// ---------------------------------------------------------------- starting

std::string entry_text(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

bool is_active(GtkWidget *box) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)); }

// Resolves . and .. in the text of the path, without following symbolic links: ../run/a.qlvi seen
// from /data/x becomes /data/run/a.qlvi. An absolute path ignores relative_to, and an empty
// relative_to means the current directory.
std::string absolute_path(const std::string &path, const std::string &relative_to = "") {
  gchar *absolute = g_canonicalize_filename(path.c_str(), relative_to.empty() ? nullptr : relative_to.c_str());
  std::string result = absolute;
  g_free(absolute);
  return result;
}

std::string directory_of(const std::string &path) {
  gchar *directory = g_path_get_dirname(path.c_str());
  std::string result = directory;
  g_free(directory);
  return result;
}

std::string current_directory() {
  gchar *directory = g_get_current_dir();
  std::string result = directory;
  g_free(directory);
  return result;
}

// Copies the widgets into a plain record, so that build_run_arguments needs no GTK. The paths that
// do not come from the page are passed in by start_job.
qelvox_gui::RunPageState page_state(const std::string &input_file, std::string solid_angles, std::string escape) {
  qelvox_gui::RunPageState state;
  state.executable = entry_text(page.executableW);
  state.m_lines = is_active(page.MlinesW);
  state.radiative_cascade = is_active(page.rad_cascadeW);
  state.nonradiative_cascade = is_active(page.nonrad_cascadeW);
  state.variance_reduction = is_active(page.variance_reductionW);
  state.pile_up = is_active(page.pile_upW);
  state.poisson = is_active(page.poissonW);
  state.escape_peaks = is_active(page.escape_peaksW);
  state.advanced_compton = is_active(page.advanced_comptonW);
  state.opencl = is_active(page.openclW);
  state.custom_response_active = is_active(page.custom_detector_responseC);
  state.custom_response_path = entry_text(page.custom_detector_responseE);
  state.spe_prefix = entry_text(page.spe_convW);
  state.svg_file = entry_text(page.svg_convW);
  state.csv_file = entry_text(page.csv_convW);
  state.html_file = entry_text(page.html_convW);
  state.solid_angles_cache = std::move(solid_angles);
  state.escape_ratios_cache = std::move(escape);
  // Without a slider the thread count keeps the default of RunPageState.
  if (page.nthreadsW) state.threads = gtk_range_get_value(GTK_RANGE(page.nthreadsW));
  state.input_file = input_file;
  return state;
}

// get hands back an allocated name and returns 0 on failure. The name is copied and freed on both
// paths, and a success that brings no name counts as a failure too.
bool default_cache_path(int (*get)(char **, int), std::string &path) {
  char *found = nullptr;
  if (get(&found, 1) == 0) {
    g_free(found);
    return false;
  }
  path = found ? found : "";
  g_free(found);
  return found != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- log writer

void my_gtk_text_buffer_insert_at_cursor_with_tags(GtkTextBuffer *buffer, const char *text, int len,
                                                   GtkTextTag *first_tag, ...) {
  g_return_if_fail(GTK_IS_TEXT_BUFFER(buffer));
  g_return_if_fail(text != nullptr);
  // Before the first start there is no timer, and entries are stamped with zero seconds.
  double seconds = timer ? g_timer_elapsed(timer, nullptr) : 0.0;
  // A negative len means that the text ends at its null byte; otherwise exactly len bytes are
  // taken.
  std::string body = len < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(len));
  // The entry is text, never a format, and always valid UTF-8.
  std::string entry = qelvox_gui::format_elapsed_time(seconds) + " " + qelvox_gui::repair_utf8(body);

  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Inserting text invalidates other iterators, so the start is kept as a character offset. If the
  // buffer held 40 characters and the entry has 25, the tags are applied from 40 to 65.
  int start_offset = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, entry.c_str(), -1);
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, start_offset);
  gtk_text_buffer_get_end_iter(buffer, &end);
  va_list tags;
  va_start(tags, first_tag);
  // Callers have to end the tag list with a null pointer, as nothing else stops this loop. A null
  // first_tag ends it before any argument is read.
  for (GtkTextTag *tag = first_tag; tag; tag = va_arg(tags, GtkTextTag *))
    gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
  va_end(tags);
  // Moves the insert mark to the end, where it serves as the target of the scrolling below.
  gtk_text_buffer_place_cursor(buffer, &end);
  // The function can write to other buffers as well, so the page's view scrolls only when the text
  // went into its own.
  if (page.controlsLogW && gtk_text_view_get_buffer(GTK_TEXT_VIEW(page.controlsLogW)) == buffer)
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(page.controlsLogW), gtk_text_buffer_get_insert(buffer), 0.0, FALSE, 0.0,
                                 0.0);
}

// ---------------------------------------------------------------- idle and failed states

void reset_controls() {
  const std::pair<GtkWidget *, const char *> bars[] = {{page.progressbar_solidW, "Solid angle grid: 0 %"},
                                                       {page.progressbar_mainW, "Simulating interactions: 0 %"},
                                                       {page.progressbar_escapeW, "Escape peak ratios: 0 %"}};
  // The bars, the holders and the log buffer must exist by now. The function runs once when the
  // page is finished and again at each start.
  for (const auto &[bar, text] : bars) {
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), text);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
  }
  // The whole content is replaced, so a spinner or a result icon left by an earlier run goes as
  // well.
  for (GtkWidget *holder : stage_holders()) replace_holder_content(holder, new_stock_icon("gtk-media-stop"));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(page.controlsLogB, &start, &end);
  // Whatever a new run has to say must be logged after this, or it is wiped with the old log.
  gtk_text_buffer_delete(page.controlsLogB, &start, &end);
  qelvox_paused = 0;
}

// Only a holder with a spinner is changed: finished stages keep their yes icon, and stages that
// were not reached keep the stop icon.
void error_spinners() {
  for (GtkWidget *holder : stage_holders())
    if (GtkSpinner *spinner = holder_spinner(holder)) {
      gtk_spinner_stop(spinner);
      replace_holder_content(holder, new_stock_icon("gtk-no"));
    }
}

const ControlsPageWidgets &qelvox_gui_controls_widgets() { return page; }
bool qelvox_gui_controls_child_pending() { return child_pending; }
int qelvox_gui_controls_open_pipes() { return open_pipes; }

// ---------------------------------------------------------------- start

void start_job(const UndoSaved *entry, GtkWidget *window) {
  g_print("Entering start_job\n");
  // The order matters. The controls are locked first, reset_controls then empties the log, and the
  // timer starts before any message is written, so the first entry is stamped close to zero.
  set_option_controls_sensitive(FALSE);
  reset_controls();
  if (timer)
    g_timer_start(timer);
  else
    timer = g_timer_new();
  // Set before the first step that can fail; the three early returns below take it back through
  // return_to_idle.
  child_pending = true;

  std::string solid_angles, escape_ratios;
  if (!default_cache_path(qel_get_solid_angle_file, solid_angles)) {
    log_text("Could not determine solid angles HDF5 file\n", error_tag);
    return_to_idle();
    return;
  }
  if (!default_cache_path(qel_get_escape_ratios_file, escape_ratios)) {
    log_text("Could not determine escape ratios HDF5 file\n", error_tag);
    return_to_idle();
    return;
  }

  // The child gets absolute paths wherever it runs: a relative input file
  // names a file from here, and a relative output file is written from
  // here, into the place the results are then read from.
  std::string here = current_directory();
  std::string input_file = absolute_path(entry->filename, here);
  const char *output = entry->xi->general->outputfile ? entry->xi->general->outputfile : "";
  // An absolute output such as /data/out/a.qlvo makes the child run in /data/out. A relative
  // a.qlvo, with here being /home/work, makes it run in /home/work and gives /home/work/a.qlvo as
  // the file to read afterwards.
  std::string working_directory = g_path_is_absolute(output) ? directory_of(output) : here;
  std::string outputfile = absolute_path(output, here);

  std::vector<std::string> argv = qelvox_gui::build_run_arguments(page_state(input_file, solid_angles, escape_ratios));
  qelvox_gui::SpawnedChild spawned;
  std::string error;
  // On failure no pid, watch or run record exists yet, so the message and return_to_idle are all
  // the clean-up there is.
  if (!qelvox_gui::spawn_child_in_own_group(argv, working_directory, spawned, error)) {
    log_text(error + "\n", error_tag);
    return_to_idle();
    return;
  }
  // From here on Pause, Stop and kill_current_job can reach the child.
  qelvox_pid = spawned.pid;
  log_text(
      qelvox_gui_format("%s was started with process id %i\n", argv.front().c_str(), static_cast<int>(spawned.pid)));
  qelvox_paused = 0;
  gtk_widget_set_sensitive(page.pauseButton, TRUE);
  gtk_widget_set_sensitive(page.stopButton, TRUE);

  // The child watch and the pipe watches each get a share of this record. The local share ends
  // with the function, which leaves those sources as the owners.
  auto run = std::make_shared<child_data>();
  run->outputfile = outputfile;
  run->argv = argv;
  run->window = window;
  run->pid = spawned.pid;
  // The watches are dispatched by the main loop, to which this function has yet to return, so even
  // a child that exits at once is not handled before both pipes have been counted.
  g_child_watch_add_full(G_PRIORITY_DEFAULT, spawned.pid, qelvox_child_watcher_cb, new ChildRun(run), delete_child_run);
  watch_pipe(spawned.stdout_fd, run, true);
  watch_pipe(spawned.stderr_fd, run, false);
}

// ---------------------------------------------------------------- buttons

namespace {

void error_dialog(GtkWidget *window, const std::string &text) { qelvox_gui_error_dialog(window, text.c_str()); }

void resume_job() {
  // Play stays disabled after a successful resume, since the job is running again, and comes back
  // only when the child is still suspended.
  gtk_widget_set_sensitive(page.playButton, FALSE);
  // g_timer_continue keeps the time counted so far, where g_timer_start would begin again at zero.
  // It comes before the message, which takes its stamp from the timer.
  if (timer) g_timer_continue(timer);
  if (qelvox_gui::resume_child_group(qelvox_pid)) {
    log_text(qelvox_gui_format("Process %i was successfully resumed\n", static_cast<int>(qelvox_pid)), pause_tag);
    gtk_widget_set_sensitive(page.pauseButton, TRUE);
    qelvox_paused = 0;
    set_spinners_running(true);
  } else {
    log_text(qelvox_gui_format("Process %i could not be resumed\n", static_cast<int>(qelvox_pid)), error_tag);
    gtk_widget_set_sensitive(page.playButton, TRUE);
    // The child stays suspended: so does its time.
    if (timer) g_timer_stop(timer);
  }
}

// Saves the edited input over the last-saved file, as the dialog's Save
// asks, and returns the new last-saved entry, or nullptr after the error.
const UndoSaved *save_before_run(GtkWidget *window, const UndoSaved *saved) {
  UndoHistory &history = qelvox_gui_history();
  qel_input *current = history.current_input();
  // Checked before anything is written, so an invalid model leaves the file on disk as it was.
  if (!check_changeables() || qel_validate_input(current) != 0) {
    error_dialog(window, "Could not write to file: model is incomplete/invalid");
    return nullptr;
  }
  // Copied, because mark_saved below changes the history that the saved entry comes from.
  std::string filename = saved->filename;
  // The comments text is fetched only now and replaces the old string in the model, so the file
  // gets what the user sees at the moment of saving.
  g_free(current->general->comments);
  current->general->comments = g_strdup(qelvox_gui_comments_text().c_str());
  if (qel_write_input_xml(filename.c_str(), current) == 0) {
    error_dialog(window,
                 qelvox_gui_format("Could not write to file %s: model is incomplete/invalid", filename.c_str()));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), input_page);
    return nullptr;
  }
  // Reached only after a successful write. last_saved then gives the state that was just written,
  // which is what start_job is to run.
  history.mark_saved(filename);
  gtk_widget_set_sensitive(saveW, FALSE);
  gtk_widget_set_sensitive(saveT, FALSE);
  return history.last_saved();
}

// Positive, because GTK's built-in response ids are negative and both kinds are used in the same
// dialog.
enum { RESPONSE_SAVE = 1 };

}  // namespace

void play_button_clicked_cb(GtkWidget *, GtkWidget *window) {
  g_print("play_button_clicked_cb\n");
  g_print("paused: %i\n", qelvox_paused);
  // A suspended child comes first: unsaved changes are not looked at, since the child goes on with
  // the input it was started with.
  if (qelvox_paused == 1 && qelvox_pid != 0) {
    resume_job();
    return;
  }
  if (child_pending) return;  // the previous child's end is not handled yet
  qelvox_paused = 0;
  if (!check_changeables()) {
    error_dialog(window, "Cannot start simulation. The input parameters page contains invalid values.");
    return;
  }
  // check_changes_saved gives both the entry to run and, through status, how it relates to the
  // present edits. The entry is tested for null before each use.
  int status = -1;
  const UndoSaved *saved = check_changes_saved(&status);
  switch (status) {
    case CHECK_CHANGES_JUST_SAVED:
      if (saved) start_job(saved, window);
      return;
    case CHECK_CHANGES_SAVED_BEFORE: {
      GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                 GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                                 "You have made changes since your last save. Continue with last "
                                                 "saved version or save changes?");
      gtk_window_set_title(GTK_WINDOW(dialog), "");
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_OK, GTK_RESPONSE_OK, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                             GTK_STOCK_SAVE, RESPONSE_SAVE, nullptr);
      gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      // OK runs the last saved file and leaves the unsaved edits alone. Cancel, or closing the
      // dialog, matches neither branch and starts nothing.
      if (response == GTK_RESPONSE_OK && saved) {
        start_job(saved, window);
      } else if (response == RESPONSE_SAVE && saved) {
        // A null result needs no message here, because save_before_run has already shown its own
        // error.
        if (const UndoSaved *now_saved = save_before_run(window, saved)) start_job(now_saved, window);
      }
      return;
    }
    case CHECK_CHANGES_NEVER_SAVED:
    case CHECK_CHANGES_NEW:
      error_dialog(window, "Input parameters need to be saved before the simulation can be launched.");
      return;
    default:
      return;
  }
}

void pause_button_clicked_cb(GtkWidget *, GtkWidget *) {
  if (qelvox_pid == 0) return;
  // Stopped before the message is logged, so the entry carries the time at which the pause began.
  // If the signal fails, the timer goes on from the same value.
  if (timer) g_timer_stop(timer);
  gtk_widget_set_sensitive(page.pauseButton, FALSE);
  gtk_widget_set_sensitive(page.stopButton, FALSE);
  if (qelvox_gui::pause_child_group(qelvox_pid)) {
    log_text(qelvox_gui_format("Process %i was successfully paused. Press the Play button to continue or Stop to kill "
                               "the process\n",
                               static_cast<int>(qelvox_pid)),
             pause_tag);
    qelvox_paused = 1;
    gtk_widget_set_sensitive(page.stopButton, TRUE);
    // The one control of the locked page that is enabled again: with qelvox_paused at 1 a click on
    // it leads to resume_job, not to a new start.
    gtk_widget_set_sensitive(page.playButton, TRUE);
    set_spinners_running(false);
  } else {
    // Puts back the timer and both buttons as they were before the attempt, because the child is
    // still running.
    if (timer) g_timer_continue(timer);
    log_text(qelvox_gui_format("Process %i could not be paused.\n", static_cast<int>(qelvox_pid)), error_tag);
    qelvox_paused = 0;
    gtk_widget_set_sensitive(page.pauseButton, TRUE);
    gtk_widget_set_sensitive(page.stopButton, TRUE);
  }
}

void stop_button_clicked_cb(GtkWidget *, GtkWidget *) {
  if (qelvox_pid == 0) return;
  gtk_widget_set_sensitive(page.stopButton, FALSE);
  gtk_widget_set_sensitive(page.pauseButton, FALSE);
  // Until the child watch has handled the end no new run may start.
  gtk_widget_set_sensitive(page.playButton, FALSE);
  // Only the pause state is cleared. qelvox_pid and child_pending stay set until handle_child_end
  // has run, which also unlocks the controls.
  qelvox_paused = 0;
  if (qelvox_gui::kill_child_group(qelvox_pid))
    log_text(qelvox_gui_format("Process %i was successfully terminated\n", static_cast<int>(qelvox_pid)), pause_tag);
  else
    log_text(qelvox_gui_format("Process %i could not be terminated with the TerminateProcess call\n",
                               static_cast<int>(qelvox_pid)),
             error_tag);
  error_spinners();
  g_print("stop_button_clicked_cb exited\n");
}

// Ends the recorded job without touching the page. It returns 1 when a job was recorded, even if
// the kill did not succeed, and 0 when there was none. The pid is cleared, so a second call does
// nothing, while the child watch still deals with the exit when it comes.
int kill_current_job() {
  if (qelvox_pid == 0) return 0;
  if (qelvox_gui::kill_child_group(qelvox_pid))
    g_print("Process %i was successfully terminated\n", static_cast<int>(qelvox_pid));
  else
    g_print("Process %i could not be terminated with the TerminateProcess call\n", static_cast<int>(qelvox_pid));
  g_spawn_close_pid(qelvox_pid);
  qelvox_pid = 0;
  return 1;
}

// ---------------------------------------------------------------- choosers

namespace {

// GTK gives the name in the file system's encoding, while entries take UTF-8. An empty string
// stands both for no name and for one that cannot be converted.
std::string chosen_utf8_name(GtkWidget *dialog) {
  gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!name) return "";
  gchar *utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  std::string result = utf8 ? utf8 : "";
  g_free(utf8);
  g_free(name);
  return result;
}

gboolean executable_file_filter(const GtkFileFilterInfo *info, gpointer) {
  // GTK fills in filename because the filter is added with GTK_FILE_FILTER_FILENAME; the null test
  // covers an item that has none.
  return info->filename && g_file_test(info->filename, G_FILE_TEST_IS_EXECUTABLE);
}

void select_executable_cb(GtkButton *, GtkWidget *window) {
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new("Open simulation executable", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Executables");
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, executable_file_filter, nullptr, nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT)
    gtk_entry_set_text(GTK_ENTRY(page.executableW), chosen_utf8_name(dialog).c_str());
  gtk_widget_destroy(dialog);
}

void select_extra_output_cb(GtkButton *button, window_entry *target) {
  // The row travels as object data on the button, since the one data argument of the handler is
  // taken by the window_entry.
  const ExportRow *row = static_cast<const ExportRow *>(g_object_get_data(G_OBJECT(button), "export-row"));
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new(row->title, GTK_WINDOW(target->window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  if (row->filter_pattern) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, row->filter_pattern);
    gtk_file_filter_set_name(filter, row->filter_name);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    std::string name = chosen_utf8_name(dialog);
    // The SPE row has no suffix, because its entry is a prefix for several files and not the name
    // of one.
    if (row->suffix) name = qelvox_gui::with_suffix(name, row->suffix);
    gtk_entry_set_text(GTK_ENTRY(target->entry), name.c_str());
  }
  gtk_widget_destroy(dialog);
}

}  // namespace

void custom_detector_response_clicked_cb(GtkWidget *button, GtkWidget *entry) {
  // The handler receives only the button and the entry, so the parent for its dialogs is looked up
  // from the button. It is tested below, as a widget outside any window is its own toplevel.
  GtkWidget *parent = gtk_widget_get_toplevel(button);
  GtkWidget *dialog =
      gtk_file_chooser_dialog_new("Select detector response function DLM",
                                  GTK_IS_WINDOW(parent) ? GTK_WINDOW(parent) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  // By name only: opening every library of a folder to look at it would
  // run their initialisation code while the user merely browses.
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Detector response DLM");
  // G_MODULE_SUFFIX is the platform's ending without the dot, so on Linux the pattern is *.so.
  gtk_file_filter_add_pattern(filter, "*." G_MODULE_SUFFIX);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) chosen = chosen_utf8_name(dialog);
  gtk_widget_destroy(dialog);
  if (chosen.empty()) return;
  // The one module the user picked is checked once.
  if (qel_check_detector_convolute_plugin(const_cast<char *>(chosen.c_str())) != 1) {
    qelvox_gui_error_dialog(parent, qelvox_gui_format("%s is not a valid detector response module: it must export "
                                                      "qel_detector_convolute_all_custom",
                                                      chosen.c_str())
                                        .c_str());
    return;
  }
  // Reached only with an accepted module, so a cancelled or refused choice leaves the earlier path
  // in the entry.
  gtk_entry_set_text(GTK_ENTRY(entry), chosen.c_str());
}

// ---------------------------------------------------------------- building the page

namespace {

void custom_detector_response_toggled_cb(GtkToggleButton *, gpointer) { set_custom_response_sensitive(); }

GtkWidget *stock_button(const char *stock_id, GtkIconSize size) {
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_stock(stock_id, size));
  return button;
}

// A failed read is reported here through preferences_error_handler, so a caller that gets false
// has no message of its own to show and must not use value.
bool read_pref(GtkWidget *window, int kind, qelvox_prefs_val &value) {
  if (qelvox_gui_get_prefs(kind, &value) == 0) {
    preferences_error_handler(window);
    return false;
  }
  return true;
}

GtkWidget *build_buttons(GtkWidget *window) {
  GtkWidget *column = gtk_vbox_new(FALSE, 5);
  page.playButton = stock_button(GTK_STOCK_MEDIA_PLAY, GTK_ICON_SIZE_DIALOG);
  page.pauseButton = stock_button(GTK_STOCK_MEDIA_PAUSE, GTK_ICON_SIZE_DIALOG);
  page.stopButton = stock_button(GTK_STOCK_MEDIA_STOP, GTK_ICON_SIZE_DIALOG);
  g_signal_connect(page.playButton, "clicked", G_CALLBACK(play_button_clicked_cb), window);
  g_signal_connect(page.pauseButton, "clicked", G_CALLBACK(pause_button_clicked_cb), window);
  g_signal_connect(page.stopButton, "clicked", G_CALLBACK(stop_button_clicked_cb), window);
  for (GtkWidget *button : {page.playButton, page.pauseButton, page.stopButton})
    gtk_box_pack_start(GTK_BOX(column), button, TRUE, FALSE, 0);
  // There is no child yet, so only Play can be clicked; start_job enables the other two once the
  // child runs.
  gtk_widget_set_sensitive(page.pauseButton, FALSE);
  gtk_widget_set_sensitive(page.stopButton, FALSE);
  return column;
}

GtkWidget *build_thread_slider() {
  int max_threads = qel_omp_get_max_threads();
  // With one thread there is nothing to choose. The caller packs no slider, and page.nthreadsW
  // stays null.
  if (max_threads < 2) return nullptr;
  GtkWidget *column = gtk_vbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(column), gtk_label_new("CPUs"), FALSE, FALSE, 0);
  page.nthreadsW = gtk_vscale_new_with_range(1, max_threads, 1);
  gtk_range_set_increments(GTK_RANGE(page.nthreadsW), 1, 1);
  // A vertical GTK scale has its minimum at the top; inverting it puts the highest count there.
  gtk_range_set_inverted(GTK_RANGE(page.nthreadsW), TRUE);
  gtk_scale_set_digits(GTK_SCALE(page.nthreadsW), 0);
  gtk_scale_set_value_pos(GTK_SCALE(page.nthreadsW), GTK_POS_RIGHT);
  gtk_range_set_value(GTK_RANGE(page.nthreadsW), max_threads);
  gtk_box_pack_start(GTK_BOX(column), page.nthreadsW, TRUE, TRUE, 0);
  return column;
}

GtkWidget *build_stage_rows() {
  GtkWidget *rows = gtk_vbox_new(TRUE, 5);
  // holders and bars are parallel: the same index must name the same stage in both, as
  // stage_widgets pairs them in the same way.
  GtkWidget **holders[] = {&page.image_solidW, &page.image_mainW, &page.image_escapeW};
  GtkWidget **bars[] = {&page.progressbar_solidW, &page.progressbar_mainW, &page.progressbar_escapeW};
  for (int i = 0; i < 3; ++i) {
    GtkWidget *row = gtk_hbox_new(FALSE, 5);
    *holders[i] = gtk_alignment_new(0.5, 0.5, 0, 0);
    // A fixed size keeps the row from shifting when an image and a spinner are exchanged.
    gtk_widget_set_size_request(*holders[i], 24, 24);
    *bars[i] = gtk_progress_bar_new();
    gtk_progress_bar_set_orientation(GTK_PROGRESS_BAR(*bars[i]), GTK_PROGRESS_LEFT_TO_RIGHT);
    gtk_widget_set_size_request(*bars[i], 280, 30);
    gtk_box_pack_start(GTK_BOX(row), *holders[i], FALSE, FALSE, 3);
    gtk_box_pack_start(GTK_BOX(row), *bars[i], TRUE, TRUE, 3);
    gtk_box_pack_start(GTK_BOX(rows), row, TRUE, FALSE, 0);
  }
  return rows;
}

GtkWidget *build_log() {
  page.controlsLogW = gtk_text_view_new();
  gtk_widget_set_size_request(page.controlsLogW, 350, -1);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(page.controlsLogW), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(page.controlsLogW), 3);
  gtk_container_set_border_width(GTK_CONTAINER(page.controlsLogW), 2);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(page.controlsLogW), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(page.controlsLogW), FALSE);
  // The view owns its buffer and page only borrows it, so the pointer is good for as long as the
  // view exists.
  page.controlsLogB = gtk_text_view_get_buffer(GTK_TEXT_VIEW(page.controlsLogW));
  // A tag table takes each name only once, so the three names must differ.
  error_tag = gtk_text_buffer_create_tag(page.controlsLogB, "error", "foreground", "red", nullptr);
  success_tag = gtk_text_buffer_create_tag(page.controlsLogB, "success", "foreground", "green", nullptr);
  pause_tag = gtk_text_buffer_create_tag(page.controlsLogB, "pause-continue-stopped", "foreground", "orange", nullptr);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), page.controlsLogW);
  gtk_widget_set_size_request(scrolled, -1, 160);
  return scrolled;
}

GtkWidget *build_executable_frame(GtkWidget *window) {
  GtkWidget *frame = qelvox_gui_titled_frame("Executable");
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(row), 5);
  page.executableW = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(page.executableW), 80);
  // Not editable by hand: the path changes only through the chooser behind the button, and starts
  // as the default derived from the location of this program.
  gtk_editable_set_editable(GTK_EDITABLE(page.executableW), FALSE);
  gtk_entry_set_text(GTK_ENTRY(page.executableW),
                     qelvox_gui::default_driver_path(qelvox_gui::own_program_path()).c_str());
  page.executableB = gtk_button_new_from_stock(GTK_STOCK_OPEN);
  g_signal_connect(page.executableB, "clicked", G_CALLBACK(select_executable_cb), window);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Executable"), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), page.executableW, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(row), page.executableB, FALSE, FALSE, 2);
  gtk_container_add(GTK_CONTAINER(frame), row);
  return frame;
}

GtkWidget *build_options_frame(GtkWidget *window) {
  GtkWidget *frame = qelvox_gui_titled_frame("Options");
  GtkWidget *column = gtk_vbox_new(FALSE, 3);
  gtk_container_set_border_width(GTK_CONTAINER(column), 5);
  for (const SwitchRow &row : switch_rows()) {
    qelvox_prefs_val value{};
    if (!read_pref(window, row.kind, value)) return frame;
    *row.widget = gtk_check_button_new_with_label(row.label);
    gtk_widget_set_tooltip_text(*row.widget, row.tooltip);
    // The preference gives only the starting state; nothing in this function writes a later click
    // back to it.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(*row.widget), value.b);
    gtk_box_pack_start(GTK_BOX(column), *row.widget, FALSE, FALSE, 0);
  }

  GtkWidget *module_row = gtk_hbox_new(FALSE, 5);
  page.custom_detector_responseC = gtk_check_button_new_with_label("Custom detector response");
  gtk_widget_set_tooltip_text(page.custom_detector_responseC, custom_response_tooltip);
  page.custom_detector_responseE = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(page.custom_detector_responseE), FALSE);
  page.custom_detector_responseB = gtk_button_new_from_stock(GTK_STOCK_OPEN);
  g_signal_connect(page.custom_detector_responseC, "toggled", G_CALLBACK(custom_detector_response_toggled_cb), nullptr);
  g_signal_connect(page.custom_detector_responseB, "clicked", G_CALLBACK(custom_detector_response_clicked_cb),
                   page.custom_detector_responseE);
  qelvox_prefs_val module{};
  if (read_pref(window, QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, module) && module.s) {
    // When a module is stored, the box is ticked along with the path. Without one the entry stays
    // empty and the box off.
    gtk_entry_set_text(GTK_ENTRY(page.custom_detector_responseE), module.s);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.custom_detector_responseC), TRUE);
  }
  g_free(module.s);
  // Ticking the box above emits toggled and so sets the sensitivity, but a box that stays off
  // emits nothing. This call covers that case.
  set_custom_response_sensitive();
  gtk_box_pack_start(GTK_BOX(module_row), page.custom_detector_responseC, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(module_row), page.custom_detector_responseE, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(module_row), page.custom_detector_responseB, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), module_row, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), column);
  return frame;
}

// GLib calls this when the connection goes away together with its button.
void window_entry_free(gpointer data, GClosure *) { delete static_cast<window_entry *>(data); }

GtkWidget *build_export_frame(GtkWidget *window) {
  GtkWidget *frame = qelvox_gui_titled_frame("Export results");
  GtkWidget *table = gtk_table_new(4, 3, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_table_set_col_spacings(GTK_TABLE(table), 5);
  // Parallel to buttons and to export_rows: index i must mean the same export format in all three.
  GtkWidget **entries[] = {&page.spe_convW, &page.svg_convW, &page.csv_convW, &page.html_convW};
  GtkWidget **buttons[] = {&page.spe_convB, &page.svg_convB, &page.csv_convB, &page.html_convB};
  for (guint i = 0; i < export_rows.size(); ++i) {
    const ExportRow &row = export_rows[i];
    GtkWidget *label = gtk_label_new(row.label);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 60);
    GtkWidget *button = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
    // The cast is needed only because object data is stored as a plain pointer; the handler reads
    // the row as const.
    g_object_set_data(G_OBJECT(button), "export-row", const_cast<ExportRow *>(&row));
    // g_signal_connect takes no function to free its data, so the longer form is used to hand the
    // new window_entry over to the connection.
    g_signal_connect_data(button, "clicked", G_CALLBACK(select_extra_output_cb), new window_entry{window, entry},
                          window_entry_free, static_cast<GConnectFlags>(0));
    for (GtkWidget *widget : {label, entry, button}) gtk_widget_set_tooltip_text(widget, row.tooltip);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), entry, 1, 2, i, i + 1, static_cast<GtkAttachOptions>(GTK_FILL | GTK_EXPAND),
                     GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), button, 2, 3, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
    *entries[i] = entry;
    *buttons[i] = button;
  }
  gtk_container_add(GTK_CONTAINER(frame), table);
  return frame;
}

}  // namespace

GtkWidget *init_simulation_controls(GtkWidget *window) {
  GtkWidget *page_box = gtk_vbox_new(FALSE, 5);
  GtkWidget *top = gtk_hbox_new(FALSE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(top), 10);
  // The builders return the widgets to pack and fill page as a side effect, which the handlers and
  // reset_controls then depend on.
  gtk_box_pack_start(GTK_BOX(top), build_buttons(window), FALSE, FALSE, 5);
  if (GtkWidget *slider = build_thread_slider()) gtk_box_pack_start(GTK_BOX(top), slider, FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(top), build_stage_rows(), FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(top), build_log(), TRUE, TRUE, 5);
  gtk_box_pack_start(GTK_BOX(page_box), top, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page_box), build_executable_frame(window), FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(page_box), build_options_frame(window), FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(page_box), build_export_frame(window), FALSE, FALSE, 3);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  // A box cannot scroll by itself, so it is placed in a viewport.
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), page_box);
  // Comes after the builders because it needs the bars, the holders and the log buffer. It gives
  // the bars their first text and the holders their first icon.
  reset_controls();
  return scrolled;
}
