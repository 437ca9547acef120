/*
 * Drives the preferences window of the running program through its own buttons and reads the
 * results back from the stored preferences and the solid-angle cache. Each test starts the
 * program, opens the window with a shared helper and finds widgets by the text the user sees. The
 * import test first builds a small grid file of its own, then lets queued answers reply to the
 * dialogs that the click brings up. Answers therefore have to be queued before the click.
 */
#include <gtest/gtest.h>

#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <vector>

#include "gui_harness.h"
#include "qel_aux.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// Returns the window the program itself holds after the events have run, so a window that failed
// to open shows up as null here.
GtkWidget *open_preferences(GtkWidget *window) {
  qel_preferences_data data{window, 0};
  qelvox_gui_launch_preferences(window, &data);
  pump(50);
  return qelvox_gui_preferences_window();
}

// Asks the preference store instead of the widgets, so it proves what was saved. It reads the
// boolean member of the value and thus suits only on/off kinds.
gboolean stored(int kind) {
  qelvox_prefs_val value;
  EXPECT_EQ(qelvox_gui_get_prefs(kind, &value), 1);
  return value.b;
}

}  // namespace

TEST(PreferencesWindow, ApplyStoresTheBoxesAndCancelStoresNothing) {
  GtkWidget *window = start_program();
  GtkWidget *prefs = open_preferences(window);
  ASSERT_NE(prefs, nullptr);
  GtkWidget *poisson = find_button(prefs, "Enable Poisson noise generation");
  ASSERT_NE(poisson, nullptr);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(poisson)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(poisson), TRUE);
  // The box is on at this moment, so a stored FALSE afterwards means that Cancel dropped the
  // change.
  gtk_button_clicked(GTK_BUTTON(find_button(prefs, GTK_STOCK_CANCEL)));
  pump(20);
  EXPECT_EQ(qelvox_gui_preferences_window(), nullptr);
  EXPECT_FALSE(stored(QELVOX_GUI_PREFS_POISSON));

  // Closing destroyed the first set of widgets, so the window and its boxes are looked up afresh.
  prefs = open_preferences(window);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_button(prefs, "Enable Poisson noise generation")), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_button(prefs, "Simulate M-lines")), FALSE);
  gtk_button_clicked(GTK_BUTTON(find_button(prefs, GTK_STOCK_APPLY)));
  pump(20);
  EXPECT_EQ(qelvox_gui_preferences_window(), nullptr);
  EXPECT_TRUE(stored(QELVOX_GUI_PREFS_POISSON));
  EXPECT_FALSE(stored(QELVOX_GUI_PREFS_M_LINES));
  // This box was not touched: Apply has to store it as it was shown, still on.
  EXPECT_TRUE(stored(QELVOX_GUI_PREFS_ESCAPE_PEAKS));
  qelvox_prefs_val value;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, &value), 1);
  EXPECT_EQ(g_strv_length(value.ss), 2u);
  // The string array belongs to the caller, unlike the plain boolean values.
  g_strfreev(value.ss);
}

namespace {

// The button in the row that the label starts.
GtkWidget *row_button(GtkWidget *root, const std::string &label) {
  // Searches depth first. Once the label matches, its parent is taken as the row, and the last
  // button among the row's children is the one returned.
  if (GTK_IS_LABEL(root) && label == gtk_label_get_text(GTK_LABEL(root))) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(root)));
    GtkWidget *button = nullptr;
    for (GList *child = children; child; child = child->next) {
      if (GTK_IS_BUTTON(child->data)) button = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    return button;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  // Stops at the first button found. A matching label in a row without a button gives null, so the
  // search goes on with the next sibling.
  for (GList *child = children; child && !found; child = child->next) found = row_button(GTK_WIDGET(child->data), label);
  g_list_free(children);
  return found;
}

// A solid-angle cache of one grid, stored for the example input.
std::string grid_cache_file() {
  const std::string path = scratch_dir() + "/grids.h5";
  qel_input *input = nullptr;
  EXPECT_EQ(qel_read_input_xml((std::string(QEL_EXAMPLES_DIR) + "/brass-tube.qlvi").c_str(), &input), 1);
  char *key = nullptr;
  EXPECT_EQ(qel_write_input_xml_to_string(&key, input), 1);
  // Two radii by three angles need 2 * 3 = 6 grid values; the record points into these vectors, so
  // they must outlive the update call.
  std::vector<double> grid(2 * 3, 0.5), r{0.0, 1.0}, theta{0.0, 0.5, 1.0};
  qel_solid_angle record{grid.data(), 2, 3, r.data(), theta.data(), key};
  EXPECT_EQ(qel_create_empty_solid_angle_hdf5_file(path.c_str()), 1);
  EXPECT_EQ(qel_update_solid_angle_hdf5_file(path.c_str(), &record), 1);
  xmlFree(key);
  qel_free_input(input);
  return path;
}

}  // namespace

TEST(PreferencesWindow, ImportedGridsJoinTheUsersCacheOnce) {
  GtkWidget *window = start_program();
  const std::string from = grid_cache_file();
  GtkWidget *prefs = open_preferences(window);
  GtkWidget *import = row_button(prefs, "Import solid angle grids");
  ASSERT_NE(import, nullptr);
  // Both rounds import the same file, so only the first has something new to copy.
  for (int round = 0; round < 2; round++) {
    answer_dialogs({choose_file(scratch_dir(), "grids.h5"), respond(GTK_RESPONSE_CLOSE)});
    gtk_button_clicked(GTK_BUTTON(import));
    // Waits until both dialogs were answered, with a bound so that a missing dialog cannot hang
    // the test.
    for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
  }
  char *cache = nullptr;
  ASSERT_EQ(qel_get_solid_angle_file(&cache, 0), 1);
  const std::string to = cache;
  std::free(cache);
  // The second time the grid matches the one already copied.
  ASSERT_EQ(dialog_texts().size(), 2u);
  EXPECT_EQ(dialog_texts()[0], "1 groups were successfully copied from " + from + " to " + to);
  EXPECT_EQ(dialog_texts()[1], "0 groups were successfully copied from " + from + " to " + to);
  EXPECT_EQ(qel_get_hdf5_kind(to.c_str()), QEL_HDF5_SOLID_ANGLES);
}
