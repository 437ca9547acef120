// The batch job runner. The command line, the process control, the pipe
// reading and the decoding of a child's end are the controls page's plain
// functions in model/; this file holds the window and its watches.
#include "qelvox-gui-batch-runner.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/child_process.h"
#include "model/driver_location.h"
#include "model/elapsed_time.h"
#include "model/pipe_lines.h"
#include "model/run_arguments.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "qelvox-gui-widget-kit.h"
#include "qelvox-gui.h"

namespace {

// Named ahead because the two types refer to each other: a pipe_watch points back to its window,
// and the window owns its watches.
struct batch_window_data;

// One output pipe of a job.
struct pipe_watch {
  // Not owned. The window data outlives its watches, because the window's destroy handler removes
  // them before batch_mode returns.
  batch_window_data *bwd;
  bool is_stdout;
  // Handed to read_pipe_lines on every read of this pipe, both by the watcher and by the final
  // drain, so the reading state carries over from one read to the next.
  qelvox_gui::PipeLines lines;
  // The main loop source id, or 0 once the watch has ended. At 0 the descriptor is closed too, so
  // nothing may read fd or remove the source again.
  guint source = 0;
  int fd = -1;
};

// State of one batch window, living on batch_mode's stack while its nested main loop runs. Play
// starts job 0; after that the child watch drives the batch: it drains the pipes, logs the end,
// stores the result if one is wanted, and starts the next job or ends the batch. A failed job ends
// the batch.
struct batch_window_data {
  // Points at batch_mode's return value, which stays 0 unless the last job has ended without an
  // error.
  int *rv;
  GtkWidget *batch_window;
  GtkWidget *playButton, *stopButton, *pauseButton, *nthreadsW, *progressbarW, *controlsLogW;
  GtkTextBuffer *controlsLogB;
  GtkWidget *saveButton, *controlsLogFileW, *verboseW, *exitButton;
  qel_main_options *options;
  GSList *filenames;
  qel_vox_batch_options batch_options;
  // TRUE only while the current job is suspended. It decides whether a click on Play means resume.
  gboolean paused;
  GTimer *timer;
  FILE *logFile;
  // Index of the current job in filenames. The child watch raises it as soon as a job ends, so
  // between jobs it is the number of finished ones.
  int i;
  std::string argv0;
  // Optional grid of results with nsteps2 + 1 columns in each row. When it is NULL, the input and
  // output files are left on disk.
  qel_output ***output;
  // The output file of each job, under the same index as its input in filenames. Read only when
  // output is set.
  gchar **filenames_qlvo;
  int nsteps2;

  GtkTextTag *error_tag, *success_tag, *pause_tag;
  GPid pid = 0;  // the current job's child, also after kill_current_job forgot it
  // Id of the child watch, or 0 when none is pending.
  guint child_source = 0;
  // Held by pointer because the main loop keeps the address of each watch as callback data.
  // Growing the vector must not move them.
  std::vector<std::unique_ptr<pipe_watch>> pipes;
  // Set by the first Play and not cleared again: a window runs its batch once, even if that start
  // failed.
  bool started = false;
};

// The window data while batch_mode is in its loop, else null. It lets the widget query at the end
// reach the stack object.
batch_window_data *open_runner = nullptr;

// Lets GTK redraw the progress bar before longer work or a dialog follows. Other waiting callbacks
// can run in here as well.
void run_pending_events() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// ---------------------------------------------------------------- log

void my_gtk_text_buffer_insert_at_cursor_with_tags2(batch_window_data *bwd, const char *text, int len,
                                                    GtkTextTag *first_tag, ...) G_GNUC_NULL_TERMINATED;
// Appends one time-stamped entry at the end of the log, puts the given tags on it and scrolls it
// into view. A negative len means that text ends at its NUL. The tag list must end with a null
// pointer; when first_tag itself is null, no further argument is read.
void my_gtk_text_buffer_insert_at_cursor_with_tags2(batch_window_data *bwd, const char *text, int len,
                                                    GtkTextTag *first_tag, ...) {
  std::string body = qelvox_gui::repair_utf8(len < 0 ? std::string(text) : std::string(text, len));
  // There is no timer before the first Play, so an entry made then would be stamped with zero.
  double seconds = bwd->timer ? g_timer_elapsed(bwd->timer, nullptr) : 0.0;
  std::string entry = qelvox_gui::format_elapsed_time(seconds) + " " + body;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(bwd->controlsLogB, &end);
  // Kept as an offset because an insertion invalidates iterators into the buffer. The start of the
  // entry is looked up again from this number afterwards.
  int start_offset = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(bwd->controlsLogB, &end, entry.c_str(), -1);
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(bwd->controlsLogB, &start, start_offset);
  gtk_text_buffer_get_end_iter(bwd->controlsLogB, &end);
  va_list tags;
  va_start(tags, first_tag);
  for (GtkTextTag *tag = first_tag; tag; tag = va_arg(tags, GtkTextTag *))
    gtk_text_buffer_apply_tag(bwd->controlsLogB, tag, &start, &end);
  va_end(tags);
  gtk_text_buffer_place_cursor(bwd->controlsLogB, &end);
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(bwd->controlsLogW), gtk_text_buffer_get_insert(bwd->controlsLogB), 0.0,
                               FALSE, 0.0, 0.0);
}

