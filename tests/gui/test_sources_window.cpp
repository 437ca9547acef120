// The X-ray sources window in the program's process under Xvfb: the
// solid angle from the slits, OK as one undo step with sorted, merged
// excitation lists, the duplicate check, pages without a spectrum, the
// image export and the stored settings.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "model/change_kind.h"
#include "model/preferences.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-sources.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// Lets the program run until each queued dialog answer has been taken, then a little longer so
// that the work following the last dialog can finish. The rounds are bounded: a dialog that does
// not appear ends the wait after 1000 of them, and the test goes on to its expectations instead of
// hanging.
void wait_for_answers() {
  for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
  pump(50);
}

// Calls the toolbar button's callback directly, with no button. Opening can itself raise a dialog,
// for instance when the stored settings are invalid, so an answer for it has to be queued before
// this call. The record belongs to the window just opened; fetch it anew after each reopening.
generate *open_sources(GtkWidget *window) {
  xray_sources_button_clicked_cb(nullptr, window);
  wait_for_answers();
  pump(100);
  return qelvox_gui_sources_record();
}

GtkWidget *page(generate *gen, int n) { return gtk_notebook_get_nth_page(GTK_NOTEBOOK(gen->notebook), n); }

void show_page(generate *gen, int n) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gen->notebook), n);
  pump(20);
}

// The button that shows text, a stock button's relabelled text included.
bool shows_text(GtkWidget *widget, const std::string &text) {
  // gtk_label_get_text gives the text without markup or mnemonic underscores, so an exact
  // comparison is enough.
  if (GTK_IS_LABEL(widget)) return text == gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList *child = children; child != nullptr && !found; child = child->next)
    found = shows_text(GTK_WIDGET(child->data), text);
  // The list is a new one that the caller frees; the widgets in it still belong to the container.
  // The loop ends by its condition rather than by returning, so this line is reached after a match
  // too.
  g_list_free(children);
  return found;
}

// Searches depth first and returns the first button with exactly this text, or null. Labels such
// as "OK" and "Cancel" occur on more than one page, so callers pass a single page as the root.
GtkWidget *visible_button(GtkWidget *root, const std::string &text) {
  if (GTK_IS_BUTTON(root) && shows_text(root, text)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child != nullptr && found == nullptr; child = child->next)
    found = visible_button(GTK_WIDGET(child->data), text);
  g_list_free(children);
  return found;
}

// The assertion returns from this helper only: after a missing button the failure is recorded, but
// the calling test runs on. Answers for dialogs that the click raises must be queued before the
// call, since the handler runs inside gtk_button_clicked.
void click(generate *gen, int n, const std::string &label) {
  GtkWidget *button = visible_button(page(gen, n), label);
  ASSERT_NE(button, nullptr) << label;
  gtk_button_clicked(GTK_BUTTON(button));
  pump(50);
}

// The input page's list with this many columns (9 discrete, 7 continuous)
// whose first column is an energy.
GtkTreeModel *energy_list(GtkWidget *root, int columns) {
  if (GTK_IS_TREE_VIEW(root)) {
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(root));
    // A tree view may have no model, which has to be ruled out before its columns are asked for.
    if (model != nullptr && gtk_tree_model_get_n_columns(model) == columns &&
        gtk_tree_model_get_column_type(model, 0) == G_TYPE_DOUBLE)
      return model;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkTreeModel *found = nullptr;
  for (GList *child = children; child != nullptr && found == nullptr; child = child->next)
    found = energy_list(GTK_WIDGET(child->data), columns);
  g_list_free(children);
  return found;
}

// Reads the energies shown on the input page, in list order, and not those of the input record.
// The result is empty for an empty list as well as when no matching list is found.
std::vector<double> listed_energies(int columns) {
  GtkTreeModel *model = energy_list(qelvox_gui_input_page_box(), columns);
  std::vector<double> energies;
  if (model == nullptr) return energies;
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    double e = 0;
    // The value is written through an untyped pointer, so it must be a double; energy_list has
    // checked that column 0 is one. The -1 ends the column and value pairs.
    gtk_tree_model_get(model, &iter, 0, &e, -1);
    energies.push_back(e);
  }
  return energies;
}

