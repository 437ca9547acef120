// The simulation controls page in the running program, on a virtual
// display: runs of the fake driver that play scripted output, pauses,
// resumes and stops, the start failures and the module chooser; and one
// real run of qelvox on the test database.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qelvox-gui-controls.h"
#include "model/change_kind.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui.h"
#include "gui_harness.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by the first SetUp in the process and then shared. Widget settings therefore carry over from
// one test to the next, which is why tests put back the toggles and entries they change.
GtkWidget *main_window = nullptr;
const ControlsPageWidgets &widgets() { return qelvox_gui_controls_widgets(); }

// Runs the main loop until the predicate holds or the time is up.
bool run_until(const std::function<bool()> &predicate, double seconds = 20.0) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    // Pending events are handled one at a time without blocking, and the predicate is asked again
    // after each. With nothing pending the loop sleeps 2 ms, so timeouts, child output and child
    // exits are still noticed promptly without a busy loop.
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(2000);
  }
  return true;
}

void run_for(double seconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  // The predicate turns true at this function's own deadline. The extra second keeps run_until's
  // limit from coming first, so the events are served for the full time asked.
  run_until([&] { return Clock::now() > deadline; }, seconds + 1);
}

std::string log_text() {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(widgets().controlsLogB, &start, &end);
  gchar *text = gtk_text_buffer_get_text(widgets().controlsLogB, &start, &end, FALSE);
  std::string result = text;
  g_free(text);
  return result;
}

bool log_has(const std::string &what) { return log_text().find(what) != std::string::npos; }

// The log's entries (each its time stamp, a blank and the text, which
// ends in its own terminator).
std::vector<std::string> log_entries() {
  std::vector<std::string> entries;
  std::string text = log_text();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The newline stays with its entry, and a last entry without one reaches to the end of the
    // text: "a\nb" gives "a\n" and "b". A carriage return before the newline is kept too.
    end = end == std::string::npos ? text.size() : end + 1;
    entries.push_back(text.substr(start, end - start));
    start = end;
  }
  return entries;
}

// The names of the tags on the first character of the entry holding what.
std::vector<std::string> tags_of_entry(const std::string &what) {
  std::string text = log_text();
  std::size_t at = text.find(what);
  // A marker instead of an empty list, because an empty list is a valid answer for an untagged
  // entry and a missing entry must not pass for one.
  if (at == std::string::npos) return {"<missing>"};
  std::size_t entry_start = text.rfind('\n', at);
  entry_start = entry_start == std::string::npos ? 0 : entry_start + 1;
  GtkTextIter iter;
  // std::string positions count bytes while text buffer offsets count characters. The bytes before
  // the entry are converted, as an earlier two-byte character such as "ä" would otherwise put the
  // iterator one place too far.
  gtk_text_buffer_get_iter_at_offset(widgets().controlsLogB, &iter,
                                     static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(entry_start))));
  std::vector<std::string> names;
  GSList *tags = gtk_text_iter_get_tags(&iter);
  for (GSList *t = tags; t; t = t->next) {
    gchar *name = nullptr;
    g_object_get(t->data, "name", &name, nullptr);
    names.push_back(name ? name : "");
    g_free(name);
  }
  // Frees the list cells alone; the tags still belong to the buffer's tag table. The names read
  // from them are copies and are freed one by one.
  g_slist_free(tags);
  return names;
}

std::string bar_text(GtkWidget *bar) {
  const gchar *text = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar));
  return text ? text : "";
}

// "spinner", "spinner stopped", or the stock id of the holder's icon.
std::string holder_state(GtkWidget *holder) {
  // The holder has a single child that is swapped as the stage moves on, so its type tells the
  // state: a spinner for a stage under way, active or halted, and otherwise a stock image.
  GtkWidget *content = gtk_bin_get_child(GTK_BIN(holder));
  if (!content) return "empty";
  if (GTK_IS_SPINNER(content)) {
    gboolean active = FALSE;
    g_object_get(content, "active", &active, nullptr);
    return active ? "spinner" : "spinner stopped";
  }
  gchar *stock = nullptr;
  gtk_image_get_stock(GTK_IMAGE(content), &stock, nullptr);
  return stock ? stock : "image";
}

bool sensitive(GtkWidget *widget) { return gtk_widget_get_sensitive(widget); }

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain blanks or parentheses, so the
  // last ')' is sought and the state letter is two places on. In "12 (a b) T 1" the ')' is at 7
  // and 'T' at 9. A process that is gone has no file, which gives '?'.
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// Answers the next modal dialog that appears: records its text and gives
// the response. A chooser can be prepared by the callback first.
struct DialogAnswer {
  gint response = GTK_RESPONSE_CLOSE;
  // Called again on every timer round until it returns true, so it can spread its work over
  // several rounds. It also decides which kind of dialog is accepted, since it replaces the
  // message dialog test.
  std::function<bool(GtkWidget *)> prepare;  // returns true once ready to answer
  std::string text;
  std::string title;
  bool answered = false;
};

