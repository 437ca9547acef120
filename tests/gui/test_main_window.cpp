/*
 * These tests start the real GTK program through the harness and look at its main window from
 * outside: size, title, button states, menu links and error dialogs. A test that expects a dialog
 * queues its answer first, then starts the program and pumps the main loop until the answer is
 * used, because the dialog appears while the loop runs. The two helpers in the middle find a menu
 * item by its label and wait for text that another process writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "gui_harness.h"
#include "model/change_kind.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui.h"

using namespace gui_test;

TEST(MainWindow, DefaultSizeFollowsTheScreen) {
  GtkWidget *window = start_program();
  GdkScreen *screen = gdk_screen_get_default();
  const int screen_width = gdk_screen_get_width(screen), screen_height = gdk_screen_get_height(screen);
  struct Case {
    int screen_width, screen_height, width, height;
  };
  const Case cases[] = {{1920, 1080, 950, 900}, {800, 600, 760, 540}};
  const Case *expected = nullptr;
  for (const Case &c : cases) {
    if (c.screen_width == screen_width && c.screen_height == screen_height) expected = &c;
  }
  // The expected size is known for just these two screens, so on another one the test stops here
  // instead of reading through a null pointer.
  ASSERT_NE(expected, nullptr) << "run on a screen of 1920 x 1080 or 800 x 600, not " << screen_width << " x "
                               << screen_height;
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, expected->width);
  EXPECT_EQ(height, expected->height);
  // The default size is what the program asked for; this is the size the window has now, so it is
  // only held to the screen's limits.
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  EXPECT_LE(width, screen_width);
  EXPECT_LE(height, screen_height);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: New file");
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 3);
}

namespace {

// The label's menu item anywhere in the menu bar and its submenus.
GtkWidget *menu_item(GtkWidget *root, const std::string &label) {
  // A menu item is itself a GTK container, but its submenu is not among its children. It therefore
  // has to be handled before the container branch, or submenus would be missed.
  if (GTK_IS_MENU_ITEM(root)) {
    const gchar *text = gtk_menu_item_get_label(GTK_MENU_ITEM(root));
    if (text && label == text) return root;
    if (GtkWidget *sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(root))) return menu_item(sub, label);
    return nullptr;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next) found = menu_item(GTK_WIDGET(child->data), label);
  // The list belongs to the caller but the widgets in it do not, so only the list is freed.
  g_list_free(children);
  return found;
}

// Reads the file again after each pump until it holds the wanted number of line ends, so a
// half-written last line does not count. After 500 rounds it returns whatever was there, and the
// caller's comparison then fails and shows it.
std::string wait_for_links(const std::string &path, std::size_t lines) {
  std::string text;
  for (int i = 0; i < 500; i++) {
    text = read_file(path);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    pump(10);
  }
  return text;
}

}  // namespace

TEST(MainWindow, FileArgumentWithUpperCaseEndingSetsTheTitle) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "x.QLVI"));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: x.QLVI");
  EXPECT_EQ(entry_text(qelvox_gui_field(D_SAMPLE_SOURCE)), "5");
  // A file that was just loaded has nothing to save or undo, while saving under another name stays
  // possible.
  EXPECT_FALSE(sensitive(saveW));
  EXPECT_TRUE(sensitive(save_asW));
  for (GtkWidget *off : {undoW, undoT, redoW, redoT, saveT, cutW, cutT}) EXPECT_FALSE(sensitive(off));
  EXPECT_TRUE(sensitive(saveasT));
  EXPECT_EQ(menu_label(undoW), "Undo");
  // The title follows the notebook page: the results page has no data yet, and going back must
  // bring the file name back.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: No simulation data available");
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), control_page);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: x.QLVI");
}

TEST(MainWindow, FileArgumentWithAnotherEndingShowsAnErrorOnceTheWindowIsUp) {
  const std::string path = scratch_dir() + "/notes.txt";
  answer_dialogs({respond(GTK_RESPONSE_CLOSE)});
  GtkWidget *window = start_program(path);
  // The bound of 1000 rounds turns a dialog that does not come into a failed count below instead
  // of a hang.
  for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
  ASSERT_EQ(dialog_texts().size(), 1u);
  EXPECT_EQ(dialog_texts()[0], "Could not read file " + path + "\nExtenstion must be either qlvi or qlvo.");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: New file");
}

TEST(MainWindow, HelpLinksReachTheDesktopsDefaultHandler) {
  GtkWidget *window = start_program();
  const std::string links = scratch_dir() + "/opened-links";
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Visit QEL-VOX User guide")));
  std::string text = wait_for_links(links, 1);
  EXPECT_EQ(text, "https://qelvox.invalid/docs/user-guide.html\n");
  gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Report a Bug")));
  // The second link is appended to the same file, so the wait is for two lines; one would already
  // be met by the guide's link.
  text = wait_for_links(links, 2);
  EXPECT_NE(text.find("mailto:maintainers@qelvox.invalid?subject=QEL-VOX%20bug%20report\n"), std::string::npos)
      << text;
  EXPECT_TRUE(dialog_texts().empty());
}

TEST(MainWindow, ArchiveThatCannotBeReadIsReportedAfterTheSplash) {
  const std::string path = scratch_dir() + "/scan.QLVA";
  std::FILE *file = std::fopen(path.c_str(), "w");
  std::fputs("not an archive\n", file);
  std::fclose(file);
  answer_dialogs({respond(GTK_RESPONSE_CLOSE)});
  GtkWidget *window = start_program(path);
  for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
  ASSERT_EQ(dialog_texts().size(), 1u);
  // The text has no second line about endings, unlike the one for notes.txt: here the content is
  // refused, not the name.
  EXPECT_EQ(dialog_texts()[0], "Could not read file " + path);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: New file");
  // The splash is gone with the dialog.
  GList *toplevels = gtk_window_list_toplevels();
  int shown = 0;
  // GTK also lists toplevels that are hidden, so only visible ones are counted; the one left is
  // the main window.
  for (GList *item = toplevels; item; item = item->next) shown += gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
  g_list_free(toplevels);
  EXPECT_EQ(shown, 1);
}