// One entry in the view and, without its time stamp, in the log file.
void log_line(batch_window_data *bwd, const std::string &text, GtkTextTag *tag = nullptr) {
  my_gtk_text_buffer_insert_at_cursor_with_tags2(bwd, text.c_str(), -1, tag, nullptr);
  if (bwd->logFile) {
    // The view repairs its own copy of the text, so the file needs the same repair here.
    std::string repaired = qelvox_gui::repair_utf8(text);
    std::fwrite(repaired.data(), 1, repaired.size(), bwd->logFile);
    // Flushed after each entry, so that the file can be followed during a run and holds what was
    // logged if the program ends early.
    std::fflush(bwd->logFile);
  }
}

void close_log_file(batch_window_data *bwd) {
  // May be called repeatedly: several ways of ending close the file, and the null pointer left by
  // the first makes the later calls do nothing.
  if (!bwd->logFile) return;
  std::fclose(bwd->logFile);
  bwd->logFile = nullptr;
}

void message_dialog(batch_window_data *bwd, GtkMessageType type, const std::string &text) {
  // The text goes through a "%s" format so that a percent sign in a path or an error message is
  // not taken for a conversion.
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(bwd->batch_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type, GTK_BUTTONS_CLOSE, "%s", text.c_str());
  // Runs a nested main loop and returns only when the dialog is answered.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// ---------------------------------------------------------------- watches

void remove_pipe_watches(batch_window_data *bwd) {
  // The sources must go before the records are freed, since each holds a raw pointer to its
  // record. Removing a source also drops the last reference to its channel, which closes the
  // descriptor.
  for (auto &pipe : bwd->pipes)
    if (pipe->source) g_source_remove(pipe->source);
  bwd->pipes.clear();
}

void handle_pipe_read(pipe_watch *pipe, const qelvox_gui::PipeRead &read) {
  batch_window_data *bwd = pipe->bwd;
  for (const std::string &line : read.lines) {
    // A line without a newline, such as a last one cut off by the end of the output, is given one
    // so that the next entry starts on its own line.
    std::string text = line.ends_with('\n') ? line : line + "\n";
    log_line(bwd, text, pipe->is_stdout ? nullptr : bwd->error_tag);
  }
  if (read.status == qelvox_gui::PipeReadStatus::error)
    log_line(bwd,
             qelvox_gui_format("%s with process id %i had an I/O error: %s\n", bwd->argv0.c_str(),
                               static_cast<int>(bwd->pid), g_strerror(read.error_number)),
             bwd->error_tag);
}

// Called by the main loop when a pipe has data or changes state. Returning TRUE keeps the watch;
// returning FALSE makes GLib remove the source, so source is set to 0 first to prevent a second
// removal.
gboolean qelvox_pipe_watcher(GIOChannel *channel, GIOCondition condition, gpointer data) {
  auto *pipe = static_cast<pipe_watch *>(data);
  // A hang-up still leads to a read, because the pipe can hold unread output after the writer has
  // closed it. With only an error or an invalid descriptor reported there is nothing to read.
  if (!(condition & (G_IO_IN | G_IO_PRI | G_IO_HUP))) {
    pipe->source = 0;
    return FALSE;
  }
  qelvox_gui::PipeRead read = qelvox_gui::read_pipe_lines(g_io_channel_unix_get_fd(channel), pipe->lines);
  handle_pipe_read(pipe, read);
  // Only more_later keeps the watch; any other status, an error included, ends it.
  if (read.status == qelvox_gui::PipeReadStatus::more_later) return TRUE;
  pipe->source = 0;
  return FALSE;
}

void watch_pipe(batch_window_data *bwd, int fd, bool is_stdout) {
  auto pipe = std::make_unique<pipe_watch>();
  pipe->bwd = bwd;
  pipe->is_stdout = is_stdout;
  // Kept beside the channel because drain_pipes reads the descriptor directly, outside a callback.
  pipe->fd = fd;
  GIOChannel *channel = g_io_channel_unix_new(fd);
  // Ties the descriptor to the channel. Once the reference below is dropped, the source is the
  // channel's only holder, so the end of the watch closes the descriptor.
  g_io_channel_set_close_on_unref(channel, TRUE);
  // The bytes are read from the descriptor itself, so the channel must neither convert nor buffer
  // them. The encoding is cleared first because GLib allows unbuffered channels only without one.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_buffered(channel, FALSE);
  pipe->source =
      g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_PRI | G_IO_ERR | G_IO_HUP | G_IO_NVAL),
                     qelvox_pipe_watcher, pipe.get());
  g_io_channel_unref(channel);
  bwd->pipes.push_back(std::move(pipe));
}