// A timeout callback: TRUE keeps it waiting for the next round, FALSE removes its source. It works
// while a modal dialog blocks the test, because the dialog's own nested main loop dispatches
// timeouts as well.
gboolean answer_dialog_cb(gpointer data) {
  auto *answer = static_cast<DialogAnswer *>(data);
  GList *toplevels = gtk_window_list_toplevels();
  GtkWidget *dialog = nullptr;
  // Dialogs that are hidden, not modal or already marked as answered are passed over. The mark
  // lets two waiting answers serve two successive dialogs instead of both taking the first.
  for (GList *w = toplevels; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_window_get_modal(GTK_WINDOW(w->data)) && !g_object_get_data(G_OBJECT(w->data), "qel-answered"))
      dialog = GTK_WIDGET(w->data);
  g_list_free(toplevels);
  if (!dialog) return TRUE;
  // Without a preparation only message dialogs are answered.
  if (answer->prepare ? !answer->prepare(dialog) : !GTK_IS_MESSAGE_DIALOG(dialog)) return TRUE;
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar *text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    answer->text = text ? text : "";
    g_free(text);
  }
  const gchar *title = gtk_window_get_title(GTK_WINDOW(dialog));
  answer->title = title ? title : "";
  answer->answered = true;
  // A dialog gets one answer, though it stays up until its caller ends it.
  g_object_set_data(G_OBJECT(dialog), "qel-answered", GINT_TO_POINTER(1));
  gtk_dialog_response(GTK_DIALOG(dialog), answer->response);
  return FALSE;
}

// The source keeps the address of answer, so the object must live until it has answered or the
// returned id is removed. Install it before the click that opens the dialog, as that click may not
// return until the dialog is answered.
guint answer_next_dialog(DialogAnswer &answer) { return g_timeout_add(30, answer_dialog_cb, &answer); }

// An example input copied into dir with its output file set, saved and
// opened in the program: the page then runs the file on disk.
std::string open_example(const std::string &dir, const std::string &input_name, const std::string &output_file,
                         const char *example = "brass-tube.qlvi", int photons_interval = 0, int photons_line = 0) {
  std::string path = dir + "/" + input_name;
  qel_input *input = nullptr;
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void.
  EXPECT_EQ(qel_read_input_xml((std::string(QEL_EXAMPLES_DIR) + "/" + example).c_str(), &input), 1);
  // Zero means that the example's own photon count is kept.
  if (photons_interval > 0) input->general->n_photons_interval = photons_interval;
  if (photons_line > 0) input->general->n_photons_line = photons_line;
  // The old string is released and replaced through GLib's allocator, so the field stays a GLib
  // string for the write and for qel_free_input.
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup(output_file.c_str());
  EXPECT_EQ(qel_write_input_xml(path.c_str(), input), 1);
  qel_free_input(input);
  EXPECT_EQ(qelvox_gui_open_input_file(path.c_str(), main_window), 1);
  return path;
}

// The fake driver with a script, its start recorded in dir.
struct FakeRun {
  std::string dir;
  std::string record;

  // Must be built before Play is clicked and live while the child starts, because the script and
  // record paths are handed over through the environment. The executable entry keeps the fake
  // driver's path after destruction; a test that needs another program sets the entry itself.
  FakeRun(const std::string &directory, const std::string &script) : dir(directory), record(directory + "/record") {
    qel_test::write_file(dir + "/script", script);
    g_setenv("QEL_FAKE_DRIVER_SCRIPT", (dir + "/script").c_str(), TRUE);
    g_setenv("QEL_FAKE_DRIVER_RECORD", record.c_str(), TRUE);
    gtk_entry_set_text(GTK_ENTRY(widgets().executableW), QEL_FAKE_DRIVER);
  }
  ~FakeRun() {
    g_unsetenv("QEL_FAKE_DRIVER_SCRIPT");
    g_unsetenv("QEL_FAKE_DRIVER_RECORD");
  }
  // Creates the empty file that a "wait name" line of the script holds for, so the test decides
  // when the driver goes on.
  void go(const std::string &name) { qel_test::write_file(dir + "/" + name, ""); }
  std::vector<std::string> recorded() const {
    std::vector<std::string> lines;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
};

// Both conditions are needed: a child can be gone while its pipes still hold output to be read,
// and the log and stage icons are final only after that.
bool run_finished() { return !qelvox_gui_controls_child_pending() && qelvox_gui_controls_open_pipes() == 0; }

void click(GtkWidget *button) { gtk_button_clicked(GTK_BUTTON(button)); }

// Play, answering the results-page error that a fake run (which writes no
// output file) ends with.
void play_and_wait(DialogAnswer *end_dialog = nullptr) {
  guint source = end_dialog ? answer_next_dialog(*end_dialog) : 0;
  click(widgets().playButton);
  // A failed ASSERT returns from this helper alone; the calling test goes on with its next
  // statement.
  ASSERT_TRUE(run_until(run_finished));
  if (end_dialog) {
    // The results error may be shown a little after the child and pipes are done, so the answer
    // gets a wait of its own.
    ASSERT_TRUE(run_until([&] { return end_dialog->answered; }, 5));
  } else if (source) {
    g_source_remove(source);
  }
}

class ControlsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program is started once per process, by whichever test comes first.
    if (!main_window) main_window = gui_test::start_program();
    dir_ = qel_test::scratch_dir();
    // A run left over from an earlier test would mix its output into this one, so the test stops
    // here instead.
    ASSERT_TRUE(run_finished());
    // A run that ends with status 0 switches to the results page, so each test first returns to
    // the controls.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), control_page);
  }
  std::string dir_;
};

}  // namespace

