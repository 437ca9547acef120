// The converter windows of the Tools menu, driven as a user drives them,
// on an output file that qelvox wrote with the small physics database; a
// tool's file must equal, byte for byte, the one its converter writes.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../driver/driver_test_support.h"
#include "gui_harness.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-tools.h"
#include "qelvox-gui.h"

namespace {

namespace drv = driver_test;
using gui_test::answer_dialogs;
using gui_test::choose_file;
using gui_test::dialog_texts;
using gui_test::pump;

// Compared by content against the last dialog text. The XRMC tool reports success with a longer
// message of its own, so its test doesn't use this.
const char *const success = "The conversion was successfully performed.";

// SetUp starts the program and makes the work folder, the test body opens tool windows with main_
// as their parent, and TearDown closes whichever one is left. Generated files go below dir_, so a
// test can tell by its content what a tool wrote.
class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here ends SetUp and suppresses the test body, but googletest still calls TearDown,
    // which therefore must not rely on main_ or dir_ being set.
    if (!drv::file_exists(drv::test_database())) GTEST_SKIP() << "no test database at " << drv::test_database();
    main_ = gui_test::start_program();
    dir_ = gui_test::scratch_dir() + "/work";
    g_mkdir_with_parents(dir_.c_str(), 0755);
  }
  void TearDown() override {
    // Some tools keep their window open after a conversion, and a failed ASSERT leaves the body
    // early, so a window may still exist at this point. It must not carry over into the next test.
    if (GtkWidget *window = qelvox_gui_tool_window()) gtk_widget_destroy(window);
    // An answer left in the queue means that a dialog the test expected never appeared.
    EXPECT_TRUE(gui_test::all_answers_used());
  }

  // One short run of an example; its output file in the test's folder.
  std::string simulated_output(const std::string &example = "brass-tube.qlvi") {
    drv::copy_caches(dir_, example);
    // The reduced example is told to write result.qlvo, and its return value is the input file
    // handed to the simulation.
    const std::string input = drv::reduced_example(example, dir_, "result.qlvo");
    drv::Result r = drv::simulate(dir_, input, {});
    // ASSERT can't be used in a function that returns a value. After a failed run the caller still
    // gets the path and goes on to fail at the missing file.
    EXPECT_EQ(r.status, 0) << r.err;
    return dir_ + "/result.qlvo";
  }

  // Appends nothing to the name: callers pass the extension too, which is how they spell out what
  // a chooser should have added.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // The last message shown, and how many there were.
  std::string last_text() const { return dialog_texts().empty() ? "" : dialog_texts().back(); }

  // Passed to each tool's opener as its user data, and compared with the tool window's transient
  // parent.
  GtkWidget *main_ = nullptr;
  std::string dir_;
};

