// Batch mode in the running program, on a virtual display: the runner with
// the fake driver (job counter, verbosity, Stop, the log file), a one-file
// scan from the file chooser to the archive and its plot, and the plot of
// an archive whose outputs differ in channels and orders.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "gui_harness.h"
#include "qel_xml.h"
#include "qelvox-gui-archive-plot.h"
#include "qelvox-gui-batch-options.h"
#include "qelvox-gui-batch-runner.h"
#include "qelvox-gui-batch.h"
#include "qelvox-gui-parameter-tree.h"
#include "qelvox-gui.h"

namespace {

using namespace gui_test;

// Steps that act on windows which are not dialogs (the runner, the
// wizard): each is polled until it reports that it has acted.
std::deque<std::function<bool()>> steps;

// Timer callback that offers the front step one chance per tick. A step returning false stays at
// the front and is asked again; one returning true is removed, so the next step first runs a tick
// later, after the main loop has handled what this one set off. Returning TRUE keeps the timer
// alive for all tests.
gboolean run_steps(gpointer) {
  if (!steps.empty() && steps.front()()) steps.pop_front();
  return TRUE;
}

// The text comes back as a newly allocated string that the caller must free, so it is copied into
// a std::string first. FALSE leaves out characters hidden by tags.
std::string log_view_text(GtkTextBuffer *buffer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

// Lines come without their newline. A file that does not exist gives an empty list, so callers
// check the size before they index.
std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program is started once and its main window is shared by all tests here. What belongs to one
// test is its directory, named after it, and the queue of steps, which has to be filled before the
// blocking call that the steps are meant to act in.
class BatchWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    main_window_ = start_program();
    // The runner takes "qelvox" from the search path: here the fake one.
    const std::string bin = scratch_dir() + "/bin";
    // The symlink needs its directory to exist, and the link must be called qelvox because the
    // runner looks for that name.
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(QEL_FAKE_DRIVER, bin + "/qelvox");
    // The fake driver's directory goes in front of the old path rather than replacing it, since
    // tests still need tools such as gzip from there.
    g_setenv("PATH", (bin + ":" + g_getenv("PATH")).c_str(), TRUE);
    // The timer fires only while a main loop runs, so steps advance inside blocking calls such as
    // batch_mode and inside pump, not between plain statements of a test.
    g_timeout_add(30, run_steps, nullptr);
  }

  void SetUp() override {
    dir_ = scratch_dir() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // Steps capture locals of their test by reference. Any left over from a test that ended early
    // would point to dead variables, so they are dropped before a main loop can run them.
    steps.clear();
  }

  // Job k's input in a directory of its own (the driver runs there).
  std::vector<std::string> job_inputs(int n) {
    // Entry k is jobK/in.qlvi, the order in which the batch runs them. copy_file throws when its
    // target exists, so a test can call this once. All inputs share one base name, and only the
    // directory tells the jobs apart.
    std::vector<std::string> inputs;
    for (int k = 0; k < n; ++k) {
      std::string job_dir = dir_ + "/job" + std::to_string(k);
      std::filesystem::create_directories(job_dir);
      std::string input = job_dir + "/in.qlvi";
      std::filesystem::copy_file(std::string(QEL_EXAMPLES_DIR) + "/brass-tube.qlvi", input);
      inputs.push_back(input);
    }
    return inputs;
  }