TEST_F(ControlsPage, EveryProgressRuleMovesItsStage) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  // In these literals "\\n" reaches the script as an escape for the driver to print, while "\n"
  // ends the script line. Each wait holds the driver where the bars can be inspected; without it
  // the 50 % could be replaced by the next stage before the test looks.
  FakeRun fake(dir_,
               "out Precalculating solid angle grid\\n\n"
               "out Solid angle calculation at  50 %\\n\n"
               "wait g1\n"
               "out Solid angle calculation finished\\n\n"
               "out Simulating interactions\\n\n"
               "out Simulating interactions at  42 %\\n\n"
               "wait g2\n"
               "out Interactions simulation finished\\n\n"
               "out Precalculating escape peak ratios\\n\n"
               "out Escape peak ratios calculation at 100 %\\n\n"
               "wait g3\n"
               "out Escape peak ratios calculation finished\\n\n"
               "out An ordinary line\\n\n"
               "exit 0\n");
  const ControlsPageWidgets &w = widgets();
  DialogAnswer unreadable;
  guint source = answer_next_dialog(unreadable);
  click(w.playButton);
  // Checked without running the main loop: the controls must be locked by the time the click
  // returns, or a second click could start another run.
  EXPECT_FALSE(sensitive(w.playButton));
  EXPECT_FALSE(sensitive(w.MlinesW));
  EXPECT_FALSE(sensitive(w.executableB));
  EXPECT_TRUE(sensitive(w.stopButton));
  EXPECT_TRUE(sensitive(w.pauseButton));

  // Waits for the effect of the last line before the script's wait. Earlier lines have been
  // handled by then, so the checks below need no waiting of their own.
  ASSERT_TRUE(run_until([&] { return bar_text(w.progressbar_solidW) == "Solid angle grid: 50 %"; }));
  EXPECT_EQ(holder_state(w.image_solidW), "spinner");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w.progressbar_solidW)), 0.5);
  // The stop icon marks a stage that has not begun.
  EXPECT_EQ(holder_state(w.image_mainW), "gtk-media-stop");
  fake.go("g1");
  ASSERT_TRUE(run_until([&] { return bar_text(w.progressbar_mainW) == "Simulating interactions: 42 %"; }));
  EXPECT_EQ(holder_state(w.image_solidW), "gtk-yes");
  EXPECT_EQ(bar_text(w.progressbar_solidW), "Solid angle grid calculated");
  EXPECT_EQ(holder_state(w.image_mainW), "spinner");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w.progressbar_mainW)), 0.42);
  fake.go("g2");
  ASSERT_TRUE(run_until([&] { return bar_text(w.progressbar_escapeW) == "Escape peak ratios: 100 %"; }));
  EXPECT_EQ(holder_state(w.image_mainW), "gtk-yes");
  EXPECT_EQ(bar_text(w.progressbar_mainW), "Interactions simulated");
  EXPECT_EQ(holder_state(w.image_escapeW), "spinner");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w.progressbar_escapeW)), 1.0);
  fake.go("g3");
  ASSERT_TRUE(run_until(run_finished));
  ASSERT_TRUE(run_until([&] { return unreadable.answered; }, 5));
  (void)source;

  EXPECT_EQ(holder_state(w.image_escapeW), "gtk-yes");
  EXPECT_EQ(bar_text(w.progressbar_escapeW), "Escape peak ratios calculated");
  // Stage lines are logged, percentages are not.
  std::vector<std::string> texts;
  // Cuts the time stamp, which ends at the first blank: from "12:34:56 An ordinary line\n" the
  // text from position 9 is kept.
  for (const std::string &entry : log_entries()) texts.push_back(entry.substr(entry.find(' ') + 1));
  std::vector<std::string> expected_order{
      "Precalculating solid angle grid\n",  "Solid angle calculation finished\n",
      "Simulating interactions\n",          "Interactions simulation finished\n",
      "Precalculating escape peak ratios\n", "Escape peak ratios calculation finished\n",
      "An ordinary line\n"};
  std::vector<std::string> stage_texts;
  for (const std::string &text : texts)
    for (const std::string &line : expected_order)
      if (text == line) stage_texts.push_back(text);
  // The filter keeps the log's order and any repeats, so a missing, swapped or doubled line fails:
  // a stage line logged twice would give eight texts against the seven expected.
  EXPECT_EQ(stage_texts, expected_order);
  EXPECT_FALSE(log_has(" at "));
  // The start message being the first entry also shows that the log was begun afresh for this run.
  EXPECT_EQ(texts.front(), std::string(QEL_FAKE_DRIVER) + " was started with process id " +
                               fake.recorded().at(0) + "\n");
  EXPECT_TRUE(tags_of_entry("Precalculating solid angle grid").empty());
  EXPECT_TRUE(log_has(" exited normally without errors\n"));
  EXPECT_EQ(tags_of_entry("exited normally"), std::vector<std::string>{"success"});
  // Status 0 shows the results page, which cannot read what the fake left.
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), results_page);
  EXPECT_EQ(unreadable.text, "Could not read file " + dir_ + "/run.qlvo");
  // Back to idle: every control enabled, Pause and Stop not.
  for (GtkWidget *control : {w.playButton, w.MlinesW, w.openclW, w.executableB, w.spe_convW, w.html_convB,
                             w.custom_detector_responseC})
    EXPECT_TRUE(sensitive(control));
  EXPECT_FALSE(sensitive(w.pauseButton));
  EXPECT_FALSE(sensitive(w.stopButton));
}