// The widget in the tool window's file table at a row and column (0 label,
// 1 entry, 2 button).
GtkWidget *table_cell(GtkWidget *root, int row, int column) {
  // A table answers for itself and is not searched for nested tables. If it has no child at that
  // cell it gives null, and the caller's loop goes on to the next sibling, so a table without the
  // cell doesn't end the search.
  if (GTK_IS_TABLE(root)) {
    // The list belongs to the caller and needs g_list_free; the widgets in it stay owned by the
    // container.
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget *found = nullptr;
    for (GList *child = children; child; child = child->next) {
      guint top = 0, left = 0;
      // The child properties are written through untyped varargs, so the variables must be guint
      // and the list must end with nullptr.
      gtk_container_child_get(GTK_CONTAINER(root), GTK_WIDGET(child->data), "top-attach", &top, "left-attach",
                              &left, nullptr);
      if (static_cast<int>(top) == row && static_cast<int>(left) == column) found = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    return found;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  // Depth first, stopping at the first hit; a null result for one child just moves on to its
  // sibling.
  for (GList *child = children; child && !found; child = child->next)
    found = table_cell(GTK_WIDGET(child->data), row, column);
  g_list_free(children);
  return found;
}

// Column 1 holds the entry, so this is the file name the tool will work with, after the chooser
// has added its extension.
std::string row_entry(GtkWidget *window, int row) { return gui_test::entry_text(table_cell(window, row, 1)); }

// Clicks a row's chooser button and answers the chooser with the name.
void choose(GtkWidget *window, int row, const std::string &directory, const std::string &name) {
  // The answer is queued before the click because the chooser opens while the click is handled.
  // Exactly one answer is queued, so a choice that also brings up an error message needs its own
  // queue, as with the broken file in the SPE test.
  answer_dialogs({choose_file(directory, name)});
  gtk_button_clicked(GTK_BUTTON(table_cell(window, row, 2)));
  // Lets the main loop handle what the choice set off before the entry is read.
  pump(50);
}

// Queues no answer itself; a caller that expects a dialog must have called answer_dialogs first.
void click(GtkWidget *button) {
  gtk_button_clicked(GTK_BUTTON(button));
  pump(50);
}

void apply(GtkWidget *window) {
  // Success and error are both reported in one message dialog, so a single press of Close serves
  // either outcome. Callers tell them apart afterwards with last_text().
  answer_dialogs({gui_test::press(GTK_STOCK_CLOSE)});
  click(gui_test::find_button(window, GTK_STOCK_APPLY));
}

bool same_bytes(const std::string &a, const std::string &b) {
  // cmp exits with 0 only for equal files, with 1 for a difference and with 2 when a file can't be
  // read. A file that was never written therefore counts as different and fails the test.
  return drv::run("/usr/bin/cmp", {a, b}).status == 0;
}

using Opener = void (*)(GtkWidget *, gpointer);

GtkWidget *open_tool(Opener opener, GtkWidget *main) {
  // Calls the menu entry's handler directly, with null in place of the menu item. The tests that
  // care about the menu itself go through menu_item() instead.
  opener(nullptr, main);
  pump(50);
  // Null if no tool window came up, so callers assert on it before using it.
  return qelvox_gui_tool_window();
}

}  // namespace

TEST_F(Tools, SpectrumToolsWriteTheConvertersBytesAndClose) {
#if defined(__SANITIZE_ADDRESS__)
  // The six stylesheet runs happen in this process, where the toolkit's leak
  // suppressions need a full unwind of every allocation: that makes them take
  // many minutes. The converters themselves run under the sanitizers in their
  // own tests.
  GTEST_SKIP() << "in-process stylesheet runs are too slow under the address sanitizer";
#endif
  // One simulation serves all six cases, since the tools only read this file.
  const std::string output = simulated_output();
  // The converter is both the program run for comparison and the stem of the file names. Its name
  // and the extension are kept apart because they needn't match, as with qlvo2htm and .html.
  struct Case {
    Opener opener;
    std::string converter, extension;
    bool unconvoluted;
  };
  const std::vector<Case> cases = {
      {qelvox_gui_qlvo2csv, "qlvo2csv", ".csv", false}, {qelvox_gui_qlvo2csv, "qlvo2csv", ".csv", true},
      {qelvox_gui_qlvo2html, "qlvo2htm", ".html", false}, {qelvox_gui_qlvo2html, "qlvo2htm", ".html", true},
      {qelvox_gui_qlvo2svg, "qlvo2svg", ".svg", false}, {qelvox_gui_qlvo2svg, "qlvo2svg", ".svg", true},
  };
  for (const Case &c : cases) {
    // For the second case this gives qlvo2csv_unconv, so the tool writes tool_qlvo2csv_unconv.csv
    // and the converter cli_qlvo2csv_unconv.csv. Distinct names keep one case from passing on
    // another's file.
    const std::string name = c.converter + (c.unconvoluted ? "_unconv" : "_conv");
    SCOPED_TRACE(name);
    GtkWidget *window = open_tool(c.opener, main_);
    ASSERT_NE(window, nullptr);
    choose(window, 0, dir_, "result.qlvo");
    // The name is chosen without its extension; the entry checked two lines below must show it
    // added.
    choose(window, 1, dir_, "tool_" + name);
    EXPECT_EQ(row_entry(window, 0), output);
    EXPECT_EQ(row_entry(window, 1), path("tool_" + name + c.extension));
    // The other case touches no button, so it also checks that a newly opened window starts with
    // the convoluted spectra.
    if (c.unconvoluted)
      gtk_toggle_button_set_active(
          GTK_TOGGLE_BUTTON(gui_test::find_button(window, "Use spectra before detector convolution")), TRUE);
    apply(window);
    EXPECT_EQ(last_text(), success);
    // The pointer in window is dangling from here on; the next round opens a new window.
    EXPECT_EQ(qelvox_gui_tool_window(), nullptr) << "the window closes after the conversion";

    std::vector<std::string> arguments;
    // The option stands before the two file names, matching the choice made in the window.
    if (c.unconvoluted) arguments.push_back("-u");
    arguments.insert(arguments.end(), {output, path("cli_" + name + c.extension)});
    // Fatal, because without the converter's file there is nothing to compare with.
    ASSERT_EQ(drv::run(c.converter, arguments).status, 0);
    EXPECT_TRUE(same_bytes(path("tool_" + name + c.extension), path("cli_" + name + c.extension)));
  }
}

TEST_F(Tools, InputToolKeepsOrRenamesTheOutputFileLikeTheConverter) {
  const std::string output = simulated_output();
  // The first round leaves the third row alone, the second fills it in; everything else is the
  // same, so a difference must come from that row.
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(rename ? "renamed" : "kept");
    const std::string base = rename ? "renamed" : "kept";
    GtkWidget *window = open_tool(qelvox_gui_qlvo2qlvi, main_);
    ASSERT_NE(window, nullptr);
    // The placeholder must not be taken for a file name: in the first round it is still there when
    // Apply is pressed.
    EXPECT_EQ(row_entry(window, 2), "(optional)");
    choose(window, 0, dir_, "result.qlvo");
    choose(window, 1, dir_, "tool_" + base);
    // Chosen as new-output; the chooser makes it new-output.qlvo, the name given to the
    // converter's -o below.
    if (rename) choose(window, 2, dir_, "new-output");
    apply(window);
    EXPECT_EQ(last_text(), success);
    EXPECT_EQ(qelvox_gui_tool_window(), nullptr);

    const std::string written = path("tool_" + base + ".qlvi");
    std::vector<std::string> arguments;
    if (rename) arguments = {"-o", path("new-output.qlvo")};
    arguments.insert(arguments.end(), {output, path("cli_" + base + ".qlvi")});
    // Run with the tool's own source, so that the two files can differ only by how the tool passed
    // on its settings.
    ASSERT_EQ(drv::run("qlvo2qlvi", arguments).status, 0);
    EXPECT_TRUE(same_bytes(written, path("cli_" + base + ".qlvi")));
    std::string messages;
    EXPECT_EQ(drv::xmllint_valid(written, messages), 0) << messages;
    // Equal bytes would also result if both sides ignored the new name, so the written file is
    // read back and its stored output name checked.
    qel_input *input = drv::read_input(written);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(std::string(input->general->outputfile), rename ? path("new-output.qlvo") : output);
    // The input that was read belongs to the test.
    qel_free_input(input);
  }
}