  // The driver inherits both variables from this process, so they have to be set before the batch
  // starts. The script path is absolute and shared by all jobs, while the record path is relative
  // and so gives one file per job.
  void use_script(const std::string &script) {
    qel_write(dir_ + "/script", script);
    g_setenv("QEL_FAKE_DRIVER_SCRIPT", (dir_ + "/script").c_str(), TRUE);
    g_setenv("QEL_FAKE_DRIVER_RECORD", "record", TRUE);  // in each job's directory
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before any
  // driver starts. An empty text still creates the file, which is what a waiting job looks for.
  static void qel_write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

  // Blocks until the runner is done and returns 1 for success, 0 for a failed or abandoned batch.
  // The list and its strings belong to this function and are freed only after batch_mode has
  // returned. With QEL_VOX_BATCH_MULTIPLE_OPTIONS, options must point to one record per input, in
  // the same order; with QEL_VOX_BATCH_ONE_OPTION one record is enough.
  int run_batch(const std::vector<std::string> &inputs, qel_main_options *options, qel_vox_batch_options mode) {
    GSList *list = nullptr;
    for (const std::string &input : inputs) list = g_slist_append(list, g_strdup(input.c_str()));
    int result = batch_mode(main_window_, options, list, mode, nullptr, nullptr, 0);
    g_slist_free_full(list, g_free);
    return result;
  }

  static GtkWidget *main_window_;
  std::string dir_;
};

GtkWidget *BatchWindow::main_window_ = nullptr;

// The tests take a null batch_window to mean that no runner is on screen. Steps ask this first
// because the other widgets are of use only while it is open.
bool runner_open() { return qelvox_gui_batch_runner_widgets().batch_window != nullptr; }

void click_when_sensitive(GtkWidget *button) {
  if (gtk_widget_get_sensitive(button)) gtk_button_clicked(GTK_BUTTON(button));
}

// What the progress bar showed at one notification of its fraction.
struct BarState {
  std::string text;
  double fraction;
};

// Reads text and fraction together at the moment the fraction is notified. A pair such as "File
// 1/3" with 1/3 is therefore recorded only if both are in place at one notification. A bar without
// text counts as an empty string.
void note_bar(GtkWidget *bar, GParamSpec *, gpointer data) {
  auto *states = static_cast<std::vector<BarState> *>(data);
  const gchar *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar));
  states->push_back({text ? text : "", gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar))});
}

TEST_F(BatchWindow, ThreeJobsCountUpAndTheLogFileIsTheViewWithoutStamps) {
  std::vector<std::string> inputs = job_inputs(3);
  // Each job writes one line to standard output and one to standard error, then ends with status
  // 0. The doubled backslash leaves the escape for the driver to turn into a newline.
  use_script("out working\\n\nerr a warning\\n\nexit 0\n");
  qel_main_options options[3]{};
  for (qel_main_options &o : options) o.use_M_lines = 1;
  options[1].use_poisson = 1;  // one record per file: the second job's own
  std::vector<BarState> bar;
  std::string view;
  const std::string log_file = dir_ + "/batch.log";
  // Everything is set up before Play is clicked: the verbosity and log file apply to the run, and
  // handlers connected later would miss the first changes.
  steps.push_back([&] {
    if (!runner_open()) return false;
    BatchRunnerWidgets w = qelvox_gui_batch_runner_widgets();
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.verboseW), 1);
    gtk_entry_set_text(GTK_ENTRY(w.controlsLogFileW), log_file.c_str());
    g_signal_connect(w.progressbarW, "notify::fraction", G_CALLBACK(note_bar), &bar);
    // The whole text is copied at every change because the buffer cannot be asked once the runner
    // has closed. The unary plus turns the captureless lambda into the plain function pointer that
    // G_CALLBACK needs, so the target string travels as user data.
    g_signal_connect(w.controlsLogB, "changed", G_CALLBACK(+[](GtkTextBuffer *buffer, gpointer out) {
                       *static_cast<std::string *>(out) = log_view_text(buffer);
                     }),
                     &view);
    gtk_button_clicked(GTK_BUTTON(w.playButton));
    return true;
  });
  // The answer has to be queued beforehand, as run_batch does not return until the closing message
  // has been dismissed.
  answer_dialogs({press("gtk-close")});
  EXPECT_EQ(run_batch(inputs, options, QEL_VOX_BATCH_MULTIPLE_OPTIONS), 1);
  EXPECT_TRUE(all_answers_used());
  EXPECT_EQ(dialog_texts().back(), "Batch execution succeeded");

  std::vector<std::pair<std::string, double>> expected{
      {"File 0/3", 0.0}, {"File 1/3", 1.0 / 3}, {"File 2/3", 2.0 / 3}, {"Simulations completed", 1.0}};
  // The loop asks only that each pair occurred at some time; repeated notifications are allowed.
  // That the bar ends on the last pair is checked separately below.
  for (const auto &[text, fraction] : expected) {
    bool seen = false;
    for (const BarState &state : bar) seen = seen || (state.text == text && std::abs(state.fraction - fraction) < 1e-9);
    EXPECT_TRUE(seen) << text;
  }
  EXPECT_EQ(bar.back().text, "Simulations completed");
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> record = read_lines(dir_ + "/job" + std::to_string(k) + "/record");
    // The record starts with two lines, process id and working directory, before the arguments.
    // Ten lines therefore leave at least eight arguments, which makes argv[6] and argv[7] valid.
    ASSERT_GE(record.size(), 10u) << k;
    std::vector<std::string> argv(record.begin() + 2, record.end());
    EXPECT_EQ(argv[7], "--very-verbose");
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--verbose"), 0);
    // Only options[1] has use_poisson set, so a runner that used one record for every job would
    // fail here for job 1 or for the other two.
    EXPECT_EQ(argv[6], k == 1 ? "--enable-poisson" : "--disable-poisson");
    EXPECT_EQ(argv.back(), inputs[k]);
  }
  // The log file holds the view's lines, standard error included, without
  // their time stamps.
  std::vector<std::string> file_lines = read_lines(log_file);
  std::vector<std::string> view_lines;
  std::istringstream in(view);
  // The stamp and its separator take the first nine characters of a view line. A shorter line
  // would make substr throw, so this also requires every line to carry a stamp.
  for (std::string line; std::getline(in, line);) view_lines.push_back(line.substr(9));
  EXPECT_EQ(file_lines, view_lines);
  // One warning from each of the three jobs: the log file is continued from job to job and not
  // started anew.
  EXPECT_EQ(std::count(file_lines.begin(), file_lines.end(), "a warning"), 3);
  EXPECT_FALSE(runner_open());
}