TEST_F(ControlsPage, LoadedStagesBrokenLinesAndAFailedEnd) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  // The lines vary in their ends and bytes: CR LF, UTF-8, a lone Latin-1 byte, printf-like signs,
  // standard error, and lines cut in two by a sleep. The cuts make the reader receive half a line,
  // which it must hold until the newline comes.
  FakeRun fake(dir_,
               "out Solid angle grid already present in /c\\xc3\\xa4che/s a.h5\\r\\n\n"
               "out Escape peak ratios already present in /cache/e.h5\\n\n"
               "out Simulating interactions\\r\\n\n"
               "out caf\\xe9 latin-1 %s %n\\n\n"
               "err Engine trouble\\n\n"
               "out Simulating interactions at\n"
               "sleep 1000\n"
               "out   7 %\\n\n"
               "wait g1\n"
               "out Interactions simul\n"
               "sleep 800\n"
               "out ation finished\\n\n"
               "out Precalculating escape peak ratios\\n\n"
               "out last line without end\n"
               "exit 3\n");
  const ControlsPageWidgets &w = widgets();
  click(w.playButton);
  ASSERT_TRUE(run_until([&] { return bar_text(w.progressbar_mainW) == "Simulating interactions: 7 %"; }));
  // The first half arrived a second before the "  7 %" that completes it. Had it been taken as a
  // line, it would stand in the log as ordinary text, since "at" without a number is no progress
  // line.
  EXPECT_FALSE(log_has("Simulating interactions at"));
  fake.go("g1");
  ASSERT_TRUE(run_until(run_finished));
  EXPECT_EQ(holder_state(w.image_solidW), "gtk-yes");
  EXPECT_EQ(bar_text(w.progressbar_solidW), "Solid angle grid loaded from file");
  // The split stage line was read whole; the escape stage ran when the end came.
  EXPECT_EQ(holder_state(w.image_mainW), "gtk-yes");
  EXPECT_EQ(bar_text(w.progressbar_mainW), "Interactions simulated");
  EXPECT_EQ(holder_state(w.image_escapeW), "gtk-no");
  // The literal is split after \xa4 because a hexadecimal escape takes in every hex digit that
  // follows, and the "c" of "che" is one.
  EXPECT_TRUE(log_has(" Solid angle grid already present in /c\xc3\xa4" "che/s a.h5\r\n"));
  // The byte 0xE9 followed by a blank is not valid UTF-8, which a text buffer requires, so it
  // appears as the replacement character U+FFFD. The %s and %n must come out literally, which
  // shows that output is not used as a format.
  EXPECT_TRUE(log_has(" caf\xEF\xBF\xBD latin-1 %s %n\n"));
  EXPECT_TRUE(log_has(" Interactions simulation finished\n"));
  EXPECT_FALSE(log_has("Interactions simul\n"));
  // The end of the pipe completes a line that has no newline.
  EXPECT_TRUE(log_has(" last line without end"));
  EXPECT_EQ(tags_of_entry("Engine trouble"), std::vector<std::string>{"error"});
  EXPECT_TRUE(log_has(std::string(QEL_FAKE_DRIVER) + " with process id " + fake.recorded().at(0) +
                      " exited with an error (code: 3)\n"));
  EXPECT_EQ(tags_of_entry("exited with an error"), std::vector<std::string>{"error"});
  // A nonzero status does not lead to the results page, so this run needs no dialog answer.
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), control_page);
  EXPECT_TRUE(sensitive(w.playButton));
}

TEST_F(ControlsPage, RedundantStagesAndTheArgumentVector) {
  open_example(dir_, "run.qlvi", dir_ + "/out/run.qlvo");
  std::filesystem::create_directories(dir_ + "/out");
  FakeRun fake(dir_,
               "out Operating in brute-force mode: solid angle grid is redundant\\n\n"
               "out No escape peaks requested: escape peak calculation is redundant\\n\n"
               "exit 0\n");
  const ControlsPageWidgets &w = widgets();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.poissonW), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.MlinesW), FALSE);
  // Blanks around a name are trimmed, giving "table.csv", and an entry of blanks counts as empty.
  // The latter shows in the solid angle option following the CSV option directly, at 11 and 12.
  gtk_entry_set_text(GTK_ENTRY(w.csv_convW), "  table.csv ");
  gtk_entry_set_text(GTK_ENTRY(w.svg_convW), "   ");
  // The thread slider may be absent, in which case its pointer is null and no thread option is
  // passed.
  if (w.nthreadsW) gtk_range_set_value(GTK_RANGE(w.nthreadsW), 1);
  DialogAnswer unreadable;
  play_and_wait(&unreadable);
  // Put back before the checks, because the widgets are shared and a failed ASSERT below would
  // leave the test early.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.poissonW), FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.MlinesW), TRUE);
  gtk_entry_set_text(GTK_ENTRY(w.csv_convW), "");
  gtk_entry_set_text(GTK_ENTRY(w.svg_convW), "");

  EXPECT_EQ(bar_text(w.progressbar_solidW), "Solid angle grid redundant");
  EXPECT_EQ(bar_text(w.progressbar_escapeW), "Escape peaks redundant");
  EXPECT_EQ(holder_state(w.image_solidW), "gtk-yes");
  EXPECT_EQ(holder_state(w.image_escapeW), "gtk-yes");
  EXPECT_EQ(holder_state(w.image_mainW), "gtk-media-stop");

  std::vector<std::string> recorded = fake.recorded();
  // Two leading lines and at least 15 arguments make 17; the thread option, if present, adds one
  // more. The size is asserted first because the indexing below is unchecked.
  ASSERT_GE(recorded.size(), 17u);
  // An absolute output file: the child runs in its directory.
  EXPECT_EQ(recorded[1], std::filesystem::canonical(dir_ + "/out").string());
  std::vector<std::string> arguments(recorded.begin() + 2, recorded.end());
  // The index checks the option's place as well as its text; argument 0 is the program itself.
  EXPECT_EQ(arguments[1], "--disable-M-lines");
  EXPECT_EQ(arguments[6], "--enable-poisson");
  EXPECT_EQ(arguments[9], "--verbose");
  EXPECT_EQ(arguments[11], "--csv-file=table.csv");
  std::string data_dir = g_get_user_data_dir();
  EXPECT_EQ(arguments[12], "--with-solid-angles-data=" + data_dir + "/QEL-VOX/qelvox-solid-angles.h5");
  EXPECT_EQ(arguments[13], "--with-escape-ratios-data=" + data_dir + "/QEL-VOX/qelvox-escape-ratios.h5");
  EXPECT_TRUE(std::filesystem::is_regular_file(data_dir + "/QEL-VOX/qelvox-solid-angles.h5"));
  if (w.nthreadsW) {
    EXPECT_EQ(arguments[14], "--set-threads=1");
    // The thread option at 14 moves the input file to 15, giving 16 arguments; without it the
    // input is at 14 and there are 15.
    EXPECT_EQ(arguments.size(), 16u);
  } else {
    EXPECT_EQ(arguments.size(), 15u);
  }
  EXPECT_EQ(arguments.back(), dir_ + "/run.qlvi");
}