TEST_F(Tools, SaveChoosersAppendTheirExtensionUnlessTheNameEndsInIt) {
  struct Chooser {
    Opener opener;
    int row;
    std::string extension;
  };
  // The QLVO to QLVI tool appears twice because it has two save rows with different extensions:
  // the new input file in row 1 and the optional output name in row 2.
  const std::vector<Chooser> choosers = {
      {qelvox_gui_qlvo2qlvi, 1, ".qlvi"}, {qelvox_gui_qlvo2qlvi, 2, ".qlvo"}, {qelvox_gui_qlvo2csv, 1, ".csv"},
      {qelvox_gui_qlvo2html, 1, ".html"}, {qelvox_gui_qlvo2svg, 1, ".svg"},   {qelvox_gui_qlvo2spe, 1, ".spe"},
  };
  for (const Chooser &c : choosers) {
    // The upper-case form, such as .CSV, shows that an extension is recognised whatever its case.
    std::string upper = c.extension;
    for (char &ch : upper) ch = static_cast<char>(g_ascii_toupper(ch));
    struct Name {
      std::string chosen, written;
    };
    // For .csv: plain becomes plain.csv, lower.csv and UPPER.CSV stay as they are, and other.txt
    // becomes other.txt.csv, since a foreign extension is kept as part of the name and not
    // replaced.
    const std::vector<Name> names = {
        {"plain", "plain" + c.extension},
        {"lower" + c.extension, "lower" + c.extension},
        {"UPPER" + upper, "UPPER" + upper},
        {"other.txt", "other.txt" + c.extension},
    };
    // One window takes all four names in turn, so each choice must also replace the entry left by
    // the one before.
    GtkWidget *window = open_tool(c.opener, main_);
    ASSERT_NE(window, nullptr);
    for (const Name &n : names) {
      SCOPED_TRACE(c.extension + " " + n.chosen);
      choose(window, c.row, dir_, n.chosen);
      EXPECT_EQ(row_entry(window, c.row), path(n.written));
    }
    // Apply is never pressed here, so nothing is converted and the window has to be closed by
    // hand.
    gtk_widget_destroy(window);
  }
}