TEST_F(BatchWindow, StopInTheSecondJobFailsTheBatchAndTheThirdNeverRuns) {
  std::vector<std::string> inputs = job_inputs(3);
  // Each job waits for a file in its own directory: the second never gets it.
  qel_write(dir_ + "/job0/go", "");
  // The third job could run to its end if it were started, so a runner that went on after Stop
  // would leave a record there instead of hanging the test.
  qel_write(dir_ + "/job2/go", "");
  use_script("wait go\nexit 0\n");
  qel_main_options options{};
  std::string view;
  steps.push_back([&] {
    if (!runner_open()) return false;
    gtk_button_clicked(GTK_BUTTON(qelvox_gui_batch_runner_widgets().playButton));
    return true;
  });
  // The record shows that the second driver has really started, and a sensitive Stop button that
  // the runner accepts the click. Clicking earlier could hit the first job or nothing at all.
  steps.push_back([&] {
    BatchRunnerWidgets w = qelvox_gui_batch_runner_widgets();
    if (!std::filesystem::exists(dir_ + "/job1/record") || !gtk_widget_get_sensitive(w.stopButton)) return false;
    // The bar counts finished jobs: while the second of three runs, one is done.
    EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(w.progressbarW)), "File 1/3");
    // Connected before the click, so that the lines Stop itself adds to the log are caught. Each
    // change copies the full text, earlier lines included.
    g_signal_connect(w.controlsLogB, "changed", G_CALLBACK(+[](GtkTextBuffer *buffer, gpointer out) {
                       *static_cast<std::string *>(out) = log_view_text(buffer);
                     }),
                     &view);
    gtk_button_clicked(GTK_BUTTON(w.stopButton));
    return true;
  });
  answer_dialogs({press("gtk-close")});
  EXPECT_EQ(run_batch(inputs, &options, QEL_VOX_BATCH_ONE_OPTION), 0);
  EXPECT_TRUE(all_answers_used());
  // rfind with start position 0 can match only at the very beginning, so this tests a prefix; the
  // variable rest of the message is searched in the next check.
  EXPECT_EQ(dialog_texts().back().rfind("Batch execution failed with error message ", 0), 0u);
  EXPECT_NE(dialog_texts().back().find("exited with an error (code: 1)"), std::string::npos);
  std::size_t terminated = view.find(" was successfully terminated\n");
  std::size_t exited = view.find("exited with an error (code: 1)\n");
  EXPECT_NE(terminated, std::string::npos) << view;
  // The log must report the termination first and the resulting exit second, since the runner
  // learns of the exit only after the signal has taken effect.
  EXPECT_LT(terminated, exited) << view;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/job2/record"));
  // The process id has to be back at 0 once the job has ended, or later code would still take a
  // job to be running.
  EXPECT_EQ(qelvox_pid, 0);
}