TEST_F(ControlsPage, RelativeInputAndOutputFilesRunFromHere) {
  // The working directory belongs to the whole process, so it is saved here for the tests that
  // follow.
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::create_directories(dir_ + "/sub");
  std::filesystem::current_path(dir_);
  // Both named relative to the program's working directory.
  std::string input = dir_ + "/sub/run.qlvi";
  qel_input *xi = nullptr;
  ASSERT_EQ(qel_read_input_xml(QEL_EXAMPLES_DIR "/brass-tube.qlvi", &xi), 1);
  g_free(xi->general->outputfile);
  xi->general->outputfile = g_strdup("sub/run.qlvo");
  ASSERT_EQ(qel_write_input_xml(input.c_str(), xi), 1);
  qel_free_input(xi);
  ASSERT_EQ(qelvox_gui_open_input_file("sub/run.qlvi", main_window), 1);
  FakeRun fake(dir_, "exit 0\n");
  DialogAnswer unreadable;
  play_and_wait(&unreadable);
  // Restored ahead of the ASSERT on the record, which could otherwise end the test inside the
  // scratch directory.
  std::filesystem::current_path(previous);
  std::vector<std::string> recorded = fake.recorded();
  ASSERT_GE(recorded.size(), 3u);
  // With a relative output name the child stays in the program's directory. If it ran in "sub", as
  // it would for an absolute name there, "sub/run.qlvo" would mean sub/sub/run.qlvo.
  EXPECT_EQ(recorded[1], std::filesystem::canonical(dir_).string());
  // The input was opened by a relative name but is passed on as an absolute one.
  EXPECT_EQ(recorded.back(), dir_ + "/sub/run.qlvi");
  // The results are looked for where the child, running here, wrote them.
  EXPECT_EQ(unreadable.text, "Could not read file " + dir_ + "/sub/run.qlvo");
}

TEST_F(ControlsPage, PauseHoldsTheChildAndItsClock) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  FakeRun fake(dir_,
               "out Simulating interactions\\n\n"
               "out ready\\n\n"
               "sleep 2500\n"
               "out after\\n\n"
               "wait g\n"
               "exit 0\n");
  const ControlsPageWidgets &w = widgets();
  click(w.playButton);
  ASSERT_TRUE(run_until([] { return log_has(" ready\n"); }));
  // Kept in a local for the messages and state checks, because the global goes back to 0 when the
  // run ends.
  pid_t pid = qelvox_pid;
  click(w.pauseButton);
  EXPECT_TRUE(log_has("Process " + std::to_string(pid) +
                      " was successfully paused. Press the Play button to continue or Stop to kill the process\n"));
  EXPECT_EQ(tags_of_entry("was successfully paused"), std::vector<std::string>{"pause-continue-stopped"});
  // The log and buttons change within the click, but the kernel stops the process in its own time,
  // so the state 'T' (stopped) is waited for.
  ASSERT_TRUE(run_until([&] { return process_state(pid) == 'T'; }, 5));
  EXPECT_TRUE(sensitive(w.playButton));
  EXPECT_TRUE(sensitive(w.stopButton));
  EXPECT_FALSE(sensitive(w.pauseButton));
  EXPECT_EQ(holder_state(w.image_mainW), "spinner stopped");
  // Longer than the script's sleep of 2.5 s: a child that was not really held would have printed
  // "after" within this time.
  run_for(4.0);
  EXPECT_FALSE(log_has(" after\n"));
  EXPECT_EQ(process_state(pid), 'T');

  click(w.playButton);
  EXPECT_TRUE(log_has("Process " + std::to_string(pid) + " was successfully resumed\n"));
  EXPECT_EQ(holder_state(w.image_mainW), "spinner");
  EXPECT_TRUE(sensitive(w.pauseButton));
  EXPECT_FALSE(sensitive(w.playButton));
  ASSERT_TRUE(run_until([] { return log_has(" after\n"); }));
  // The 4 s of the pause are not on the clock: from "ready" to "after" it
  // shows at most the child's own wait of 2.5 s (which is long enough for
  // the pause to land before "after" on a loaded machine).
  auto stamp_of = [](const std::string &text) {
    // Finds the first entry with the text and turns its stamp into seconds: "01:02:03" gives 3600
    // + 120 + 3 = 3723. An absent entry gives -1, which no stamp can.
    for (const std::string &entry : log_entries())
      if (entry.find(text) != std::string::npos)
        return std::stoi(entry.substr(0, 2)) * 3600 + std::stoi(entry.substr(3, 2)) * 60 + std::stoi(entry.substr(6, 2));
    return -1;
  };
  int ready = stamp_of(" ready\n"), after = stamp_of(" after\n");
  ASSERT_GE(ready, 0);
  EXPECT_LT(after - ready, 5) << log_text();
  fake.go("g");
  DialogAnswer unreadable;
  // The main loop has not run since the driver was released, so the answer is in place before the
  // end of the run can be handled.
  answer_next_dialog(unreadable);
  ASSERT_TRUE(run_until(run_finished));
  ASSERT_TRUE(run_until([&] { return unreadable.answered; }, 5));
}