namespace {

// A menu item below root (a menu bar or menu) by its label, submenus
// included.
GtkWidget *menu_item(GtkWidget *root, const std::string &label) {
  // Callers pass the main window, so the walk passes through ordinary containers on its way to the
  // menu bar. The result is null if no label matches.
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next) {
    GtkWidget *item = GTK_WIDGET(child->data);
    // Boxes, bars and menus are not items themselves and are only searched for items inside them.
    if (!GTK_IS_MENU_ITEM(item)) {
      found = menu_item(item, label);
      continue;
    }
    const gchar *text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    // The whole label must match, so "QLVI" does not find "Convert QLVI file to XRMC". The null
    // check comes first because a std::string can't be compared with a null pointer. A submenu is
    // not among its item's container children and has to be asked for separately.
    if (text && label == text) found = item;
    else if (GtkWidget *submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = menu_item(submenu, label);
  }
  g_list_free(children);
  return found;
}

}  // namespace

TEST_F(Tools, EmptyEntriesGiveTheToolsErrorAndTheWindowStays) {
  const std::string source = simulated_output();
  struct Case {
    std::string menu_entry, title, text;
  };
  // The menu entry carries only the format's name, while the window title spells out the
  // conversion; both are checked as the user sees them.
  const std::vector<Case> cases = {
      {"QLVI", "Convert QLVO to QLVI",
       "An QLVO file and an QLVI file must be selected for the conversion to be performed"},
      {"CSV", "Convert QLVO to CSV", "An QLVO file and a CSV file must be selected for the conversion to be performed"},
      {"HTML", "Convert QLVO to HTML",
       "An QLVO file and an HTML file must be selected for the conversion to be performed"},
      {"SVG", "Convert QLVO to SVG", "An QLVO file and an SVG file must be selected for the conversion to be performed"},
      {"SPE", "Convert QLVO to SPE", "An QLVO file and an SPE file must be selected for the conversion to be performed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Opened from the Tools menu, as the user opens it.
    GtkWidget *item = menu_item(main_, c.menu_entry);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(gui_test::sensitive(item));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    pump(50);
    GtkWidget *window = qelvox_gui_tool_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window))), c.title);
    // The tool window must belong to the main window, which the window manager needs to keep it in
    // front.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), GTK_WINDOW(main_));
    // First with both rows empty, then with only the source filled in: one missing name is enough
    // for the error.
    apply(window);
    EXPECT_EQ(last_text(), c.text);
    // Only the source chosen: still the same error, nothing written.
    choose(window, 0, dir_, "result.qlvo");
    apply(window);
    EXPECT_EQ(last_text(), c.text);
    // The same window, not a new one, so the choice already made is still in it.
    EXPECT_EQ(qelvox_gui_tool_window(), window);
    EXPECT_TRUE(gui_test::sensitive(gui_test::find_button(window, GTK_STOCK_APPLY)));
    // Makes the next case start from a window of its own with empty entries.
    gtk_widget_destroy(window);
  }
}

