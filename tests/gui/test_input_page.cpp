/*
 * Drives the input page of the running program through its real widgets and checks what an edit
 * does to the field's colour, the other controls, the menu labels and the undo history. Both tests
 * start from a copied example, whose live time of 100 and gain of 0.02 are the values that undo
 * must bring back. Edits arrive as key events or as a new entry text, and results are read from
 * the same widgets and from qelvox_gui_history(). An accepted new value adds one history entry;
 * invalid text, an equal value and a comment edit add none.
 */
#include <gtest/gtest.h>

#include "gui_harness.h"
#include "model/change_kind.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-validation.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// Types one character at the end of the field, as the keyboard does.
void type_key(GtkWidget *entry, guint key) {
  // Grabbing the focus can select the whole text, and a key would then replace it. Moving the
  // cursor to -1 drops the selection and goes to the end, so x typed after 100 gives 100x.
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  pump(20);
  ASSERT_TRUE(gtk_test_widget_send_key(entry, key, static_cast<GdkModifierType>(0)));
  pump(50);
}

}  // namespace

TEST(InputPage, RedFieldLocksThePageAndUndoRestoresIt) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  GtkWidget *live_time = qelvox_gui_field(DETECTOR_LIVE_TIME);
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  const std::size_t entries = qelvox_gui_history().size();

  type_key(live_time, GDK_KEY_x);
  ASSERT_EQ(entry_text(live_time), "100x");
  EXPECT_TRUE(is_red(live_time));
  EXPECT_TRUE(sensitive(live_time));
  for (GtkWidget *locked : {gain, qelvox_gui_comments_view(), qelvox_gui_field(DETECTOR_TYPE), saveW, save_asW,
                            saveT, saveasT, redoW, redoT})
    EXPECT_FALSE(sensitive(locked));
  EXPECT_TRUE(sensitive(undoW));
  EXPECT_EQ(menu_label(undoW), "Undo: change of live time");
  EXPECT_EQ(check_changeables(), 0);

  // Deleting the letter gives the old value: everything back, no push.
  type_key(live_time, GDK_KEY_BackSpace);
  EXPECT_EQ(entry_text(live_time), "100");
  EXPECT_FALSE(is_red(live_time));
  EXPECT_TRUE(sensitive(gain));
  EXPECT_TRUE(sensitive(save_asW));
  EXPECT_EQ(menu_label(undoW), "Undo");
  EXPECT_EQ(qelvox_gui_history().size(), entries);

  // Undo while red writes the last valid value back.
  gtk_test_text_set(live_time, "-3");
  EXPECT_TRUE(is_red(live_time));
  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  pump(20);
  EXPECT_EQ(entry_text(live_time), "100");
  EXPECT_FALSE(is_red(live_time));
  EXPECT_FALSE(qelvox_gui_field_error_pending());
  EXPECT_TRUE(sensitive(gain));
  // The click was used up by restoring the text; no pushed change is left to undo.
  EXPECT_FALSE(sensitive(undoW));
  EXPECT_EQ(check_changeables(), 1);
  EXPECT_EQ(qelvox_gui_history().size(), entries);
}

TEST(InputPage, ValidChangesArePushedAndUndoRedoRefreshTheField) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  gtk_test_text_set(gain, "0.03");
  // The loaded input is entry one, the new gain entry two.
  EXPECT_EQ(qelvox_gui_history().size(), 2u);
  EXPECT_EQ(menu_label(undoW), "Undo: change of detector gain");
  EXPECT_TRUE(sensitive(saveW));
  // The same value written differently pushes nothing.
  gtk_test_text_set(gain, "3e-2");
  EXPECT_EQ(qelvox_gui_history().size(), 2u);

  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  EXPECT_EQ(entry_text(gain), "0.02");
  EXPECT_FALSE(sensitive(saveW));
  EXPECT_EQ(menu_label(redoW), "Redo: change of detector gain");
  gtk_menu_item_activate(GTK_MENU_ITEM(redoW));
  EXPECT_EQ(entry_text(gain), "0.03");
  EXPECT_EQ(qelvox_gui_history().current_input()->detector->gain, 0.03);

  // Comments only re-evaluate Save; they never reach the history.
  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  // The undo above brought the input back to its saved state, so Save now depends on the comments
  // alone.
  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(qelvox_gui_comments_view()));
  GtkTextIter start, end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_insert(buffer, &end, "!", -1);
  EXPECT_TRUE(sensitive(saveW));
  gtk_text_buffer_get_end_iter(buffer, &end);
  start = end;
  gtk_text_iter_backward_char(&start);
  gtk_text_buffer_delete(buffer, &start, &end);
  EXPECT_FALSE(sensitive(saveW));
  // Undo keeps the undone gain entry for redo, hence still two.
  EXPECT_EQ(qelvox_gui_history().size(), 2u);
}