// What the child wrote before it ended is logged before its end: the
// pipes are read out now, as far as they hold anything.
void drain_pipes(batch_window_data *bwd) {
  for (auto &pipe : bwd->pipes) {
    // This watch has already ended and its descriptor is closed; the number could by now belong to
    // another file.
    if (!pipe->source) continue;
    // The limit keeps the window from hanging when a process left behind by the job still holds
    // the pipe and goes on writing.
    for (int rounds = 0; rounds < 64; ++rounds) {
      qelvox_gui::PipeRead read = qelvox_gui::read_pipe_lines(pipe->fd, pipe->lines);
      handle_pipe_read(pipe.get(), read);
      // Stops at the end of the pipe, at an error, or when a read brought no line.
      if (read.status != qelvox_gui::PipeReadStatus::more_later || read.lines.empty()) break;
    }
  }
  remove_pipe_watches(bwd);
}

// ---------------------------------------------------------------- jobs

int job_count(const batch_window_data *bwd) { return static_cast<int>(g_slist_length(bwd->filenames)); }

// With QEL_VOX_BATCH_MULTIPLE_OPTIONS the array needs one record per file, in the order of
// filenames. Otherwise the first record serves every job.
const qel_main_options &job_options(const batch_window_data *bwd, int job) {
  return bwd->batch_options == QEL_VOX_BATCH_MULTIPLE_OPTIONS ? bwd->options[job] : bwd->options[0];
}

// Asks one of the library's path getters for its file. An empty path counts as failure even if the
// getter reports success. The string it returns is freed here, after it has been copied.
bool default_cache_path(int (*get)(char **, int), std::string &path) {
  char *found = nullptr;
  int ok = get(&found, 1);
  path = found ? found : "";
  g_free(found);
  return ok != 0 && !path.empty();
}

// For "/data/run.xml" this gives "/data", and for a bare "run.xml" it gives ".".
std::string directory_of(const std::string &path) {
  gchar *directory = g_path_get_dirname(path.c_str());
  std::string result = directory;
  g_free(directory);
  return result;
}

void set_sensitive(GtkWidget *widget, bool on) {
  // The CPU slider does not exist when only one thread is available, so callers may pass null.
  if (widget) gtk_widget_set_sensitive(widget, on);
}

// Every way of ending the batch comes here: the log file is closed and
// the window, with its loop and watches, goes.
void end_batch(batch_window_data *bwd) {
  close_log_file(bwd);
  // Runs batch_window_destroyed before it returns, so callers must not touch the widgets
  // afterwards. The window data itself stays valid until batch_mode returns.
  gtk_widget_destroy(bwd->batch_window);
}

// The log file is closed first so that it is complete while the dialog waits, and the window goes
// last because it is the dialog's parent. The return value stays 0.
void fail_batch(batch_window_data *bwd, const std::string &dialog_text) {
  close_log_file(bwd);
  message_dialog(bwd, GTK_MESSAGE_ERROR, dialog_text);
  end_batch(bwd);
}

// Unlike fail_batch this keeps the window open, so that the reason in the log can still be read.
void halt_batch(batch_window_data *bwd) {
  // No job runs: only Quit is left, and the log file is complete.
  close_log_file(bwd);
  for (GtkWidget *w : {bwd->playButton, bwd->pauseButton, bwd->stopButton, bwd->saveButton, bwd->controlsLogFileW,
                       bwd->verboseW, bwd->nthreadsW})
    set_sensitive(w, false);
  set_sensitive(bwd->exitButton, true);
}