namespace {

// The output file again, with an order 0 that holds photons: a file whose
// interaction orders count from 0.
std::string with_order_zero(const std::string &output, const std::string &copy) {
  // Reads the record, copies the counts of order 1 into order 0 for both kinds of spectra, and
  // writes it under the new name. Returns the copy's path, or an empty string if the record can't
  // be used, which the caller asserts against.
  qel_output *read = nullptr;
  EXPECT_EQ(qel_read_output_xml(output.c_str(), &read), 1);
  if (read == nullptr || read->channels_conv[0] == nullptr || read->channels_unconv[0] == nullptr) {
    ADD_FAILURE() << "no order 0 in the record";
    return "";
  }
  for (int c = 0; c < read->input->detector->nchannels; c++) {
    read->channels_conv[0][c] = read->channels_conv[1][c];
    read->channels_unconv[0][c] = read->channels_unconv[1][c];
  }
  // Marks order 0 as part of the record; the spinner's lower limit of 0 in the SPE test rests on
  // it.
  read->use_zero_interactions = 1;
  EXPECT_EQ(qel_write_output_xml(copy.c_str(), read), 1);
  // Taken before the record is freed.
  const int n = read->ninteractions;
  qel_free_output(read);
  return n > 0 ? copy : "";
}

struct SpinnerState {
  bool sensitive;
  int lowest, highest, value;
  // Compares all four members, so a single EXPECT_EQ on the state covers sensitivity, range and
  // value.
  bool operator==(const SpinnerState &) const = default;
};

GtkWidget *spinner_of(GtkWidget *root) {
  // Tested before the container check, which would otherwise turn a spin button away: it is an
  // entry and not a container.
  if (GTK_IS_SPIN_BUTTON(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next) found = spinner_of(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

SpinnerState state_of(GtkWidget *spinner) {
  double lowest = 0, highest = 0;
  // The range comes back as doubles; the orders are whole numbers, so the casts below lose
  // nothing.
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(spinner), &lowest, &highest);
  return {gui_test::sensitive(spinner), static_cast<int>(lowest), static_cast<int>(highest),
          gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spinner))};
}

}  // namespace

TEST_F(Tools, SpeToolTakesItsOrdersFromTheFileAndStaysOpen) {
  const std::string output = with_order_zero(simulated_output(), path("zero.qlvo"));
  ASSERT_FALSE(output.empty());
  qel_input *input = drv::read_input(path("brass-tube.qlvi"));
  ASSERT_NE(input, nullptr);
  // The highest order simulated, and thus the upper limit the spinner must take from the file.
  const int n = input->general->n_interactions_trajectory;
  qel_free_input(input);

  GtkWidget *window = open_tool(qelvox_gui_qlvo2spe, main_);
  ASSERT_NE(window, nullptr);
  GtkWidget *spinner = spinner_of(window);
  // Before a file is chosen there are no orders to offer, so the spinner is greyed out with the
  // empty range 0 to 0.
  EXPECT_EQ(state_of(spinner), (SpinnerState{false, 0, 0, 0}));

  // A file that cannot be read: the error with its name, the name kept,
  // the spinner as it was.
  drv::write_file(path("broken.qlvo"), "<xml>not an output file");
  // Two answers, because choosing this file brings up an error message right after the chooser.
  answer_dialogs({choose_file(dir_, "broken.qlvo"), gui_test::press(GTK_STOCK_CLOSE)});
  click(table_cell(window, 0, 2));
  EXPECT_EQ(last_text(), "An error occured while processing " + path("broken.qlvo"));
  EXPECT_EQ(row_entry(window, 0), path("broken.qlvo"));
  EXPECT_EQ(state_of(spinner), (SpinnerState{false, 0, 0, 0}));

  choose(window, 0, dir_, "zero.qlvo");
  // The range runs from the added order 0 to n, and the highest order is preselected.
  EXPECT_EQ(state_of(spinner), (SpinnerState{true, 0, n, n}));
  answer_dialogs({choose_file(dir_, "broken.qlvo"), gui_test::press(GTK_STOCK_CLOSE)});
  click(table_cell(window, 0, 2));
  // A failed read must not wipe out what the last readable file set. The entry now names the
  // broken file, however, so the good one is chosen again before extracting.
  EXPECT_EQ(state_of(spinner), (SpinnerState{true, 0, n, n}));
  choose(window, 0, dir_, "zero.qlvo");

  // Several orders and both kinds from the one window.
  struct Extraction {
    int order;
    bool unconvoluted;
  };
  // Covers both ends of the range and one order inside it, each from the same window, so settings
  // left by one extraction would show in the next.
  for (const Extraction &e : {Extraction{n, false}, Extraction{0, false}, Extraction{1, true}, Extraction{n, true}}) {
    const std::string name = "order" + std::to_string(e.order) + (e.unconvoluted ? "_unconv" : "_conv");
    SCOPED_TRACE(name);
    choose(window, 1, dir_, "tool_" + name);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spinner), e.order);
    // One of the two buttons is switched on explicitly each time, as the window keeps the choice
    // of the previous round.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui_test::find_button(
                                     window, e.unconvoluted ? "Use spectra before detector convolution"
                                                            : "Use spectra after detector convolution")),
                                 TRUE);
    apply(window);
    EXPECT_EQ(last_text(), success);
    // Fatal, because the next round goes on using window and spinner.
    ASSERT_EQ(qelvox_gui_tool_window(), window) << "the window stays open";
    EXPECT_TRUE(gui_test::sensitive(gui_test::find_button(window, GTK_STOCK_APPLY)));
    // The order is always passed on explicitly, for example --interaction-number=0 for the added
    // one.
    std::vector<std::string> arguments{"--interaction-number=" + std::to_string(e.order)};
    if (e.unconvoluted) arguments.push_back("-u");
    arguments.insert(arguments.end(), {output, path("cli_" + name + ".spe")});
    ASSERT_EQ(drv::run("qlvo2spe", arguments).status, 0);
    EXPECT_TRUE(same_bytes(path("tool_" + name + ".spe"), path("cli_" + name + ".spe")));
  }
}