TEST_F(BatchWindow, ALogFileThatCannotBeOpenedIsReportedAndOnlyQuitRemains) {
  std::vector<std::string> inputs = job_inputs(1);
  use_script("exit 0\n");
  qel_main_options options{};
  bool halted = false;
  steps.push_back([&] {
    if (!runner_open()) return false;
    BatchRunnerWidgets w = qelvox_gui_batch_runner_widgets();
    // The directory "missing" is never created, so opening the file fails whatever the user's
    // permissions are.
    gtk_entry_set_text(GTK_ENTRY(w.controlsLogFileW), (dir_ + "/missing/batch.log").c_str());
    gtk_button_clicked(GTK_BUTTON(w.playButton));
    return true;
  });
  // Waits until the error message has been answered, since the buttons are judged in the state
  // that follows it. The result is kept in halted because the widgets are gone after Quit, which
  // is also what lets run_batch return.
  steps.push_back([&] {
    BatchRunnerWidgets w = qelvox_gui_batch_runner_widgets();
    if (!all_answers_used()) return false;
    halted = !gtk_widget_get_sensitive(w.playButton) && !gtk_widget_get_sensitive(w.stopButton) &&
             gtk_widget_get_sensitive(w.exitButton);
    gtk_button_clicked(GTK_BUTTON(w.exitButton));
    return true;
  });
  answer_dialogs({press("gtk-close")});
  EXPECT_EQ(run_batch(inputs, &options, QEL_VOX_BATCH_ONE_OPTION), 0);
  EXPECT_TRUE(halted);
  EXPECT_EQ(dialog_texts().back().rfind("Could not open logfile " + dir_ + "/missing/batch.log for writing", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/job0/record"));
}

TEST_F(BatchWindow, QuitBeforePlayAndTheCloseButtonDuringAJob) {
  std::vector<std::string> inputs = job_inputs(2);
  // No test code creates the file "go", so a started job waits until it is killed. The first run
  // quits before Play and leaves the job directories without a record, which lets the second run
  // use the same inputs.
  use_script("wait go\nexit 0\n");
  qel_main_options options{};
  steps.push_back([&] {
    if (!runner_open()) return false;
    gtk_button_clicked(GTK_BUTTON(qelvox_gui_batch_runner_widgets().exitButton));
    return true;
  });
  EXPECT_EQ(run_batch(inputs, &options, QEL_VOX_BATCH_ONE_OPTION), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/job0/record"));

  // The close button ends the running job through kill_current_job, whose
  // end still reaches the runner and fails the batch.
  bool kept = false;
  steps.push_back([&] {
    if (!runner_open()) return false;
    gtk_button_clicked(GTK_BUTTON(qelvox_gui_batch_runner_widgets().playButton));
    return true;
  });
  steps.push_back([&] {
    // Both conditions are needed: the record proves that the driver is running its script, and a
    // nonzero qelvox_pid that the program has a process to kill.
    if (!std::filesystem::exists(dir_ + "/job0/record") || qelvox_pid == 0) return false;
    GdkEvent *event = gdk_event_new(GDK_DELETE);
    GtkWidget *window = qelvox_gui_batch_runner_widgets().batch_window;
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own. Without it the runner's window would lose a reference it still needs.
    event->any.window = static_cast<GdkWindow *>(g_object_ref(gtk_widget_get_window(window)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    // Read straight after the event: the window must survive the close request, because the end of
    // the killed job still has to be reported in it.
    kept = runner_open();
    return true;
  });
  answer_dialogs({press("gtk-close")});
  EXPECT_EQ(run_batch(inputs, &options, QEL_VOX_BATCH_ONE_OPTION), 0);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(all_answers_used());
  EXPECT_NE(dialog_texts().back().find("exited with an error (code: 1)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/job1/record"));
  EXPECT_EQ(qelvox_pid, 0);
}

TEST_F(BatchWindow, ThePerFileAssistantHasAPagePerFileAndFillsARecordEach) {
  std::vector<std::string> inputs = job_inputs(2);
  GSList *files = nullptr;
  for (const std::string &input : inputs) files = g_slist_append(files, g_strdup(input.c_str()));
  std::vector<std::string> titles;
  // The assistant is not a dialog, so the prepared dialog answers do not reach it and it is looked
  // up among the top-level windows. Only a mapped one counts, as one not yet shown is not ready.
  // The list is freed, but the widgets in it are not owned here.
  steps.push_back([&] {
    GList *toplevels = gtk_window_list_toplevels();
    GtkWidget *assistant = nullptr;
    for (GList *t = toplevels; t; t = t->next)
      if (GTK_IS_ASSISTANT(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) assistant = GTK_WIDGET(t->data);
    g_list_free(toplevels);
    if (!assistant) return false;
    for (int k = 0; k < gtk_assistant_get_n_pages(GTK_ASSISTANT(assistant)); ++k)
      titles.push_back(gtk_assistant_get_page_title(GTK_ASSISTANT(assistant),
                                                    gtk_assistant_get_nth_page(GTK_ASSISTANT(assistant), k)));
    // The second file without M lines.
    GtkWidget *page = gtk_assistant_get_nth_page(GTK_ASSISTANT(assistant), 2);
    // Page 0 is the introduction and page 1 the first file, so page 2 belongs to the second file.
    // Its button must be searched within that page, since each file's page has one with the same
    // label.
    GtkWidget *m_lines = find_button(page, "Simulate M-lines");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_lines), FALSE);
    // Emitting the signal finishes the assistant without walking through its pages.
    g_signal_emit_by_name(assistant, "close");
    return true;
  });
  qel_main_options *options = nullptr;
  EXPECT_EQ(specific_options(main_window_, &options, files), 1);
  // Both titles show the same base name because job_inputs gives every file the name in.qlvi; the
  // number tells them apart.
  EXPECT_EQ(titles, (std::vector<std::string>{"Introduction", "File 1: in.qlvi", "File 2: in.qlvi", "Confirmation"}));
  ASSERT_NE(options, nullptr);
  // The untouched first page keeps M lines on, so the change on the second page reached its own
  // record only. The array is released with a single g_free.
  EXPECT_EQ(options[0].use_M_lines, 1);
  EXPECT_EQ(options[1].use_M_lines, 0);
  g_free(options);
  g_slist_free_full(files, g_free);
}

// Selects the tree rows of the given XPaths in the parameter dialog.
DialogAnswer select_rows_then_ok(std::vector<std::string> xpaths, bool *ok_was_sensitive) {
  // The answer runs long after this function has returned, so the paths are captured by copy. The
  // flag is only pointed to and must outlive the dialog.
  return [xpaths, ok_was_sensitive](GtkDialog *dialog) {
    std::vector<GtkWidget *> trees;
    // Walks the widget tree depth first. It is a std::function because a lambda needs a name it
    // can call itself by.
    std::function<void(GtkWidget *)> find = [&](GtkWidget *w) {
      if (GTK_IS_TREE_VIEW(w)) trees.push_back(w);
      if (GTK_IS_CONTAINER(w)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList *c = children; c; c = c->next) find(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    };
    find(GTK_WIDGET(dialog));
    ASSERT_EQ(trees.size(), 1u);
    GtkTreeView *tree = GTK_TREE_VIEW(trees[0]);
    // GTK does not select a row whose parent is collapsed, so the tree is expanded before any row
    // is chosen.
    gtk_tree_view_expand_all(tree);
    GtkTreeModel *model = gtk_tree_view_get_model(tree);
    GtkTreeSelection *selection = gtk_tree_view_get_selection(tree);
    using Wanted = std::pair<const std::vector<std::string> *, GtkTreeSelection *>;
    Wanted wanted{&xpaths, selection};
    // The callback is a plain C function, so the wanted paths and the selection are passed through
    // its data pointer. Returning FALSE continues the walk over all rows; the fetched path is a
    // copy to be freed, and may be null for rows without one.
    gtk_tree_model_foreach(
        model,
        +[](GtkTreeModel *m, GtkTreePath *, GtkTreeIter *iter, gpointer data) -> gboolean {
          auto *pair = static_cast<Wanted *>(data);
          gchar *xpath = nullptr;
          gtk_tree_model_get(m, iter, INPUT_XPATH_COLUMN, &xpath, -1);
          for (const std::string &wanted : *pair->first)
            if (xpath && wanted == xpath) gtk_tree_selection_select_iter(pair->second, iter);
          g_free(xpath);
          return FALSE;
        },
        &wanted);
    GtkWidget *ok = nullptr;
    std::vector<GtkWidget *> buttons;
    *ok_was_sensitive = false;
    GList *actions = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
    // The accepting button is recognised by its response, not by its label, which may be
    // translated.
    for (GList *a = actions; a; a = a->next)
      if (gtk_dialog_get_response_for_widget(dialog, GTK_WIDGET(a->data)) == GTK_RESPONSE_ACCEPT)
        ok = GTK_WIDGET(a->data);
    g_list_free(actions);
    *ok_was_sensitive = ok && gtk_widget_get_sensitive(ok);
    // Sending the response directly works even when the button is insensitive, which is why its
    // state was noted first for the test to check.
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  };
}

TEST_F(BatchWindow, AOneFileScanEndsInAnArchiveAndItsPlot) {
  const std::string input = dir_ + "/scan.qlvi";
  // A small spectrum keeps the twelve outputs and the archive quick to
  // write and read, also under the sanitizers.
  qel_input *example = nullptr;
  ASSERT_EQ(qel_read_input_xml((std::string(QEL_EXAMPLES_DIR) + "/brass-tube.qlvi").c_str(), &example), 1);
  example->detector->nchannels = 256;
  example->general->n_interactions_trajectory = 2;
  ASSERT_EQ(qel_write_input_xml(input.c_str(), example), 1);
  qel_free_input(example);
  use_script("output\nexit 0\n");
  const std::string archive_file = dir_ + "/scan.qlva";
  bool ok_sensitive = false;
  bool letters_blocked = false;
  std::string batch_dir;
  int batch_dir_mode = 0;
  // The answers are used in the order the dialogs appear: the file chooser, the parameter choice,
  // the closing message. The range wizard and the runner come in between but are handled by the
  // steps.
  answer_dialogs(
      {choose_file(dir_, "scan.qlvi"),
       select_rows_then_ok({"/qelvox/composition/layer[1]/thickness", "/qelvox/composition/layer[1]/density"},
                           &ok_sensitive),
       press("gtk-close")});
  steps.push_back([&] {
    GtkWidget *wizard = qelvox_gui_range_wizard();
    if (!wizard) return false;
    RangeWizardEntries e = qelvox_gui_range_wizard_entries();
    GtkWidget *range_page = gtk_assistant_get_nth_page(GTK_ASSISTANT(wizard), 2);
    // The rows come in tree order: the density, then the thickness.
    // Letters in Start stay red after End was edited.
    gtk_entry_set_text(GTK_ENTRY(e.start1), "abc");
    gtk_entry_set_text(GTK_ENTRY(e.end1), "9.5");
    // A valid End must not clear the error in Start, so the page has to stay incomplete until
    // "abc" is replaced.
    letters_blocked = !gtk_assistant_get_page_complete(GTK_ASSISTANT(wizard), range_page);
    gtk_entry_set_text(GTK_ENTRY(e.start1), "8");
    // Steps count intervals, so both ends are simulated: 2 steps of density give 3 values, 3 steps
    // of thickness give 4, and the scan has 3 * 4 = 12 files.
    gtk_entry_set_text(GTK_ENTRY(e.steps1), "2");
    gtk_entry_set_text(GTK_ENTRY(e.start2), "0.1");
    gtk_entry_set_text(GTK_ENTRY(e.end2), "0.3");
    gtk_entry_set_text(GTK_ENTRY(e.steps2), "3");
    gtk_entry_set_text(GTK_ENTRY(e.archive), archive_file.c_str());
    EXPECT_TRUE(gtk_assistant_get_page_complete(GTK_ASSISTANT(wizard), range_page));
    g_signal_emit_by_name(wizard, "close");
    return true;
  });
  steps.push_back([&] {
    if (!runner_open()) return false;
    // The directory and its permission bits are read before Play, because the directory no longer
    // exists when the batch has ended.
    batch_dir = qelvox_gui_batch_directory();
    struct stat info {};
    if (stat(batch_dir.c_str(), &info) == 0) batch_dir_mode = info.st_mode & 0777;
    gtk_button_clicked(GTK_BUTTON(qelvox_gui_batch_runner_widgets().playButton));
    return true;
  });
  // The whole chain from file chooser to plot runs inside this one call, so all answers and steps
  // had to be queued above.
  batchmode_button_clicked_cb(nullptr, main_window_);
  EXPECT_TRUE(all_answers_used());
  EXPECT_TRUE(ok_sensitive);
  EXPECT_TRUE(letters_blocked);
  EXPECT_EQ(dialog_texts().back(), "Batch execution succeeded");
  // A private directory, gone with everything in it.
  EXPECT_EQ(batch_dir_mode, 0700);
  // An empty path would also pass the next check as not existing, so it is ruled out first.
  EXPECT_FALSE(batch_dir.empty());
  EXPECT_FALSE(std::filesystem::exists(batch_dir));

  ASSERT_TRUE(std::filesystem::exists(archive_file));
  EXPECT_EQ(std::system(("gzip -t '" + archive_file + "'").c_str()), 0);
  qel_archive *read = nullptr;
  ASSERT_EQ(qel_read_archive_xml(archive_file.c_str(), &read), 1);
  EXPECT_EQ(read->nsteps1, 2);
  EXPECT_EQ(read->nsteps2, 3);
  int results = 0;
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 3; ++j) {
      if (!read->output[i][j]) continue;
      ++results;
      // Each result carries its step's input (as the output file writes it).
      EXPECT_NEAR(read->input[i][j]->composition->layers[0].thickness, 0.1 + j * (0.3 - 0.1) / 3, 1e-6);
      // Density is the first index and thickness the second. For i = 1, j = 1 the input must hold
      // 8 + 1.5 / 2 = 8.75 and 0.1 + 0.2 / 3 = 0.1667; the tolerances allow for the digits lost in
      // writing.
      EXPECT_NEAR(read->input[i][j]->composition->layers[0].density, 8 + i * (9.5 - 8) / 2, 1e-5);
    }
  EXPECT_EQ(results, 12);
  qel_free_archive(read);

  ArchivePlotWidgets plot = qelvox_gui_archive_plot_widgets();
  ASSERT_NE(plot.window, nullptr);
  int count = 0;
  const double *values = qelvox_gui_archive_plot_values(&count);
  ASSERT_EQ(count, 12);
  // The fake driver's line grows with the thickness, the second value.
  EXPECT_LT(values[0], values[3]);
  // The values lie row by row with four thicknesses per density, so index 3 is (0, 3) and index 11
  // is (2, 3): the same thickness at different densities, hence equal counts.
  EXPECT_EQ(values[3], values[11]);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(plot.yaxis_titleW)), "/qelvox/composition/layer[1]/thickness");
  EXPECT_FALSE(gtk_widget_get_sensitive(plot.xrf_linearW));
  gtk_button_clicked(GTK_BUTTON(plot.okButton));
  // Closing takes effect in the main loop, so it is given time before the window is looked up
  // again.
  pump(50);
  EXPECT_EQ(qelvox_gui_archive_plot_widgets().window, nullptr);
}

TEST_F(BatchWindow, AnArchiveWithUnequalOutputsPlotsWithinEachOutput) {
  using batch_test::make_output;
  // The first step has 100 channels and three orders, the later ones fewer.
  qel_archive *archive =
      batch_test::make_archive({make_output(100, 3, 5), make_output(10, 1, 7), make_output(20, 2, 0)}, 2, 0);
  const std::string file = dir_ + "/unequal.qlva";
  // Saved before the plot is launched, since the archive is handed to the plot window and the file
  // is needed for the second half of the test.
  ASSERT_EQ(qel_write_archive_xml(file.c_str(), archive), 1);
  launch_archive_plot(archive, main_window_);
  ArchivePlotWidgets w = qelvox_gui_archive_plot_widgets();
  ASSERT_NE(w.window, nullptr);
  int count = 0;
  const double *values = qelvox_gui_archive_plot_values(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(values[2], 0.0);
  // Region mode over the first output's whole range, every order, both kinds.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_radioW), TRUE);
  EXPECT_FALSE(gtk_widget_get_sensitive(w.xrf_element_comboW));
  EXPECT_TRUE(gtk_widget_get_sensitive(w.roi_end_channel_spinnerW));
  // Switching both kinds for each order makes the plot recompute with settings that the second and
  // third outputs, with fewer channels and orders, cannot satisfy.
  for (int order = 0; order < 3; ++order) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(w.roi_interactions_comboW), order);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_individual_radioW), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_cumulative_radioW), TRUE);
  }
  values = qelvox_gui_archive_plot_values(&count);
  EXPECT_NEAR(values[0], 3 * 100 + 4.95, 1e-9);
  // The loop leaves the third order selected. The second output has only one order, so it counts
  // as zero.
  EXPECT_EQ(values[1], 0.0);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_energy_radioW), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_log10W), TRUE);
  // With a logarithmic scale the zeros above have no logarithm, so the plotted values must be
  // raised to something positive.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(w.roi_start_energy_spinnerW), 0.5);
  pump(100);
  values = qelvox_gui_archive_plot_values(&count);
  for (int k = 0; k < count; ++k) EXPECT_GT(values[k], 0.0) << k;  // floored
  // The CSV holds the plotted numbers.
  const std::string csv = dir_ + "/values.CSV";
  answer_dialogs({choose_file(dir_, "values.CSV"), press("gtk-close")});
  gtk_button_clicked(GTK_BUTTON(w.exportButton));
  pump(100);
  EXPECT_EQ(dialog_texts().back(), "Successfully created CSV file " + csv + ".");
  // One line for each of the three steps.
  EXPECT_EQ(read_lines(csv).size(), 3u);
  gtk_widget_destroy(w.window);
  pump(50);

  // The same archive from its file, behind the reader's splash: the plot
  // window owns what the reader made.
  auto *data = g_new0(dialog_helper_qlva_data, 1);
  data->window = main_window_;
  data->filename = g_strdup(file.c_str());
  dialog_helper_qlva_cb(data);
  w = qelvox_gui_archive_plot_widgets();
  ASSERT_NE(w.window, nullptr);
  // Fetched anew, as the earlier pointer belonged to the window that has been destroyed. The new
  // window starts in line mode again, which gives the second output its 7.
  values = qelvox_gui_archive_plot_values(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(values[1], 7.0);
  gtk_widget_destroy(w.window);
  pump(50);
}

