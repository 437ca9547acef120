// In-process harness for the graphical program: builds the real main
// window in the test process (under Xvfb), drives it through the toolkit's
// test functions and synthetic events, answers modal dialogs from a
// timeout and reads widget state back.
#ifndef QELVOX_TESTS_GUI_HARNESS_H
#define QELVOX_TESTS_GUI_HARNESS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace gui_test {

// A private directory for the whole process; HOME and the XDG directories
// point into it before the toolkit starts.
const std::string &scratch_dir();
// The program's settings file below the scratch directory. Unless a test
// wrote one before start_program, the program starts from one that turns
// the start-up update check off and puts the release listing and the
// download locations on a closed loopback port.
std::string preferences_file();
int closed_loopback_port();
// Prepares environment, starts the program's process set-up and builds
// the main window with an optional file argument.
GtkWidget *start_program(const std::string &file_argument = "");
// Runs pending events, then keeps iterating for the given time.
void pump(int milliseconds = 0);

// One answer to the next modal dialog that appears: it gets the dialog and
// must end it (a response).
using DialogAnswer = std::function<void(GtkDialog *dialog)>;
// Queues answers; each is given to the next new modal dialog in turn.
void answer_dialogs(std::vector<DialogAnswer> answers);
// Whether every queued answer was used.
bool all_answers_used();
// The texts of the message dialogs answered so far.
const std::vector<std::string> &dialog_texts();

DialogAnswer respond(int response);
// Presses the button with this stock id or label.
DialogAnswer press(const std::string &button);
// In a file chooser: goes to directory, types name, accepts.
DialogAnswer choose_file(const std::string &directory, const std::string &name);
// Unticks every check button but those named, then OK.
DialogAnswer tick_only(std::vector<std::string> labels);

// Widgets found below root: by label text, or the first of a type.
GtkWidget *find_button(GtkWidget *root, const std::string &label);
std::string entry_text(GtkWidget *entry);
bool is_red(GtkWidget *widget);
bool sensitive(GtkWidget *widget);
std::string menu_label(GtkWidget *item);

// A copy of an example input in the scratch directory under a new name.
std::string copy_example(const std::string &example, const std::string &name);
std::string read_file(const std::string &path);

}  // namespace gui_test

#endif