namespace {

// Selects a file or folder in a chooser button and waits until it shows it.
void select_in(GtkWidget *button, const std::string &target) {
  // The chooser takes a new selection only while the main loop runs, so setting it is followed by
  // polling, up to 300 rounds, until it reports the target.
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(button);
  // A folder button is set through its current folder, a file button through its file name.
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    gtk_file_chooser_set_current_folder(chooser, target.c_str());
  else
    gtk_file_chooser_set_filename(chooser, target.c_str());
  for (int i = 0; i < 300; i++) {
    // A newly allocated string, or null while nothing is selected; hence the check before
    // comparing and the g_free on every round.
    gchar *chosen = gtk_file_chooser_get_filename(chooser);
    const bool there = chosen && target == chosen;
    g_free(chosen);
    if (there) return;
    pump(10);
  }
  ADD_FAILURE() << "the chooser did not take " << target;
}

// The XRMC window has a file button and a folder button of the same widget type; only the action
// tells them apart.
GtkWidget *chooser_button(GtkWidget *root, GtkFileChooserAction action) {
  if (GTK_IS_FILE_CHOOSER_BUTTON(root) && gtk_file_chooser_get_action(GTK_FILE_CHOOSER(root)) == action) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next)
    found = chooser_button(GTK_WIDGET(child->data), action);
  g_list_free(children);
  return found;
}

// Reads the text a message dialog shows (markup resolved), then closes it.
gui_test::DialogAnswer read_shown_text(std::string &shown) {
  // The lambda holds a reference, so the string must live until the dialog has been answered. The
  // label's plain text is taken, in which &amp; has become & again: that is what the user reads.
  return [&shown](GtkDialog *dialog) {
    GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList *children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList *child = children; child; child = child->next) {
      // Only the first label with text counts; later ones don't overwrite it.
      if (GTK_IS_LABEL(child->data) && shown.empty()) shown = gtk_label_get_text(GTK_LABEL(child->data));
    }
    g_list_free(children);
    // Without a response the dialog would stay open and the test would wait for it.
    gtk_dialog_response(dialog, GTK_RESPONSE_CLOSE);
  };
}

bool tick(GtkWidget *window, const char *label) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui_test::find_button(window, label)));
}

void set_tick(GtkWidget *window, const char *label, bool on) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui_test::find_button(window, label)), on);
}

}  // namespace