void batch_start_job_recursive(batch_window_data *bwd);

// Runs once for each child that ends while the window exists, and decides how the batch goes on.
// It also receives jobs ended by Stop or Quit.
void qelvox_child_watcher_cb(GPid pid, gint wait_status, gpointer data) {
  auto *bwd = static_cast<batch_window_data *>(data);
  // GLib drops a child watch after it has fired. Forgetting the id keeps the destroy handler,
  // which can run from within this function, from removing it again.
  bwd->child_source = 0;
  qelvox_gui::ChildEnd end = qelvox_gui::decode_wait_status(wait_status);
  g_print("qelvox_child_watcher_cb called with status: %i\n", end.code);
  set_sensitive(bwd->stopButton, false);
  set_sensitive(bwd->pauseButton, false);
  drain_pipes(bwd);
  const int shown_pid = static_cast<int>(pid);
  std::string exit_text = end.code == 0 ? qelvox_gui_format("%s with process id %i exited normally without errors\n",
                                                            bwd->argv0.c_str(), shown_pid)
                                        : qelvox_gui_format("%s with process id %i exited with an error (code: %i)\n",
                                                            bwd->argv0.c_str(), shown_pid, end.code);
  log_line(bwd, exit_text, end.code == 0 ? bwd->success_tag : bwd->error_tag);
  g_spawn_close_pid(pid);
  // Cleared only if it still names this child; kill_current_job may have reset it already.
  if (qelvox_pid == pid) qelvox_pid = 0;
  // The child has been reaped and its number may be reused, so the destroy handler must not find
  // it here and kill that group.
  bwd->pid = 0;
  bwd->paused = FALSE;
  bwd->i++;

  if (end.code != 0) {
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bwd->progressbarW), "Simulations failed");
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bwd->progressbarW), 1.0);
    run_pending_events();
    fail_batch(bwd, qelvox_gui_format("Batch execution failed with error message %s", exit_text.c_str()));
    return;
  }
  if (bwd->output) {
    // The counter has already moved on, so the job that just ended is one below it.
    const int k = bwd->i - 1;
    const char *path = bwd->filenames_qlvo[k];
    qel_output *read = nullptr;
    // Zero means failure here, and both files of the job are then kept.
    if (qel_read_output_xml(path, &read) == 0) {
      fail_batch(bwd, qelvox_gui_format("Error reading output-file %s. Aborting batch mode", path));
      return;
    }
    // The second range runs fastest in the job order. With nsteps2 = 2 a row has 3 columns, so job
    // 4 goes to row 4 / 3 = 1 and column 4 % 3 = 1.
    bwd->output[k / (bwd->nsteps2 + 1)][k % (bwd->nsteps2 + 1)] = read;
    // The result now lives in memory, so the job's output file and its input file are both
    // deleted.
    g_unlink(path);
    g_unlink(static_cast<const char *>(g_slist_nth_data(bwd->filenames, k)));
  }
  if (bwd->i < job_count(bwd)) {
    // Starts the next child and returns to the main loop, so the stack does not grow with the
    // number of jobs.
    batch_start_job_recursive(bwd);
    return;
  }
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bwd->progressbarW), "Simulations completed");
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bwd->progressbarW), 1.0);
  run_pending_events();
  close_log_file(bwd);
  message_dialog(bwd, GTK_MESSAGE_INFO, "Batch execution succeeded");
  *bwd->rv = 1;
  end_batch(bwd);
}

