/*
 * Starts the program without a file and checks the main window's size, title and page count
 * against the screen it runs on.
 */
#include <gtest/gtest.h>

#include "gui_harness.h"
#include "qelvox-gui.h"

using namespace gui_test;

TEST(MainWindow, DefaultSizeFollowsTheScreen) {
  GtkWidget *window = start_program();
  GdkScreen *screen = gdk_screen_get_default();
  const int screen_width = gdk_screen_get_width(screen), screen_height = gdk_screen_get_height(screen);
  struct Case {
    int screen_width, screen_height, width, height;
  };
  // On the small screen 760 is 95% of 800 and 540 is 90% of 600; the same shares of 1920 x 1080
  // would exceed 950 x 900.
  const Case cases[] = {{1920, 1080, 950, 900}, {800, 600, 760, 540}};
  const Case *expected = nullptr;
  for (const Case &c : cases) {
    if (c.screen_width == screen_width && c.screen_height == screen_height) expected = &c;
  }
  ASSERT_NE(expected, nullptr) << "run on a screen of 1920 x 1080 or 800 x 600, not " << screen_width << " x "
                               << screen_height;
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, expected->width);
  EXPECT_EQ(height, expected->height);
  // The real size may differ from the default, so it only has to fit the screen.
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  EXPECT_LE(width, screen_width);
  EXPECT_LE(height, screen_height);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: New file");
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 3);
}