TEST_F(Tools, XrmcToolWritesTheFilesWithTheBoxesSettings) {
  // The ampersand in the name has a meaning in dialog markup and must reach the user unchanged in
  // the final message.
  const std::string input = gui_test::copy_example("brass-tube.qlvi", "brass & tube.qlvi");
  const char *pile_up = "Enable pulse pile-up simulation";
  const char *poisson = "Enable Poisson noise generation";
  const std::vector<std::string> files = {"input.dat",    "source.dat",  "sample.dat",   "composition.dat",
                                          "spectrum.dat", "geom3d.dat",  "quadric.dat",  "detector.dat"};

  // Without a folder: the error, nothing written.
  GtkWidget *item = menu_item(main_, "Convert QLVI file to XRMC");
  ASSERT_NE(item, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  pump(50);
  GtkWidget *window = qelvox_gui_tool_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(window))), "Convert QLVI to XRMC");
  // Neither box is ticked as long as no preference has been stored.
  EXPECT_FALSE(tick(window, pile_up));
  EXPECT_FALSE(tick(window, poisson));
  select_in(chooser_button(window, GTK_FILE_CHOOSER_ACTION_OPEN), input);
  answer_dialogs({gui_test::press(GTK_STOCK_CLOSE)});
  click(gui_test::find_button(window, GTK_STOCK_APPLY));
  EXPECT_EQ(last_text(), "An QLVI file and an XRMC folder must be selected for the conversion to be performed");
  EXPECT_EQ(qelvox_gui_tool_window(), window);
  // No simulation ran in this test, so the folder must be quite empty; even a single XRMC file
  // would show.
  EXPECT_TRUE(drv::list_dir(dir_).empty());
  gtk_widget_destroy(window);

  // The boxes start from the stored preferences.
  qelvox_prefs_val on;
  on.b = TRUE;
  // Both preferences are stored as on, and each case below then turns one box off. The value
  // written can therefore come only from the box, not from the preference.
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_PREFS_PILE_UP, on), 1);
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_PREFS_POISSON, on), 1);

  struct Case {
    std::string folder;
    bool pile_up, poisson;
  };
  // The two cases are mirror images, so mixed-up boxes would be noticed. The first folder name has
  // markup characters and a blank in it.
  for (const Case &c : {Case{"R&D <1>", false, true}, Case{"plain", true, false}}) {
    SCOPED_TRACE(c.folder);
    const std::string folder = path(c.folder);
    g_mkdir_with_parents(folder.c_str(), 0755);
    window = open_tool(qelvox_gui_qlvi2xrmc, main_);
    ASSERT_NE(window, nullptr);
    // Also checked in the second round, after the first has unticked pile-up: changing a box in
    // the window must not alter the stored preference.
    EXPECT_TRUE(tick(window, pile_up));
    EXPECT_TRUE(tick(window, poisson));
    set_tick(window, pile_up, c.pile_up);
    set_tick(window, poisson, c.poisson);
    select_in(chooser_button(window, GTK_FILE_CHOOSER_ACTION_OPEN), input);
    select_in(chooser_button(window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER), folder);
    std::string shown;
    answer_dialogs({read_shown_text(shown)});
    click(gui_test::find_button(window, GTK_STOCK_APPLY));
    EXPECT_EQ(shown, "QEL-VOX input-file " + input + " was successfully converted to XRMC files in " + folder +
                         "\nLaunch the simulation using the command: \n\nxrmc " + folder + "/input.dat");
    EXPECT_EQ(qelvox_gui_tool_window(), window) << "the window stays open";
    for (const std::string &file : files) EXPECT_TRUE(drv::file_exists(folder + "/" + file)) << file;
    const std::string detector = drv::read_file(folder + "/detector.dat");
    // Pulse pile-up shows by the presence of the PulseWidth line, Poisson noise by the value of a
    // line that is there either way.
    EXPECT_EQ(drv::contains(detector, "PulseWidth "), c.pile_up);
    EXPECT_TRUE(drv::contains(detector, c.poisson ? "PoissonFlag 1\n" : "PoissonFlag 0\n")) << detector;
    gtk_widget_destroy(window);
  }
}