// Starts job i and returns at once; its end arrives in qelvox_child_watcher_cb. The caller must
// make sure that i is below the number of files.
void batch_start_job_recursive(batch_window_data *bwd) {
  const int jobs = job_count(bwd);
  gchar *progress = g_strdup_printf("File %i/%i", bwd->i, jobs);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bwd->progressbarW), progress);
  g_free(progress);
  // The share of finished jobs: with 4 files, the bar stands at 1 / 4 = 0.25 when the second one
  // starts. The cast avoids an integer division, which would give 0.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bwd->progressbarW), static_cast<double>(bwd->i) / jobs);
  run_pending_events();

  // The driver installed beside this program, else the one on the path.
  const std::string driver = qelvox_gui::default_driver_path(qelvox_gui::own_program_path());
  std::string solid_angles, escape_ratios;
  // Both cache files are looked up before the child is spawned, so a failure leaves no process
  // behind and halt_batch can be used.
  if (!default_cache_path(qel_get_solid_angle_file, solid_angles)) {
    log_line(bwd, "Could not determine solid angles HDF5 file\n", bwd->error_tag);
    halt_batch(bwd);
    return;
  }
  if (!default_cache_path(qel_get_escape_ratios_file, escape_ratios)) {
    log_line(bwd, "Could not determine escape ratios HDF5 file\n", bwd->error_tag);
    halt_batch(bwd);
    return;
  }
  const char *input = static_cast<const char *>(g_slist_nth_data(bwd->filenames, bwd->i));
  gchar *combo = gtk_combo_box_get_active_text(GTK_COMBO_BOX(bwd->verboseW));
  // Compared with the text of the entry made in build_window; the two strings must stay the same.
  const bool very_verbose = combo && std::string(combo) == "Very verbose";
  g_free(combo);
  // Left empty when there is no slider, which differs from passing a count of one.
  std::optional<double> threads;
  if (bwd->nthreadsW) threads = gtk_range_get_value(GTK_RANGE(bwd->nthreadsW));
  std::vector<std::string> argv = qelvox_gui::build_batch_arguments(driver, job_options(bwd, bwd->i), very_verbose,
                                                                    solid_angles, escape_ratios, threads, input);
  qelvox_gui::SpawnedChild child;
  std::string error;
  // The job runs in the directory of its input file and in a process group of its own, which is
  // what lets pause, resume and kill act on the whole group.
  if (!qelvox_gui::spawn_child_in_own_group(argv, directory_of(input), child, error)) {
    log_line(bwd, error + "\n", bwd->error_tag);
    qelvox_pid = 0;
    fail_batch(bwd, qelvox_gui_format("Batch execution failed with error message %s", error.c_str()));
    return;
  }
  // Published for kill_current_job, which works on this global and not on the window data.
  qelvox_pid = child.pid;
  bwd->pid = child.pid;
  // Copied because later messages name the program after argv is gone.
  bwd->argv0 = argv.front();
  log_line(bwd,
           qelvox_gui_format("%s was started with process id %i\n", argv.front().c_str(), static_cast<int>(child.pid)));
  bwd->paused = FALSE;
  set_sensitive(bwd->pauseButton, true);
  set_sensitive(bwd->stopButton, true);
  // The callback can only come from the main loop, so a child that ends at once is still handled
  // after both pipes below are being watched.
  bwd->child_source = g_child_watch_add(child.pid, qelvox_child_watcher_cb, bwd);
  watch_pipe(bwd, child.stdout_fd, true);
  watch_pipe(bwd, child.stderr_fd, false);
}

// ---------------------------------------------------------------- buttons

void resume_job(batch_window_data *bwd) {
  set_sensitive(bwd->playButton, false);
  g_timer_continue(bwd->timer);
  if (qelvox_gui::resume_child_group(bwd->pid)) {
    log_line(bwd, qelvox_gui_format("Process %i was successfully resumed\n", static_cast<int>(bwd->pid)),
             bwd->pause_tag);
    set_sensitive(bwd->pauseButton, true);
    bwd->paused = FALSE;
  } else {
    log_line(bwd, qelvox_gui_format("Process %i could not be resumed\n", static_cast<int>(bwd->pid)), bwd->error_tag);
    set_sensitive(bwd->playButton, true);
    g_timer_stop(bwd->timer);
  }
}

// Play has two meanings: it resumes a paused job, or else starts the batch, once per window.
void play_button_clicked(GtkButton *, batch_window_data *bwd) {
  if (bwd->paused && bwd->pid) {
    resume_job(bwd);
    return;
  }
  if (bwd->started) return;
  bwd->started = true;
  bwd->paused = FALSE;
  for (GtkWidget *w : {bwd->playButton, bwd->saveButton, bwd->controlsLogFileW, bwd->verboseW, bwd->nthreadsW})
    set_sensitive(w, false);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bwd->progressbarW), "Start simulation");
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bwd->progressbarW), 0.0);
  gtk_text_buffer_set_text(bwd->controlsLogB, "", -1);
  if (bwd->timer) g_timer_destroy(bwd->timer);
  // Created anew so that the time stamps count from this click.
  bwd->timer = g_timer_new();

  std::string log_name = qelvox_gui::trim_blanks(gtk_entry_get_text(GTK_ENTRY(bwd->controlsLogFileW)));
  if (!log_name.empty()) {
    // Opening with "w" empties an existing file. A blank name means a run without a log file.
    bwd->logFile = g_fopen(log_name.c_str(), "w");
    if (!bwd->logFile) {
      // Said at once, so that a batch without its log is not taken for one
      // that runs.
      std::string reason = g_strerror(errno);
      // The reason was copied from errno before this call, since closing files and GTK calls may
      // change errno.
      halt_batch(bwd);
      message_dialog(bwd, GTK_MESSAGE_ERROR,
                     qelvox_gui_format("Could not open logfile %s for writing: %s", log_name.c_str(), reason.c_str()));
      return;
    }
  }
  bwd->i = 0;
  if (job_count(bwd) == 0) {
    halt_batch(bwd);  // nothing to run
    return;
  }
  batch_start_job_recursive(bwd);
}