TEST_F(ControlsPage, StopEndsTheGroupBeforePlayReturns) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  // Stopping a paused child is a path of its own: a stopped process does not act on a signal such
  // as SIGTERM until it is continued.
  for (bool paused_first : {false, true}) {
    SCOPED_TRACE(paused_first ? "paused first" : "running");
    // The sleep of 30 s exceeds run_until's limit of 20 s, so Play can only return in time if Stop
    // really ended the child.
    FakeRun fake(dir_, "out Precalculating solid angle grid\\n\nout Solid angle calculation at 30 %\\n\nsleep 30000\n");
    const ControlsPageWidgets &w = widgets();
    click(w.playButton);
    ASSERT_TRUE(run_until([&] { return bar_text(w.progressbar_solidW) == "Solid angle grid: 30 %"; }));
    pid_t pid = qelvox_pid;
    if (paused_first) {
      click(w.pauseButton);
      ASSERT_TRUE(run_until([&] { return process_state(pid) == 'T'; }, 5));
    }
    click(w.stopButton);
    // Until the end is handled no second start is possible.
    EXPECT_FALSE(sensitive(w.playButton));
    EXPECT_FALSE(sensitive(w.stopButton));
    EXPECT_FALSE(sensitive(w.pauseButton));
    EXPECT_EQ(holder_state(w.image_solidW), "gtk-no");
    std::string stopped = "Process " + std::to_string(pid) + " was successfully terminated\n";
    EXPECT_TRUE(log_has(stopped));
    EXPECT_EQ(tags_of_entry("was successfully terminated"), std::vector<std::string>{"pause-continue-stopped"});
    ASSERT_TRUE(run_until([&] { return sensitive(w.playButton); }));
    // When Play is back the group is gone and the end is logged after the stop.
    EXPECT_EQ(kill(-pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    std::string log = log_text();
    // A run ended by Stop is reported with code 1.
    std::string code_line = " with process id " + std::to_string(pid) + " exited with an error (code: 1)\n";
    ASSERT_NE(log.find(code_line), std::string::npos);
    EXPECT_LT(log.find(stopped), log.find(code_line));
    EXPECT_EQ(qelvox_pid, 0);
    // Play can return while a pipe is still open, so the next round waits for both.
    ASSERT_TRUE(run_until(run_finished));
  }
}

TEST_F(ControlsPage, AFailedStartLeavesThePageIdle) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  const ControlsPageWidgets &w = widgets();
  gtk_entry_set_text(GTK_ENTRY(w.executableW), (dir_ + "/no-such-qelvox").c_str());
  click(w.playButton);
  // No waiting here: the failure to start is known before the click returns, and neither a child
  // nor a pipe may be left behind.
  EXPECT_TRUE(run_finished());
  std::vector<std::string> entries = log_entries();
  // The error is the single entry, so no start message was logged before it.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("no-such-qelvox"), std::string::npos);
  EXPECT_EQ(tags_of_entry("no-such-qelvox"), std::vector<std::string>{"error"});
  for (GtkWidget *control : {w.playButton, w.executableW, w.executableB, w.MlinesW, w.openclW, w.spe_convW,
                             w.spe_convB, w.custom_detector_responseC})
    EXPECT_TRUE(sensitive(control));
  EXPECT_FALSE(sensitive(w.stopButton));
  EXPECT_EQ(qelvox_pid, 0);
}

namespace {

struct ModuleChoice {
  const char *file;  // nullptr: browse only, then cancel
  bool valid;
};

// Opens the module chooser with the button, browses the folder long enough
// for the chooser to list and filter it, then picks the file or cancels.
void choose_module(GtkWidget *button, GtkWidget *entry, const std::string &modules, const ModuleChoice &choice) {
  SCOPED_TRACE(choice.file ? choice.file : "browse");
  // Cancelling or choosing a refused file must leave this text as it was.
  std::string before = gtk_entry_get_text(GTK_ENTRY(entry));
  auto shown_since = std::make_shared<Clock::time_point>();
  DialogAnswer chooser;
  chooser.response = choice.file ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
  // The first call notes the time and opens the folder; later calls refuse until 1.2 s have
  // passed, about 40 rounds of the 30 ms timer. The references it captures stay valid because the
  // click below returns only after the chooser has been answered.
  chooser.prepare = [&, shown_since](GtkWidget *dialog) {
    if (!GTK_IS_FILE_CHOOSER(dialog)) return false;
    if (*shown_since == Clock::time_point{}) {
      *shown_since = Clock::now();
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), modules.c_str());
      return false;
    }
    if (Clock::now() - *shown_since < std::chrono::milliseconds(1200)) return false;
    if (choice.file) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), (modules + "/" + choice.file).c_str());
    return true;
  };
  answer_next_dialog(chooser);
  bool expect_error = choice.file && !choice.valid;
  DialogAnswer error;
  // Both answers can wait at once without taking each other's dialog: the chooser's preparation
  // refuses anything but a file chooser, and an answer without preparation accepts message dialogs
  // alone.
  guint error_source = expect_error ? answer_next_dialog(error) : 0;
  click(button);
  EXPECT_TRUE(chooser.answered);
  EXPECT_EQ(chooser.title, "Select detector response function DLM");
  if (expect_error) {
    EXPECT_TRUE(error.answered);
    EXPECT_NE(error.text.find(choice.file), std::string::npos) << error.text;
    // An unanswered source would go on firing with the address of a local that no longer exists.
    if (!error.answered) g_source_remove(error_source);
  }
  std::string expected = choice.file && choice.valid ? modules + "/" + choice.file : before;
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), expected);
}