// Requires each energy to exceed the one before by more than 1e-9, which covers order and merging
// at once: 20 followed by 20 gives 0 and fails, as does 20 followed by 19. Lists of no or one
// entry pass.
void expect_sorted_and_merged(const std::vector<double> &energies) {
  for (std::size_t i = 1; i < energies.size(); i++) EXPECT_GT(energies[i] - energies[i - 1], 1e-9) << i;
}

// In a save chooser: the filter of this index, then the name in directory.
DialogAnswer save_as(int filter, const std::string &directory, const std::string &name) {
  // The captures are copies because the answer runs later, when the dialog appears and the
  // arguments of save_as are gone.
  return [filter, directory, name](GtkDialog *dialog) {
    GSList *filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), GTK_FILE_FILTER(g_slist_nth_data(filters, filter)));
    // Frees the list alone; the filters in it stay with the chooser.
    g_slist_free(filters);
    choose_file(directory, name)(dialog);
  };
}

// Calling back() on an empty vector is undefined, so the case without any dialog gives an empty
// text, which then fails the comparison in the test.
std::string last_dialog_text() { return dialog_texts().empty() ? "" : dialog_texts().back(); }

}  // namespace

TEST(SourcesWindow, GetFromSlitsWritesTheSlitsSolidAngle) {
  GtkWidget *window = start_program();
  generate *gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  click(gen, 0, "Get from slits");
  EXPECT_EQ(entry_text(gen->tubeSolidAngleW), "1e-10");
  click(gen, 0, "Cancel");
  ASSERT_EQ(qelvox_gui_sources_window(), nullptr);

  for (auto [kind, text] : {std::pair{SLIT_SIZE_X, "2"}, {SLIT_SIZE_Y, "2"}, {D_SOURCE_SLIT, "1"}}) {
    // Setting the text sends the entry's change signal as typing would; the pump gives the program
    // time to take the value over before the next field changes.
    gtk_entry_set_text(GTK_ENTRY(qelvox_gui_field(kind)), text);
    pump(20);
  }
  // Checks that the edits have reached the current input, so that a wrong solid angle below cannot
  // come from fields that were not taken over.
  const qel_geometry *geometry = qelvox_gui_history().current_input()->geometry;
  ASSERT_EQ(geometry->slit_size_x, 2);
  ASSERT_EQ(geometry->d_source_slit, 1);
  gen = open_sources(window);
  click(gen, 0, "Get from slits");
  // A 2 x 2 opening at distance 1 is one face of a cube of side 2 around the source, so it covers
  // a sixth of the full sphere: 4 pi / 6 = 2.0944.
  EXPECT_EQ(entry_text(gen->tubeSolidAngleW), "2.0944");
  click(gen, 0, "Cancel");
}