// Suspends the job's group. Pause and Stop are disabled during the attempt; afterwards success
// enables Stop and Play, while failure restores Pause and Stop.
void pause_button_clicked(GtkButton *, batch_window_data *bwd) {
  if (!bwd->pid) return;
  g_timer_stop(bwd->timer);
  set_sensitive(bwd->pauseButton, false);
  set_sensitive(bwd->stopButton, false);
  if (qelvox_gui::pause_child_group(bwd->pid)) {
    log_line(
        bwd,
        qelvox_gui_format("Process %i was successfully paused. Press the Play button to continue or Stop to kill the "
                          "process\n",
                          static_cast<int>(bwd->pid)),
        bwd->pause_tag);
    // Without this flag the Play click would not reach resume_job.
    bwd->paused = TRUE;
    set_sensitive(bwd->stopButton, true);
    set_sensitive(bwd->playButton, true);
  } else {
    // As on the controls page: the job runs on, and says so.
    g_timer_continue(bwd->timer);
    log_line(bwd, qelvox_gui_format("Process %i could not be paused.\n", static_cast<int>(bwd->pid)), bwd->error_tag);
    set_sensitive(bwd->pauseButton, true);
    set_sensitive(bwd->stopButton, true);
  }
}

// Only sends the kill. The child watch later sees the process end, logs it and closes the batch,
// so nothing is cleaned up here.
void stop_button_clicked(GtkButton *, batch_window_data *bwd) {
  if (!bwd->pid) return;
  set_sensitive(bwd->stopButton, false);
  set_sensitive(bwd->pauseButton, false);
  set_sensitive(bwd->playButton, false);
  // Play must no longer try to resume a job that is being killed.
  bwd->paused = FALSE;
  if (qelvox_gui::kill_child_group(bwd->pid))
    log_line(bwd, qelvox_gui_format("Process %i was successfully terminated\n", static_cast<int>(bwd->pid)),
             bwd->pause_tag);
  else
    log_line(bwd,
             qelvox_gui_format("Process %i could not be terminated with the TerminateProcess call\n",
                               static_cast<int>(bwd->pid)),
             bwd->error_tag);
}

void choose_logfile(GtkButton *, batch_window_data *bwd) {
  GtkWidget *dialog = gtk_file_chooser_dialog_new("Select a filename for the logfile", GTK_WINDOW(bwd->batch_window),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                                                  GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The confirmation matters because the chosen file is emptied when the batch starts.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The chooser returns a name in the file system's encoding, while a GTK entry needs UTF-8. If
    // the conversion fails, the entry keeps its old text.
    gchar *utf8 = name ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
    if (utf8) gtk_entry_set_text(GTK_ENTRY(bwd->controlsLogFileW), utf8);
    g_free(utf8);
    g_free(name);
  }
  gtk_widget_destroy(dialog);
}

// A job that kill_current_job ends still reaches the child watch, which
// then ends the batch as failed and closes the window.
bool end_running_job(batch_window_data *bwd) {
  // False means that there is nothing to wait for and the caller may close the window itself.
  if (!bwd->pid) return false;
  // The global no longer names this job, for instance when Quit is pressed again after
  // kill_current_job forgot it, so the group is killed through the window's own copy of the id.
  if (qelvox_pid != bwd->pid) return qelvox_gui::kill_child_group(bwd->pid);
  return kill_current_job() == 1;
}

void batch_window_exit(GtkButton *, batch_window_data *bwd) {
  if (!end_running_job(bwd)) end_batch(bwd);
}

gboolean batch_window_delete_event(GtkWidget *, GdkEvent *, batch_window_data *bwd) {
  // TRUE stops GTK from destroying the window, leaving that to the child watch. FALSE lets the
  // window go now.
  return end_running_job(bwd) ? TRUE : FALSE;
}