std::string module_folder(const std::string &dir) {
  std::string modules = dir + "/modules";
  std::filesystem::create_directories(modules);
  // Browsing a folder with this one in it must leave the program running.
  std::filesystem::copy_file(QEL_ABORT_MODULE, modules + "/aborts-when-loaded.so");
  std::filesystem::copy_file(QEL_NO_ENTRY_MODULE, modules + "/no-entry.so");
  std::filesystem::copy_file(QEL_VALID_MODULE, modules + "/identity.so");
  return modules;
}

// The sibling of a widget in its row that is of the given type.
GtkWidget *row_sibling(GtkWidget *widget, GType type) {
  GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(widget)));
  GtkWidget *found = nullptr;
  // The widget itself is left out because a check button is also a GtkButton and would match when
  // its row's button is sought. The last match is returned, or null if there is none.
  for (GList *c = children; c; c = c->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(c->data, type) && c->data != widget) found = GTK_WIDGET(c->data);
  g_list_free(children);
  return found;
}

}  // namespace

TEST_F(ControlsPage, ModuleChooserLoadsOnlyTheChosenFile) {
  const ControlsPageWidgets &w = widgets();
  std::string modules = module_folder(dir_);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.custom_detector_responseC), TRUE);
  EXPECT_TRUE(sensitive(w.custom_detector_responseB));
  // Browsing and the refused file come before the valid one, so the entry is seen to keep its text
  // twice before it takes the new path.
  const ModuleChoice choices[] = {{nullptr, false}, {"no-entry.so", false}, {"identity.so", true}};
  for (const ModuleChoice &choice : choices)
    choose_module(w.custom_detector_responseB, w.custom_detector_responseE, modules, choice);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.custom_detector_responseC), FALSE);
  EXPECT_FALSE(sensitive(w.custom_detector_responseE));
  EXPECT_FALSE(sensitive(w.custom_detector_responseB));

  // The Preferences window has the same chooser for its own entry.
  qel_preferences_data data{main_window, 0};
  qelvox_gui_launch_preferences(main_window, &data);
  // Lets the main loop handle the events of the new window before its widgets are looked up.
  run_for(0.05);
  GtkWidget *prefs = qelvox_gui_preferences_window();
  ASSERT_NE(prefs, nullptr);
  GtkWidget *box = gui_test::find_button(prefs, "Custom detector response");
  ASSERT_NE(box, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), TRUE);
  GtkWidget *open = row_sibling(box, GTK_TYPE_BUTTON);
  GtkWidget *entry = row_sibling(box, GTK_TYPE_ENTRY);
  ASSERT_TRUE(open && entry);
  EXPECT_TRUE(sensitive(open));
  choose_module(open, entry, modules, {"identity.so", true});
  // Closed here so that the window does not stay up for later tests.
  gtk_widget_destroy(prefs);
}

TEST_F(ControlsPage, TheDriverRunsAnExampleOnTheTestDatabase) {
  // The page passes no database: a wrapper names the test's small one and
  // makes the grid and escape-ratio calculations quick.
  std::string wrapper = dir_ + "/qelvox";
  // exec replaces the shell, so the process id the page knows is the driver's own. "$@" hands on
  // the page's arguments unchanged after the database option. The sanitizer setting lets an
  // instrumented driver start although a preloaded library comes before its runtime.
  qel_test::write_file(wrapper, "#!/bin/sh\n"
                                "ASAN_OPTIONS=\"${ASAN_OPTIONS}:verify_asan_link_order=0\" "
                                "LD_PRELOAD=\"" QEL_FAST_PRECALCULATION "\" "
                                "exec \"" QEL_STAGE_DIR "/bin/qelvox\" --with-hdf5-data=\"" QEL_TEST_DATABASE "\" \"$@\"\n");
  // The file is written as plain text and needs execute permission before it can be started.
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  std::string output = dir_ + "/result.qlvo";
  // Small photon counts, 100 per interval and 1000 per line, keep the real simulation short.
  open_example(dir_, "run.qlvi", output, "gold-film-synchrotron.qlvi", 100, 1000);
  // The caches the driver's tests made for this example take the place of
  // the page's default ones, which then serve at once.
  std::string caches = std::string(g_get_user_data_dir()) + "/QEL-VOX";
  std::filesystem::create_directories(caches);
  for (const auto &[from, to] : {std::pair{"solid-angles.h5", "qelvox-solid-angles.h5"},
                                 std::pair{"escape-ratios.h5", "qelvox-escape-ratios.h5"}}) {
    std::string made = std::string(QEL_DRIVER_CACHE_DIR) + "/gold-film-synchrotron/" + from;
    // A cache that was not made is passed over. Overwriting is needed because an earlier run may
    // have left a file under the default name.
    if (std::filesystem::exists(made))
      std::filesystem::copy_file(made, caches + "/" + to, std::filesystem::copy_options::overwrite_existing);
  }
  const ControlsPageWidgets &w = widgets();
  gtk_entry_set_text(GTK_ENTRY(w.executableW), wrapper.c_str());
  // A few threads: the suite runs other tests beside this one.
  if (w.nthreadsW) gtk_range_set_value(GTK_RANGE(w.nthreadsW), 2);
  // No dialog should appear, but one that did would block the program until closed. Answering it
  // turns a hang into a failure that shows the dialog's text.
  DialogAnswer unexpected;
  guint source = answer_next_dialog(unexpected);
  click(w.playButton);
  ASSERT_TRUE(run_until(run_finished, 600)) << log_text();
  // Once it has answered, the source is already gone and its id must not be removed again;
  // otherwise it is removed before the local it points to goes away.
  if (!unexpected.answered) g_source_remove(source);
  EXPECT_FALSE(unexpected.answered) << unexpected.text;
  EXPECT_TRUE(log_has(" exited normally without errors\n")) << log_text();
  EXPECT_TRUE(std::filesystem::is_regular_file(output));
  EXPECT_EQ(bar_text(w.progressbar_mainW), "Interactions simulated");
  EXPECT_EQ(holder_state(w.image_mainW), "gtk-yes");
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), results_page);
}