// Both loops work on one running program, so each round starts from the excitation and the history
// that the round before left. The step count is taken just before OK, and the difference is
// therefore what OK alone pushed.
TEST(SourcesWindow, OkPushesOneStepWithSortedMergedLines) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  // Every radionuclide, replacing the excitation.
  for (int nuclide = 0; nuclide < 10; nuclide++) {
    SCOPED_TRACE("radionuclide " + std::to_string(nuclide));
    generate *gen = open_sources(window);
    ASSERT_NE(gen, nullptr);
    show_page(gen, 1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), nuclide);
    click(gen, 1, "Update spectrum");
    // Read while the window is open, because OK closes it.
    const int expected_lines = gen->excitation_nuclide->n_discrete;
    const std::size_t steps = qelvox_gui_history().size();
    // The question after OK offers both ways of using the lines: "gtk-refresh" replaces the
    // excitation and "gtk-add" adds to it, as the undo labels show.
    answer_dialogs({press("gtk-refresh")});
    click(gen, 1, "OK");
    wait_for_answers();
    EXPECT_EQ(qelvox_gui_sources_window(), nullptr);
    EXPECT_EQ(qelvox_gui_history().size(), steps + 1);
    EXPECT_EQ(qelvox_gui_undo_label(), "Undo: replacing with radionuclide spectrum");
    const std::vector<double> listed = listed_energies(9);
    EXPECT_EQ(static_cast<int>(listed.size()), expected_lines);
    // Replacing clears the continuous list too, although a radionuclide brings discrete lines
    // only.
    EXPECT_TRUE(listed_energies(7).empty());
    expect_sorted_and_merged(listed);
  }
  // Every anode of the list, at 40 kV.
  for (int anode : {29, 42, 45, 47, 74, 79}) {
    SCOPED_TRACE("anode " + std::to_string(anode));
    generate *gen = open_sources(window);
    ASSERT_NE(gen, nullptr);
    show_page(gen, 0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(gen->tubeVoltageW), 40);
    // The list starts with element 1 at index 0, so the index is the atomic number less one:
    // copper, 29, is entry 28.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gen->anodeMaterialW), anode - 1);
    click(gen, 0, "Update spectrum");
    const std::size_t steps = qelvox_gui_history().size();
    // No answer is queued here: the tube page's OK imports without asking, even though the input
    // already has an excitation.
    click(gen, 0, "OK");
    EXPECT_EQ(qelvox_gui_sources_window(), nullptr);
    EXPECT_EQ(qelvox_gui_history().size(), steps + 1);
    EXPECT_EQ(qelvox_gui_undo_label(), "Undo: importing of Ebel X-ray tube spectrum");
    const std::vector<double> lines = listed_energies(9), points = listed_energies(7);
    EXPECT_FALSE(lines.empty());
    ASSERT_FALSE(points.empty());
    // The continuous part ends at the tube voltage, as no photon can carry more energy than the
    // electrons that make it.
    EXPECT_NEAR(points.back(), 40.0, 1e-9);
    expect_sorted_and_merged(lines);
    expect_sorted_and_merged(points);
    EXPECT_EQ(qel_validate_input(qelvox_gui_history().current_input()), 0);
  }
}

TEST(SourcesWindow, AddingAnExistingLineIsRefusedAndTheWindowStays) {
  GtkWidget *window = start_program();
  generate *gen = open_sources(window);
  show_page(gen, 1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), 0);
  click(gen, 1, "Update spectrum");
  answer_dialogs({press("gtk-refresh")});
  click(gen, 1, "OK");
  wait_for_answers();
  ASSERT_EQ(qelvox_gui_sources_window(), nullptr);
  const std::vector<double> before = listed_energies(9);
  // The baseline for the whole rest of the test: the refused attempt must leave it as it is, and
  // the later accepted one must raise it by exactly one.
  const std::size_t steps = qelvox_gui_history().size();

  gen = open_sources(window);
  show_page(gen, 1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), 0);
  click(gen, 1, "Update spectrum");
  // Two dialogs follow the click: the question, answered with adding, and then the error message,
  // which is closed.
  answer_dialogs({press("gtk-add"), respond(GTK_RESPONSE_CLOSE)});
  click(gen, 1, "OK");
  wait_for_answers();
  EXPECT_EQ(last_dialog_text(),
            "Could not add new energy lines: one or more of the new energies exist already in the list of lines.");
  // The refusal leaves the same window open, so gen stays valid and is used again below without
  // reopening.
  EXPECT_EQ(qelvox_gui_sources_window(), gen->window);
  EXPECT_EQ(qelvox_gui_history().size(), steps);
  // The values are compared exactly: a refused addition must not have touched the list, not even
  // by merging some of the lines.
  EXPECT_EQ(listed_energies(9), before);

  // Another nuclide's lines join the list as one step, still in order.
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), 8);
  click(gen, 1, "Update spectrum");
  const int added = gen->excitation_nuclide->n_discrete;
  answer_dialogs({press("gtk-add")});
  click(gen, 1, "OK");
  wait_for_answers();
  EXPECT_EQ(qelvox_gui_sources_window(), nullptr);
  EXPECT_EQ(qelvox_gui_history().size(), steps + 1);
  EXPECT_EQ(qelvox_gui_undo_label(), "Undo: adding radionuclide spectrum");
  const std::vector<double> after = listed_energies(9);
  // The full sum shows that none of the new lines was dropped or merged with an existing one.
  EXPECT_EQ(after.size(), before.size() + added);
  expect_sorted_and_merged(after);
}