void batch_window_destroyed(GtkWidget *, batch_window_data *bwd) {
  // The watches go with the window: nothing may write into it afterwards.
  remove_pipe_watches(bwd);
  // A watch left in place would later call back with a pointer into batch_mode's finished stack
  // frame.
  if (bwd->child_source) g_source_remove(bwd->child_source);
  bwd->child_source = 0;
  // Reached with a live job when the kill was refused or the window was destroyed from outside,
  // for example together with its parent.
  if (bwd->pid) {
    qelvox_gui::kill_child_group(bwd->pid);
    if (qelvox_pid == bwd->pid) qelvox_pid = 0;
    bwd->pid = 0;
  }
  close_log_file(bwd);
  // Ends the nested loop, so that batch_mode can return.
  gtk_main_quit();
}

GtkWidget *image_button(const char *stock_id) {
  GtkWidget *button = gtk_button_new();
  gtk_container_add(GTK_CONTAINER(button), gtk_image_new_from_stock(stock_id, GTK_ICON_SIZE_DIALOG));
  return button;
}

void build_window(GtkWidget *main_window, batch_window_data *bwd) {
  bwd->batch_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *window = GTK_WINDOW(bwd->batch_window);
  gtk_window_set_title(window, "Batch simulation controls");
  gtk_window_set_transient_for(window, GTK_WINDOW(main_window));
  // Keeps the user out of the main window while the nested loop runs.
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window, 500, 500);
  gtk_container_set_border_width(GTK_CONTAINER(window), 3);
  GtkWidget *column = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  GtkWidget *top = gtk_hbox_new(FALSE, 2);
  bwd->playButton = image_button(GTK_STOCK_MEDIA_PLAY);
  // Suspending and resuming a job's process group is always possible here.
  bwd->pauseButton = image_button(GTK_STOCK_MEDIA_PAUSE);
  bwd->stopButton = image_button(GTK_STOCK_MEDIA_STOP);
  gtk_widget_set_sensitive(bwd->pauseButton, FALSE);
  gtk_widget_set_sensitive(bwd->stopButton, FALSE);
  for (GtkWidget *b : {bwd->playButton, bwd->pauseButton, bwd->stopButton})
    gtk_box_pack_start(GTK_BOX(top), b, FALSE, FALSE, 2);
  const int max_threads = qel_omp_get_max_threads();
  // With a single thread there is nothing to choose: no slider is made and nthreadsW stays null,
  // so its users have to check for that.
  if (max_threads >= 2) {
    gtk_box_pack_start(GTK_BOX(top), gtk_label_new("CPUs"), FALSE, FALSE, 2);
    bwd->nthreadsW = gtk_hscale_new_with_range(1, max_threads, 1);
    gtk_range_set_increments(GTK_RANGE(bwd->nthreadsW), 1, 1);
    gtk_scale_set_digits(GTK_SCALE(bwd->nthreadsW), 0);
    gtk_scale_set_value_pos(GTK_SCALE(bwd->nthreadsW), GTK_POS_TOP);
    gtk_range_set_value(GTK_RANGE(bwd->nthreadsW), max_threads);
    gtk_widget_set_size_request(bwd->nthreadsW, 30, -1);
    gtk_box_pack_start(GTK_BOX(top), bwd->nthreadsW, TRUE, TRUE, 2);
  }
  // The bar is packed to expand without filling, which centres it in the row at its own height
  // instead of stretching it.
  GtkWidget *bar_box = gtk_vbox_new(TRUE, 0);
  bwd->progressbarW = gtk_progress_bar_new();
  gtk_progress_bar_set_orientation(GTK_PROGRESS_BAR(bwd->progressbarW), GTK_PROGRESS_LEFT_TO_RIGHT);
  gtk_widget_set_size_request(bwd->progressbarW, -1, 30);
  gtk_box_pack_start(GTK_BOX(bar_box), bwd->progressbarW, TRUE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(top), bar_box, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 2);

  bwd->controlsLogW = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(bwd->controlsLogW), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(bwd->controlsLogW), 3);
  gtk_container_set_border_width(GTK_CONTAINER(bwd->controlsLogW), 2);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(bwd->controlsLogW), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(bwd->controlsLogW), FALSE);
  bwd->controlsLogB = gtk_text_view_get_buffer(GTK_TEXT_VIEW(bwd->controlsLogW));
  // The tags belong to the buffer and live as long as it does. Their names must be unique within
  // it.
  bwd->error_tag = gtk_text_buffer_create_tag(bwd->controlsLogB, "error", "foreground", "red", nullptr);
  bwd->success_tag = gtk_text_buffer_create_tag(bwd->controlsLogB, "success", "foreground", "green", nullptr);
  bwd->pause_tag =
      gtk_text_buffer_create_tag(bwd->controlsLogB, "pause-continue-stopped", "foreground", "orange", nullptr);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_set_border_width(GTK_CONTAINER(scrolled), 2);
  gtk_container_add(GTK_CONTAINER(scrolled), bwd->controlsLogW);
  gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);

  GtkWidget *bottom = gtk_hbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(bottom), 2);
  bwd->saveButton = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
  bwd->controlsLogFileW = gtk_entry_new();
  // Read-only, so a name can be entered only through the file chooser, with its overwrite
  // question.
  gtk_editable_set_editable(GTK_EDITABLE(bwd->controlsLogFileW), FALSE);
  bwd->verboseW = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(bwd->verboseW), "Verbose");
  gtk_combo_box_append_text(GTK_COMBO_BOX(bwd->verboseW), "Very verbose");
  gtk_combo_box_set_active(GTK_COMBO_BOX(bwd->verboseW), 0);
  bwd->exitButton = gtk_button_new_from_stock(GTK_STOCK_QUIT);
  gtk_box_pack_start(GTK_BOX(bottom), bwd->saveButton, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(bottom), bwd->controlsLogFileW, TRUE, TRUE, 2);
  gtk_box_pack_start(GTK_BOX(bottom), bwd->verboseW, FALSE, FALSE, 2);
  gtk_box_pack_end(GTK_BOX(bottom), bwd->exitButton, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(column), bottom, FALSE, FALSE, 0);

  g_signal_connect(bwd->playButton, "clicked", G_CALLBACK(play_button_clicked), bwd);
  g_signal_connect(bwd->pauseButton, "clicked", G_CALLBACK(pause_button_clicked), bwd);
  g_signal_connect(bwd->stopButton, "clicked", G_CALLBACK(stop_button_clicked), bwd);
  g_signal_connect(bwd->saveButton, "clicked", G_CALLBACK(choose_logfile), bwd);
  g_signal_connect(bwd->exitButton, "clicked", G_CALLBACK(batch_window_exit), bwd);
  g_signal_connect(bwd->batch_window, "delete-event", G_CALLBACK(batch_window_delete_event), bwd);
  g_signal_connect(bwd->batch_window, "destroy", G_CALLBACK(batch_window_destroyed), bwd);
}

}  // namespace