TEST_F(ControlsPage, TheEditStateDecidesWhatRuns) {
  const ControlsPageWidgets &w = widgets();
  // The program started without a file: a new input cannot run.
  FakeRun fake(dir_, "exit 0\n");
  DialogAnswer unsaved;
  answer_next_dialog(unsaved);
  click(w.playButton);
  EXPECT_EQ(unsaved.text, "Input parameters need to be saved before the simulation can be launched.");
  // The driver writes its record on starting, so a missing record proves that nothing was
  // launched.
  EXPECT_FALSE(std::filesystem::exists(fake.record));

  std::string input = open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  // The trailing letter makes the field invalid, and that is reported without a question about
  // saving.
  gtk_test_text_set(gain, "0.02x");
  DialogAnswer invalid;
  answer_next_dialog(invalid);
  click(w.playButton);
  EXPECT_EQ(invalid.text, "Cannot start simulation. The input parameters page contains invalid values.");
  gtk_test_text_set(gain, "0.03");
  // The file holds 0.02, so a valid 0.03 counts as an unsaved change and the cases below get the
  // question.
  ASSERT_EQ(check_changeables(), 1);

  // Reads the file anew each time, so it shows what a driver would be given and not what the page
  // displays. An unreadable file gives 0, which matches none of the cases.
  auto gain_on_disk = [&] {
    qel_input *xi = nullptr;
    EXPECT_EQ(qel_read_input_xml(input.c_str(), &xi), 1);
    double value = xi ? xi->detector->gain : 0;
    if (xi) qel_free_input(xi);
    return value;
  };
  const gint save_response = 1;  // the dialog's third button, "gtk-save"
  struct Case {
    gint response;
    bool runs;
    double gain_run;
  };
  // Cancel runs nothing, OK runs the saved 0.02, and saving writes 0.03 and runs that. Saving must
  // come last, since it ends the changed state on which the question depends.
  const Case cases[] = {{GTK_RESPONSE_CANCEL, false, 0.02}, {GTK_RESPONSE_OK, true, 0.02}, {save_response, true, 0.03}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.response);
    // Removed so that its presence afterwards speaks for this round alone.
    std::filesystem::remove(fake.record);
    DialogAnswer changed;
    changed.response = c.response;
    answer_next_dialog(changed);
    DialogAnswer unreadable;
    // Waits beside the first answer: the question is marked once answered, so this one is left for
    // the results error at the end of the run.
    guint end_source = answer_next_dialog(unreadable);
    click(w.playButton);
    EXPECT_EQ(changed.text,
              "You have made changes since your last save. Continue with last saved version or save changes?");
    EXPECT_EQ(changed.title, "");
    ASSERT_TRUE(run_until(run_finished));
    EXPECT_EQ(std::filesystem::exists(fake.record), c.runs);
    if (c.runs) {
      ASSERT_TRUE(run_until([&] { return unreadable.answered; }, 5));
      EXPECT_EQ(fake.recorded().back(), input);
    } else {
      // Without a run no error dialog comes, so the source is still waiting and must go before its
      // answer leaves scope.
      g_source_remove(end_source);
    }
    EXPECT_DOUBLE_EQ(gain_on_disk(), c.gain_run);
  }
  // The save in the last round left nothing changed, so both save controls are disabled.
  EXPECT_FALSE(sensitive(saveW));
  EXPECT_FALSE(sensitive(saveT));
}

TEST_F(ControlsPage, QuittingEndsTheRunningGroup) {
  open_example(dir_, "run.qlvi", dir_ + "/run.qlvo");
  FakeRun fake(dir_, "out Simulating interactions\\n\nsleep 30000\n");
  // With no job running the call does nothing and returns 0; it returns 1 when it has ended one.
  EXPECT_EQ(kill_current_job(), 0);
  click(widgets().playButton);
  ASSERT_TRUE(run_until([] { return log_has(" Simulating interactions\n"); }));
  pid_t pid = qelvox_pid;
  EXPECT_EQ(kill_current_job(), 1);
  // The id is cleared within the call, so the second call below finds no job and cannot signal a
  // process id that is no longer the program's.
  EXPECT_EQ(qelvox_pid, 0);
  EXPECT_EQ(kill_current_job(), 0);
  // The log entry and the return to idle come from the main loop after the call, as they do after
  // Stop, so they are checked only once the run has finished.
  ASSERT_TRUE(run_until(run_finished));
  EXPECT_EQ(kill(-pid, 0), -1);
  EXPECT_TRUE(log_has(" with process id " + std::to_string(pid) + " exited with an error (code: 1)\n"));
  EXPECT_TRUE(sensitive(widgets().playButton));
}