TEST(SourcesWindow, PageWithoutSpectrumRefusesOkAndExport) {
  GtkWidget *window = start_program();
  // The activity of -1 makes the radionuclide page's calculation fail while the window opens. The
  // error is shown, the window still appears, and only that page is left without a spectrum.
  qel_nuclide_parameters broken{0, ACTIVITY_UNIT_mCi, -1.0, FALSE};
  qelvox_prefs_val value;
  value.xnp = &broken;
  ASSERT_EQ(qelvox_gui_set_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, value), 1);
  // Queued before opening, because the error dialog comes up during the opening itself.
  answer_dialogs({respond(GTK_RESPONSE_CLOSE)});
  generate *gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(last_dialog_text(), "Invalid activity: must be greater than zero");
  EXPECT_EQ(gen->excitation_nuclide, nullptr);
  EXPECT_NE(gen->excitation_tube, nullptr);
  show_page(gen, 1);
  const std::size_t steps = qelvox_gui_history().size();
  const std::size_t texts = dialog_texts().size();
  // One answer for each of the two clicks below, as OK and the export each show their own message.
  answer_dialogs({respond(GTK_RESPONSE_CLOSE), respond(GTK_RESPONSE_CLOSE)});
  click(gen, 1, "OK");
  click(gen, 1, "Export spectrum");
  wait_for_answers();
  ASSERT_EQ(dialog_texts().size(), texts + 2);
  EXPECT_NE(dialog_texts()[texts].find("holds no spectrum"), std::string::npos) << dialog_texts()[texts];
  // Both buttons must give the same message.
  EXPECT_EQ(dialog_texts()[texts + 1], dialog_texts()[texts]);
  EXPECT_EQ(qelvox_gui_sources_window(), gen->window);
  EXPECT_EQ(qelvox_gui_history().size(), steps);

  // The tube page's spectrum exports as "%g     %g" rows: points, then lines.
  show_page(gen, 0);
  const std::string directory = scratch_dir();
  answer_dialogs({choose_file(directory, "tube.txt")});
  click(gen, 0, "Export spectrum");
  wait_for_answers();
  const std::string text = read_file(directory + "/tube.txt");
  const int rows = gen->excitation_tube->n_continuous + gen->excitation_tube->n_discrete;
  // Each row ends with a newline and there is no header, so the newlines add up to the points plus
  // the lines.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), rows);
  EXPECT_EQ(text.substr(0, 6), "1     ");
  const int last_point = gen->excitation_tube->n_continuous - 1;
  std::size_t start = 0;
  // Each round moves start just past the next newline. With 3 points last_point is 2, two newlines
  // are passed, and start is at the third row, the last continuous one before the discrete lines.
  for (int i = 0; i < last_point; i++) start = text.find('\n', start) + 1;
  EXPECT_EQ(text.substr(start, text.find('\n', start) - start), "40     0");
  click(gen, 0, "Cancel");
}

