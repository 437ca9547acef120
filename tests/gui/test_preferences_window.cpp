#include <gtest/gtest.h>

#include "gui_harness.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

GtkWidget *open_preferences(GtkWidget *window) {
  qel_preferences_data data{window, 0};
  qelvox_gui_launch_preferences(window, &data);
  pump(50);
  return qelvox_gui_preferences_window();
}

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
  gtk_button_clicked(GTK_BUTTON(find_button(prefs, GTK_STOCK_CANCEL)));
  pump(20);
  EXPECT_EQ(qelvox_gui_preferences_window(), nullptr);
  EXPECT_FALSE(stored(QELVOX_GUI_PREFS_POISSON));

  prefs = open_preferences(window);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_button(prefs, "Enable Poisson noise generation")), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_button(prefs, "Simulate M-lines")), FALSE);
  gtk_button_clicked(GTK_BUTTON(find_button(prefs, GTK_STOCK_APPLY)));
  pump(20);
  EXPECT_EQ(qelvox_gui_preferences_window(), nullptr);
  EXPECT_TRUE(stored(QELVOX_GUI_PREFS_POISSON));
  EXPECT_FALSE(stored(QELVOX_GUI_PREFS_M_LINES));
  EXPECT_TRUE(stored(QELVOX_GUI_PREFS_ESCAPE_PEAKS));
  qelvox_prefs_val value;
  ASSERT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, &value), 1);
  EXPECT_EQ(g_strv_length(value.ss), 2u);
  g_strfreev(value.ss);
}