// Shows the window and blocks until it is gone. Returns 1 only if every job ended without an error
// and, where output is given, each result could be read. If output is set, filenames_qlvo must
// hold a path for each job and the grid must have room for them all; rows filled before a failure
// stay filled.
int batch_mode(GtkWidget *main_window, qel_main_options *options, GSList *filenames,
               qel_vox_batch_options batch_options, qel_output ***output, gchar **filenames_qlvo, int nsteps2) {
  int rv = 0;
  // The empty braces zero the fields without an initializer. Later checks rely on that for the
  // timer and the optional CPU slider.
  batch_window_data bwd{};
  bwd.rv = &rv;
  bwd.options = options;
  bwd.filenames = filenames;
  bwd.batch_options = batch_options;
  bwd.output = output;
  bwd.filenames_qlvo = filenames_qlvo;
  bwd.nsteps2 = nsteps2;
  bwd.paused = FALSE;
  bwd.logFile = nullptr;
  build_window(main_window, &bwd);
  open_runner = &bwd;
  gtk_widget_show_all(bwd.batch_window);
  gtk_main();
  open_runner = nullptr;
  // Destroyed only after the loop, because log entries made while the window closes still read it.
  if (bwd.timer) g_timer_destroy(bwd.timer);
  return rv;
}

BatchRunnerWidgets qelvox_gui_batch_runner_widgets() {
  // Without an open batch window the caller gets a record of null pointers.
  if (!open_runner) return {};
  const batch_window_data &b = *open_runner;
  // The order must match the fields of BatchRunnerWidgets. The pointers are borrowed and hold only
  // while the window exists; the CPU slider may be null.
  return {b.batch_window, b.playButton,   b.pauseButton, b.stopButton,       b.nthreadsW, b.progressbarW,
          b.controlsLogW, b.controlsLogB, b.saveButton,  b.controlsLogFileW, b.verboseW,  b.exitButton};
}