TEST(SourcesWindow, ImageFilesOfEveryKind) {
  GtkWidget *window = start_program();
  generate *gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  const std::string directory = scratch_dir();
  struct Export {
    int filter;
    const char *name, *file;
  };
  // Filter index, name typed and file expected. The extension of the filter is added only when the
  // name lacks it, and case does not matter: "plot" becomes "plot.png", but "upper.PNG" is kept.
  const Export exports[] = {{0, "plot", "plot.eps"},
                            {1, "plot.pdf", "plot.pdf"},
                            {2, "plot", "plot.png"},
                            {2, "upper.PNG", "upper.PNG"},
                            {3, "plot", "plot.svg"}};
  for (const Export &e : exports) {
    answer_dialogs({save_as(e.filter, directory, e.name)});
    click(gen, 0, "Save image");
    wait_for_answers();
    EXPECT_TRUE(g_file_test((directory + "/" + e.file).c_str(), G_FILE_TEST_IS_REGULAR)) << e.file;
  }
  EXPECT_FALSE(g_file_test((directory + "/upper.PNG.png").c_str(), G_FILE_TEST_EXISTS));

  // The PNG holds the plot: 842 x 595 with many pixels that are not white.
  GdkPixbuf *png = gdk_pixbuf_new_from_file((directory + "/plot.png").c_str(), nullptr);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(png), 842);
  EXPECT_EQ(gdk_pixbuf_get_height(png), 595);
  // Rows may be padded, so a pixel is located by the row stride and not by the width times the
  // channels.
  const int stride = gdk_pixbuf_get_rowstride(png), channels = gdk_pixbuf_get_n_channels(png);
  const guchar *pixels = gdk_pixbuf_get_pixels(png);
  int inked = 0;
  for (int y = 0; y < 595; y++)
    for (int x = 0; x < 842; x++) {
      const guchar *p = pixels + y * stride + x * channels;
      // A fully transparent pixel does not count, and without a fourth channel there is no alpha
      // to test. One dark channel is enough: pure red counts as ink, while a light grey of 200
      // does not.
      if ((channels < 4 || p[3] > 0) && (p[0] < 128 || p[1] < 128 || p[2] < 128)) inked++;
    }
  // The image has 842 * 595 = 500990 pixels, so the plot has to mark only about 0.4 % of them; an
  // empty page fails.
  EXPECT_GT(inked, 2000);
  g_object_unref(png);

  const std::string pdf = read_file(directory + "/plot.pdf");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  // The page is A4 landscape, measured in points.
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 842 595 ]"), std::string::npos);
  const std::string eps = read_file(directory + "/plot.eps");
  EXPECT_EQ(eps.substr(0, eps.find('\n')), "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_NE(eps.find("%%BoundingBox:"), std::string::npos);
  const std::string svg = read_file(directory + "/plot.svg");
  // The closing quote is left out of the search so that a unit after the number is accepted.
  EXPECT_NE(svg.find("width=\"842"), std::string::npos);
  const std::string lint = std::string(QEL_XMLLINT) + " --noout '" + directory + "/plot.svg'";
  // With --noout xmllint only parses, and its exit status is 0 when the SVG is well-formed.
  EXPECT_EQ(std::system(lint.c_str()), 0);

  // No file can be made in /proc: the error is shown.
  for (int filter : {2, 3}) {
    const std::size_t texts = dialog_texts().size();
    answer_dialogs({save_as(filter, "/proc", "plot"), respond(GTK_RESPONSE_CLOSE)});
    click(gen, 0, "Save image");
    wait_for_answers();
    // Two dialogs are answered but one text is added: the save chooser contributes none, so the
    // new text is the error's.
    ASSERT_EQ(dialog_texts().size(), texts + 1);
    // rfind with position 0 tests for a prefix, which leaves room for a reason after the path.
    EXPECT_EQ(last_dialog_text().rfind(filter == 2 ? "Could not write to /proc/plot.png" : "Could not write to /proc/plot.svg", 0),
              0u)
        << last_dialog_text();
  }
  click(gen, 0, "Cancel");
}