TEST_F(BatchWindow, AScanOfZeroStepsAndAFlatContourAreDrawn) {
  using batch_test::make_output;
  // Zero steps from 2 to 2 leave a single point and an axis of zero width, which the drawing has
  // to cope with, here also on the logarithmic scale.
  launch_archive_plot(batch_test::make_archive({make_output(10, 1, 3)}, 0, 0, 2, 2), main_window_);
  ArchivePlotWidgets w = qelvox_gui_archive_plot_widgets();
  ASSERT_NE(w.window, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.xrf_log10W), TRUE);
  pump(50);
  gtk_widget_destroy(w.window);
  // Two values, all equal, one of them not scanned at all.
  launch_archive_plot(batch_test::make_archive({make_output(10, 1, 3), make_output(10, 1, 3)}, 1, 0, 1, 2, 5, 5),
                      main_window_);
  pump(50);
  ASSERT_NE(qelvox_gui_archive_plot_widgets().window, nullptr);
  gtk_widget_destroy(qelvox_gui_archive_plot_widgets().window);
  // One step in each direction gives 2 * 2 = 4 equal outputs: a proper surface, but without any
  // height difference to place contour levels in.
  launch_archive_plot(
      batch_test::make_archive(
          {make_output(10, 1, 3), make_output(10, 1, 3), make_output(10, 1, 3), make_output(10, 1, 3)}, 1, 1),
      main_window_);
  pump(50);
  ASSERT_NE(qelvox_gui_archive_plot_widgets().window, nullptr);
  gtk_widget_destroy(qelvox_gui_archive_plot_widgets().window);
  pump(50);
}

}  // namespace
