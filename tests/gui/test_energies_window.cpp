/*
 * Drives the energy tables and their edit window through real GTK widgets and checks the outcome
 * in the list stores, the undo history and the saved file. Kind 0 is the discrete table, kind 1
 * the continuous one. The tests start the program on a scratch copy of an example, act through the
 * helpers and pump the main loop so that handlers can run before results are read. Dialog answers
 * must be queued before the click that opens the dialogs; wait_for_answers then pumps until they
 * are used up.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "gui_harness.h"
#include "qelvox-gui-energies.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// Gives up silently after 1000 rounds, so a dialog that never opens shows as a failed expectation
// later instead of a hang.
void wait_for_answers() {
  for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
}

// Reads the store itself, not the rendered view, in row order. The column must hold doubles,
// because gtk_tree_model_get writes through a double pointer here. An empty store has no first
// iterator and yields an empty vector.
std::vector<double> column(int kind, int column_id) {
  std::vector<double> values;
  GtkTreeModel *model = GTK_TREE_MODEL((kind == 0 ? discWidget : contWidget)->store);
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    double value = 0;
    gtk_tree_model_get(model, &iter, column_id, &value, -1);
    values.push_back(value);
  }
  return values;
}

// Makes the given rows the whole selection: the old one is dropped first, so an empty list just
// clears it. Rows count from 0 in the order shown.
void select_rows(int kind, std::initializer_list<int> rows) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(qelvox_gui_energy_table(kind).view));
  gtk_tree_selection_unselect_all(selection);
  for (int row : rows) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
  pump(20);
}

// Fills the open edit window of a kind; sizes and divergences 0.
void type_line(int kind, const char *energy, const char *h, const char *v) {
  const EnergyDialogWidgets d = qelvox_gui_energy_dialog(kind);
  for (GtkWidget *entry : {d.sigma_xEntry, d.sigma_yEntry, d.sigma_xpEntry, d.sigma_ypEntry})
    gtk_entry_set_text(GTK_ENTRY(entry), "0");
  gtk_entry_set_text(GTK_ENTRY(d.hor_intensityEntry), h);
  gtk_entry_set_text(GTK_ENTRY(d.ver_intensityEntry), v);
  gtk_entry_set_text(GTK_ENTRY(d.energyEntry), energy);
}

// Goes through the same Add and OK buttons as a user, so validation, the duplicate check and the
// history step all take part. The default intensities are valid for both kinds, which leaves the
// energy as the only thing that can be refused.
void add_line(int kind, const char *energy, const char *h = "1e9", const char *v = "1e9") {
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(kind).addButton));
  pump(50);
  type_line(kind, energy, h, v);
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_dialog(kind).okButton));
  pump(50);
}

// Searches depth first and returns null if there is no entry below root. The list from
// gtk_container_get_children belongs to the caller, but the widgets in it do not, so only the list
// is freed.
GtkWidget *first_entry(GtkWidget *root) {
  if (GTK_IS_ENTRY(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next) found = first_entry(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The number an element of the file holds, as xmllint reads it.
double xpath_number(const std::string &file, const std::string &element) {
  // The element is an XPath expression. string() takes the first match and gives empty text if
  // nothing matches, which ends as -1 below. Both arguments land inside single quotes in the shell
  // command, so neither may contain one.
  const std::string command = "xmllint --nonet --xpath 'string(" + element + ")' '" + file + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  char *end = nullptr;
  // g_ascii_strtod reads a decimal point whatever the locale of the running program. If no number
  // was read, end stays at the start of the text and -1 is returned, a value no intensity in these
  // tests has.
  const double value = g_ascii_strtod(out.c_str(), &end);
  return end != out.c_str() ? value : -1;
}

}  // namespace

TEST(Energies, EditWindowChecksEveryKeystrokeAndRefusesDuplicates) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const EnergyDialogWidgets d = qelvox_gui_energy_dialog(0);
  // Later sizes are given relative to this count: each accepted OK adds one entry, a refused one
  // adds none.
  const std::size_t entries = qelvox_gui_history().size();

  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).addButton));
  pump(50);
  ASSERT_TRUE(gtk_widget_get_visible(d.window));
  EXPECT_FALSE(sensitive(d.okButton));
  EXPECT_FALSE(gtk_widget_get_visible(d.scale_parameterBox));
  // A line needs some intensity; 200 keV is the limit.
  type_line(0, "28", "0", "0");
  EXPECT_FALSE(sensitive(d.okButton));
  EXPECT_TRUE(is_red(d.hor_intensityEntry));
  EXPECT_TRUE(is_red(d.ver_intensityEntry));
  // Infinity parses as a number but must not count as an intensity.
  gtk_entry_set_text(GTK_ENTRY(d.ver_intensityEntry), "inf");
  EXPECT_FALSE(sensitive(d.okButton));
  // One intensity is enough: the horizontal one is still 0, yet it loses its red as soon as the
  // vertical one is usable.
  gtk_entry_set_text(GTK_ENTRY(d.ver_intensityEntry), "1e9");
  EXPECT_TRUE(sensitive(d.okButton));
  EXPECT_FALSE(is_red(d.hor_intensityEntry));
  // Just past the limit, to show that the bound is exact and not rounded.
  gtk_entry_set_text(GTK_ENTRY(d.energyEntry), "200.0001");
  EXPECT_TRUE(is_red(d.energyEntry));
  EXPECT_FALSE(sensitive(d.okButton));
  gtk_entry_set_text(GTK_ENTRY(d.energyEntry), "28");
  // A Gaussian line waits for its standard deviation.
  gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), 1);
  EXPECT_TRUE(gtk_widget_get_visible(d.scale_parameterBox));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(d.scale_parameterLabel)), "Standard deviation (keV)");
  EXPECT_FALSE(sensitive(d.okButton));
  // Back at type 0 the scale parameter no longer matters, so OK returns although that entry was
  // never filled.
  gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), 0);
  EXPECT_TRUE(sensitive(d.okButton));
  gtk_button_clicked(GTK_BUTTON(d.okButton));
  pump(50);
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{8.3976, 9.6724, 11.2852, 28}));
  EXPECT_EQ(qelvox_gui_history().size(), entries + 1);
  EXPECT_EQ(menu_label(undoW), "Undo: addition of discrete energy");

  // Within 1e-9 keV of 28 is the same line.
  answer_dialogs({press("gtk-close")});
  // The difference is 1e-10 keV, below the tolerance of 1e-9, so the window accepts the text but
  // the addition is refused.
  add_line(0, "28.0000000001");
  wait_for_answers();
  ASSERT_FALSE(dialog_texts().empty());
  EXPECT_EQ(dialog_texts().back(), "Could not add new energy line: the energy already exists in the list of lines.");
  EXPECT_EQ(column(0, ENERGY_COLUMN).size(), 4u);
  EXPECT_EQ(qelvox_gui_history().size(), entries + 1);
  // A refusal must not leave the rejected line behind in energy_disc.
  EXPECT_EQ(energy_disc, nullptr);

  // 28.001 is 1e-3 keV away from 28 and therefore a line of its own. 10 is added last but must
  // appear between 9.6724 and 11.2852, since the table stays sorted by energy.
  add_line(0, "28.001");
  add_line(0, "10");
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{8.3976, 9.6724, 10, 11.2852, 28, 28.001}));
  EXPECT_EQ(qelvox_gui_history().size(), entries + 3);

  // Editing without a change of energy never finds itself a duplicate,
  // and OK alone is one step.
  select_rows(0, {4});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).editButton));
  pump(50);
  EXPECT_EQ(entry_text(d.energyEntry), "28");
  gtk_button_clicked(GTK_BUTTON(d.okButton));
  pump(50);
  EXPECT_EQ(qelvox_gui_history().size(), entries + 4);
  EXPECT_EQ(column(0, ENERGY_COLUMN).size(), 6u);

  // Editing one field keeps the others as they were, to the last digit.
  add_line(0, "50", "1.23456789e9", "0.000123456789");
  // 50 is the highest energy, so the new line sits at the end of the seven rows, at index 6.
  select_rows(0, {6});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).editButton));
  pump(50);
  // Only this entry is touched; the other values go from the input into entry text and back. With
  // six significant digits 1.23456789e9 would return as 1.23457e9, so the exact comparisons below
  // catch any shortened formatting.
  gtk_entry_set_text(GTK_ENTRY(d.sigma_xEntry), "0.01");
  gtk_button_clicked(GTK_BUTTON(d.okButton));
  pump(50);
  // Taken only after OK, so that it refers to the state the edit produced and not to the one
  // before it.
  const qel_energy_discrete &edited = qelvox_gui_history().current_input()->excitation->discrete[6];
  EXPECT_EQ(edited.energy, 50.0);
  EXPECT_EQ(edited.horizontal_intensity, 1.23456789e9);
  EXPECT_EQ(edited.vertical_intensity, 0.000123456789);
  EXPECT_EQ(edited.sigma_x, 0.01);
}

// Follows a scaling from the table selection through the dialog and the store into the XML on
// disk. The unselected row between the two selected ones shows that the factor is applied by
// selection and not to a range.
TEST(Energies, ScaleDoublesExactlyTheSelectedRowsInTheSavedFile) {
  const std::string path = copy_example("brass-tube.qlvi", "brass.qlvi");
  start_program(path);
  const EnergyTableWidgets table = qelvox_gui_energy_table(0);
  EXPECT_FALSE(sensitive(table.scaleButton));
  // Scale works on several rows at once, while Edit needs a single line and must be disabled here.
  select_rows(0, {0, 2});
  EXPECT_TRUE(sensitive(table.scaleButton));
  EXPECT_FALSE(sensitive(table.editButton));
  // A selection in the other table must not steer this one's Scale.
  select_rows(1, {1});

  // Starts as false so that the test also fails if the dialog never appears.
  bool refused_zero = false;
  // Tries 0 first, which must turn the entry red and disable OK, then enters 2 and accepts. The
  // flag is captured by reference and is read only after wait_for_answers.
  answer_dialogs({[&refused_zero](GtkDialog *dialog) {
    GtkWidget *entry = first_entry(gtk_dialog_get_content_area(dialog));
    GtkWidget *ok = find_button(GTK_WIDGET(dialog), "gtk-ok");
    gtk_entry_set_text(GTK_ENTRY(entry), "0");
    refused_zero = !sensitive(ok) && is_red(entry);
    gtk_entry_set_text(GTK_ENTRY(entry), "2");
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  }});
  gtk_button_clicked(GTK_BUTTON(table.scaleButton));
  wait_for_answers();
  EXPECT_TRUE(refused_zero);
  // Rows 0 and 2 are doubled, for example 2.443e8 to 4.886e8, and row 1 keeps 1.476e8.
  EXPECT_EQ(column(0, HOR_INTENSITY_COLUMN), (std::vector<double>{4.886e8, 1.476e8, 5.932e7}));
  EXPECT_EQ(column(0, VER_INTENSITY_COLUMN), (std::vector<double>{4.886e8, 1.476e8, 5.932e7}));
  // Row 1 of the continuous table is selected too, but its value must not change.
  EXPECT_EQ(column(1, HOR_INTENSITY_COLUMN)[1], 3.773e9);

  gtk_menu_item_activate(GTK_MENU_ITEM(saveW));
  pump(50);
  const std::string discrete = "/qelvox/excitation/discrete";
  // XPath positions count from 1, so discrete[1] is table row 0 and continuous[2] is row 1.
  EXPECT_EQ(xpath_number(path, discrete + "[1]/horizontal_intensity"), 4.886e8);
  EXPECT_EQ(xpath_number(path, discrete + "[1]/vertical_intensity"), 4.886e8);
  EXPECT_EQ(xpath_number(path, discrete + "[2]/horizontal_intensity"), 1.476e8);
  EXPECT_EQ(xpath_number(path, discrete + "[2]/vertical_intensity"), 1.476e8);
  EXPECT_EQ(xpath_number(path, discrete + "[3]/horizontal_intensity"), 5.932e7);
  EXPECT_EQ(xpath_number(path, discrete + "[3]/vertical_intensity"), 5.932e7);
  EXPECT_EQ(xpath_number(path, "/qelvox/excitation/continuous[2]/horizontal_intensity"), 3.773e9);
}

TEST(Energies, RemoveAndClearActOnTheirOwnTableAndUndoBringsRowsBack) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const std::vector<double> points = column(1, ENERGY_COLUMN);
  // Row 2 is removed below and other rows must remain, so that Clear still has something to do.
  ASSERT_GE(points.size(), 4u);
  // Both tables have a selection when Delete is clicked, so a handler that looked at the wrong one
  // would change the continuous points.
  select_rows(0, {0, 1});
  select_rows(1, {2});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).deleteButton));
  pump(20);
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{11.2852}));
  EXPECT_EQ(qelvox_gui_history().current_input()->excitation->n_discrete, 1);
  EXPECT_EQ(column(1, ENERGY_COLUMN), points);

  // Backspace in the continuous table takes its selected row.
  GtkWidget *view = qelvox_gui_energy_table(1).view;
  // The key event goes to the view, which needs the focus for its key handling to apply.
  gtk_widget_grab_focus(view);
  pump(20);
  ASSERT_TRUE(gtk_test_widget_send_key(view, GDK_KEY_BackSpace, static_cast<GdkModifierType>(0)));
  pump(20);
  // The expected list is the snapshot without index 2, which keeps the test independent of the
  // energies in the example.
  std::vector<double> left = points;
  left.erase(left.begin() + 2);
  EXPECT_EQ(column(1, ENERGY_COLUMN), left);
  EXPECT_EQ(qelvox_gui_history().current_input()->excitation->n_continuous, static_cast<int>(left.size()));
  // Without a selection Backspace removes nothing.
  select_rows(1, {});
  ASSERT_TRUE(gtk_test_widget_send_key(view, GDK_KEY_BackSpace, static_cast<GdkModifierType>(0)));
  EXPECT_EQ(column(1, ENERGY_COLUMN).size(), left.size());

  GtkWidget *clear = qelvox_gui_energy_table(1).clearButton;
  EXPECT_TRUE(sensitive(clear));
  gtk_button_clicked(GTK_BUTTON(clear));
  pump(20);
  EXPECT_TRUE(column(1, ENERGY_COLUMN).empty());
  EXPECT_FALSE(sensitive(clear));
  EXPECT_EQ(qelvox_gui_history().current_input()->excitation->n_continuous, 0);

  // Undoes Clear, Backspace and Delete, in that order. The Backspace without a selection must not
  // have made a step of its own, or three undos would stop before the discrete rows are back.
  for (int i = 0; i < 3; i++) gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  pump(20);
  EXPECT_EQ(column(1, ENERGY_COLUMN), points);
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{8.3976, 9.6724, 11.2852}));
  EXPECT_TRUE(sensitive(clear));
}

TEST(Energies, ImportAddsOrReplacesAsOneUndoStep) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const std::string file = scratch_dir() + "/lines.txt";
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before the import reads it. The first line has a single intensity, the second is blank
  // and must be skipped, the third gives both intensities.
  std::ofstream(file) << "20 2e9\n\n25 1 1\n";
  const std::string overlapping = scratch_dir() + "/overlapping.txt";
  // One new energy and one already in the table, in descending order, so the file serves both the
  // refusal and the sorting check.
  std::ofstream(overlapping) << "30 1\n9.6724 1\n";
  const std::size_t entries = qelvox_gui_history().size();
  GtkWidget *import = qelvox_gui_energy_table(0).importButton;

  // Add to the lines there.
  answer_dialogs({press("gtk-close"), choose_file(scratch_dir(), "lines.txt"), respond(GTK_RESPONSE_OK)});
  // The queued answers are used in order: close the first message, choose the file, then OK to
  // add. In the replace case further down the last answer is Cancel.
  gtk_button_clicked(GTK_BUTTON(import));
  wait_for_answers();
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{8.3976, 9.6724, 11.2852, 20, 25}));
  // Index 3 is the 20 keV line. Its single intensity of 2e9 is shared between the two directions,
  // so the horizontal part is 1e9.
  EXPECT_EQ(column(0, HOR_INTENSITY_COLUMN)[3], 1e9);
  EXPECT_EQ(qelvox_gui_history().size(), entries + 1);

  // An overlap anywhere refuses the whole file.
  answer_dialogs({press("gtk-close"), choose_file(scratch_dir(), "overlapping.txt"), respond(GTK_RESPONSE_OK),
                  press("gtk-close")});
  gtk_button_clicked(GTK_BUTTON(import));
  wait_for_answers();
  EXPECT_EQ(dialog_texts().back(),
            "Could not add new energy lines: one or more of the new energies exist already in the list of lines.");
  // The new 30 keV line was not added either, since the size is unchanged.
  EXPECT_EQ(qelvox_gui_history().size(), entries + 1);
  EXPECT_EQ(energy_disc, nullptr);

  // Replace makes the file the whole list; one undo brings the old back.
  answer_dialogs({press("gtk-close"), choose_file(scratch_dir(), "overlapping.txt"), respond(GTK_RESPONSE_CANCEL)});
  gtk_button_clicked(GTK_BUTTON(import));
  wait_for_answers();
  // The file lists 30 before 9.6724; the table shows them sorted. 9.6724 is no duplicate here,
  // because the old lines are gone.
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{9.6724, 30}));
  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  EXPECT_EQ(column(0, ENERGY_COLUMN), (std::vector<double>{8.3976, 9.6724, 11.2852, 20, 25}));

  // An empty table takes the file without asking.
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(1).clearButton));
  answer_dialogs({press("gtk-close"), choose_file(scratch_dir(), "lines.txt")});
  // Only two answers are queued, as the question about adding or replacing must not come up for an
  // empty table.
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(1).importButton));
  wait_for_answers();
  pump(50);
  EXPECT_EQ(column(1, ENERGY_COLUMN), (std::vector<double>{20, 25}));
  // Filling an empty table is recorded under the replacing label.
  EXPECT_EQ(menu_label(undoW), "Undo: replacing energies with imported continuous energies");
}