TEST(SourcesWindow, CancelStoresTheLastSettingsAndPage) {
  GtkWidget *window = start_program();
  generate *gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(gen->tubeVoltageW), 30);
  // Entry 41 is element 42, as the stored anode_Z shows below.
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->anodeMaterialW), 41);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gen->log10_tubeW), TRUE);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), 3);
  gtk_entry_set_text(GTK_ENTRY(gen->activityW), "5");
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->activityUnitW), ACTIVITY_UNIT_GBq);
  // The page shown when the window closes is stored as well, so it is changed before Cancel.
  show_page(gen, 1);
  click(gen, 1, "Cancel");
  ASSERT_EQ(qelvox_gui_sources_window(), nullptr);

  qelvox_prefs_val ebel, nuclide, last;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_EBEL_LAST_USED, &ebel), 1);
  EXPECT_EQ(ebel.xep->tube_voltage, 30);
  EXPECT_EQ(ebel.xep->anode_Z, 42);
  EXPECT_DOUBLE_EQ(ebel.xep->anode_rho, 10.22);  // molybdenum's, written by choosing it
  EXPECT_TRUE(ebel.xep->log10_active);
  EXPECT_STREQ(ebel.xep->transmission_efficiency_file, "(None)");
  // The settings read are the caller's to free, each kind in its own way: the tube record has a
  // function of its own, the radionuclide record takes a plain g_free.
  qelvox_gui_free_ebel_parameters(ebel.xep);
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, &nuclide), 1);
  EXPECT_EQ(nuclide.xnp->radioNuclide, 3);
  EXPECT_EQ(nuclide.xnp->activity, 5);
  EXPECT_EQ(nuclide.xnp->activityUnit, ACTIVITY_UNIT_GBq);
  g_free(nuclide.xnp);
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_SOURCES_LAST_USED, &last), 1);
  EXPECT_EQ(last.i, 1);

  // The window opens again as it was left.
  gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(gen->notebook)), 1);
  EXPECT_EQ(entry_text(gen->activityW), "5");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(gen->anodeMaterialW)), 41);
  // A stored anode thickness of 0 keeps the tube settings from being stored.
  gtk_entry_set_text(GTK_ENTRY(gen->anodeThicknessW), "0");
  // The voltage is the marker: if these settings were stored despite the zero thickness, 50 would
  // be read back below instead of 30.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(gen->tubeVoltageW), 50);
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so the event must be given one of its
  // own. The event closes the window as the window manager would, without the Cancel button.
  event->any.window = static_cast<GdkWindow *>(g_object_ref(gtk_widget_get_window(gen->window)));
  gtk_main_do_event(event);
  gdk_event_free(event);
  pump(50);
  ASSERT_EQ(qelvox_gui_sources_window(), nullptr);
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_EBEL_LAST_USED, &ebel), 1);
  EXPECT_EQ(ebel.xep->tube_voltage, 30);
  qelvox_gui_free_ebel_parameters(ebel.xep);
}

TEST(SourcesWindow, AboutTextsOpenTheirLinks) {
  GtkWidget *window = start_program();
  generate *gen = open_sources(window);
  ASSERT_NE(gen, nullptr);
  std::vector<std::string> followed;
  // Follows the first link of the secondary text, as a click on it would.
  DialogAnswer follow_first_link = [&followed](GtkDialog *dialog) {
    GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList *labels = gtk_container_get_children(GTK_CONTAINER(area));
    // The message area holds the primary text first and the secondary text second, hence index 1.
    GtkWidget *secondary = GTK_WIDGET(g_list_nth_data(labels, 1));
    g_list_free(labels);
    const std::string markup = gtk_label_get_label(GTK_LABEL(secondary));
    // The 6 skips href=" itself, so start is at the first character of the address and the next
    // quote ends it.
    const std::size_t start = markup.find("href=\"") + 6;
    const std::string uri = markup.substr(start, markup.find('"', start) - start);
    gboolean handled = FALSE;
    // The handler's return value arrives in handled; a link that no handler accepts is not
    // recorded, and the count of two below then fails.
    g_signal_emit_by_name(secondary, "activate-link", uri.c_str(), &handled);
    if (handled) followed.push_back(uri);
    gtk_dialog_response(dialog, GTK_RESPONSE_CLOSE);
  };
  answer_dialogs({follow_first_link});
  click(gen, 0, "About");
  wait_for_answers();
  show_page(gen, 1);
  answer_dialogs({follow_first_link});
  click(gen, 1, "About");
  wait_for_answers();
  ASSERT_EQ(followed.size(), 2u);
  const std::vector<std::string> &texts = dialog_texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "X-ray tube spectrum");
  EXPECT_EQ(texts.back(), "Radionuclide");
  const std::string links = scratch_dir() + "/opened-links";
  std::string opened;
  // The opened addresses are collected in a file that may appear only after the dialogs have
  // closed, so it is polled until it holds two complete lines or the rounds run out.
  for (int i = 0; i < 500 && std::count(opened.begin(), opened.end(), '\n') < 2; i++) {
    pump(20);
    opened = g_file_test(links.c_str(), G_FILE_TEST_EXISTS) ? read_file(links) : "";
  }
  EXPECT_EQ(opened, followed[0] + "\n" + followed[1] + "\n");
  click(gen, 1, "Cancel");
}
