/*
 * Runs the file commands of the main window against scratch copies: Save As, import, quitting with
 * changes, choosing the output file and New. Answers for the dialogs are queued first, then the
 * menu item or callback is invoked, and the result is read from the disk, the entries, the history
 * and check_changes_saved. A freshly opened program has one history entry, so absolute sizes here
 * are one more than the number of changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui_harness.h"
#include "model/change_kind.h"
#include "qel_xml.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

// The limit of 1000 rounds keeps an unused answer from hanging the test; the expectations after it
// have to notice.
void wait_for_answers() {
  for (int i = 0; i < 1000 && !all_answers_used(); i++) pump(10);
}

// xmllint's verdict through the installed catalog, without network.
int xmllint_valid(const std::string &path) {
  // The variable is set for this one command only. Through the catalog xmllint finds the DTD
  // locally, which --nonet makes necessary.
  const std::string command = "XML_CATALOG_FILES=" + std::string(QEL_STAGE_DIR) +
                              "/share/qelvox/qelvox-catalog.xml xmllint --noout --valid --nonet '" + path + "'";
  // Zero means that xmllint ran and found the file valid; other values cover both an invalid file
  // and a command that failed to run.
  return std::system(command.c_str());
}

}  // namespace

TEST(FileOperations, SaveAsAppendsTheEndingAndWritesAValidFile) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  gtk_test_text_set(qelvox_gui_field(D_SAMPLE_SOURCE), "7.25");
  answer_dialogs({choose_file(scratch_dir(), "foo")});
  gtk_menu_item_activate(GTK_MENU_ITEM(save_asW));
  wait_for_answers();

  const std::string path = scratch_dir() + "/foo.qlvi";
  ASSERT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(xmllint_valid(path), 0);
  qel_input *written = nullptr;
  // The reader returns 1 on success and hands over an input that the caller must free.
  ASSERT_EQ(qel_read_input_xml(path.c_str(), &written), 1);
  EXPECT_EQ(written->geometry->d_sample_source, 7.25);
  qel_free_input(written);
  // Checks the text itself, since reading the value back would not show extra digits such as
  // 7.2500.
  EXPECT_NE(read_file(path).find("<d_sample_source>7.25</d_sample_source>"), std::string::npos);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: foo.qlvi");
  EXPECT_FALSE(sensitive(saveW));
  int status = -1;
  // This call also fills status for the next line, so the two expectations must stay in this
  // order.
  EXPECT_EQ(check_changes_saved(&status)->filename, path);
  EXPECT_EQ(status, CHECK_CHANGES_JUST_SAVED);
}

TEST(FileOperations, ImportOfGeometryOnlyIsOneUndoableStep) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  copy_example("gold-film-synchrotron.qlvi", "gold.qlvi");
  GtkWidget *distance = qelvox_gui_field(D_SAMPLE_SOURCE);
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  answer_dialogs({choose_file(scratch_dir(), "gold.qlvi"), tick_only({"Geometry"})});
  import_cb(nullptr, qelvox_gui_main_window());
  wait_for_answers();

  // Geometry was ticked, so the distance goes from 5 to 100, while the detector gain stays as it
  // was.
  EXPECT_EQ(entry_text(distance), "100");
  EXPECT_EQ(entry_text(gain), "0.02");
  EXPECT_EQ(qelvox_gui_history().size(), 2u);
  EXPECT_EQ(menu_label(undoW), "Undo: import from gold.qlvi");
  EXPECT_EQ(qelvox_gui_history().current_input()->detector->gain, 0.02);

  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  EXPECT_EQ(entry_text(distance), "5");
  EXPECT_EQ(entry_text(qelvox_gui_field(P_DETECTOR_WINDOW_Y)), "2");
  int status = -1;
  check_changes_saved(&status);
  // Undoing back to the state on disk counts as having no unsaved changes.
  EXPECT_EQ(status, CHECK_CHANGES_JUST_SAVED);
}

TEST(FileOperations, QuitWithChangesAndCancelledSaveAsKeepsEverything) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  gtk_test_text_set(qelvox_gui_field(DETECTOR_GAIN), "0.03");
  // The first answer leaves the warning towards saving, the second cancels the file chooser. That
  // cancel has to stop the quit as well, or the edit would be lost.
  answer_dialogs({respond(0), respond(GTK_RESPONSE_CANCEL)});
  quit_program_cb(window, window);
  wait_for_answers();

  EXPECT_FALSE(qelvox_gui_quit_requested());
  ASSERT_FALSE(dialog_texts().empty());
  EXPECT_EQ(dialog_texts()[0],
            "You have made changes since your last save. This is your last chance to save them or they will be lost "
            "otherwise!");
  EXPECT_EQ(entry_text(qelvox_gui_field(DETECTOR_GAIN)), "0.03");
  EXPECT_EQ(qelvox_gui_history().size(), 2u);
  EXPECT_TRUE(sensitive(saveW));
}

TEST(FileOperations, PromptForANeverSavedInputHasNoSaveAndNoDiscards) {
  GtkWidget *window = start_program();
  gtk_test_text_set(qelvox_gui_field(N_PHOTONS_LINE), "5000");
  // Starts as true so that the final check fails if the prompt never appears.
  bool had_save = true;
  answer_dialogs({[&had_save](GtkDialog *dialog) {
    had_save = find_button(GTK_WIDGET(dialog), GTK_STOCK_SAVE) != nullptr;
    EXPECT_NE(find_button(GTK_WIDGET(dialog), GTK_STOCK_SAVE_AS), nullptr);
    // Response 2 goes on without saving, which is why quitting is requested afterwards although
    // nothing was written.
    gtk_dialog_response(dialog, 2);
  }});
  quit_program_cb(window, window);
  wait_for_answers();
  EXPECT_FALSE(had_save);
  EXPECT_TRUE(qelvox_gui_quit_requested());
}

TEST(FileOperations, SaveAsAsksBeforeReplacingTheFileWithTheAppendedEnding) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const std::string existing = copy_example("gold-film-synchrotron.qlvi", "gold.qlvi");
  const std::string before = read_file(existing);
  // The chosen name has no ending and no such file exists; the clash shows only once .qlvi is
  // appended.
  answer_dialogs({choose_file(scratch_dir(), "gold"), respond(GTK_RESPONSE_CANCEL)});
  // Returns 0 because nothing was saved. The answers must already be queued, since the dialogs run
  // within this call.
  EXPECT_EQ(saveas_function(qelvox_gui_main_window(), qelvox_gui_main_window()), 0);
  wait_for_answers();
  ASSERT_EQ(dialog_texts().size(), 1u);
  EXPECT_EQ(dialog_texts()[0], "A file named \"gold.qlvi\" already exists.  Do you want to replace it?");
  EXPECT_EQ(read_file(existing), before);
  int status = -1;
  // A cancelled replacement must leave the document tied to its old file.
  EXPECT_EQ(check_changes_saved(&status)->filename, scratch_dir() + "/brass.qlvi");
}

TEST(FileOperations, OutputFileChoiceGetsItsEndingAndIsOneUndoableChange) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  // An ending in capitals is recognised and kept, so result.QLVO does not become result.QLVO.qlvo,
  // while run gets .qlvo.
  answer_dialogs({choose_file(scratch_dir(), "result.QLVO"), choose_file(scratch_dir(), "run")});
  select_outputfile_cb(nullptr, qelvox_gui_main_window());
  wait_for_answers();
  EXPECT_EQ(entry_text(qelvox_gui_outputfile_entry()), scratch_dir() + "/result.QLVO");
  select_outputfile_cb(nullptr, qelvox_gui_main_window());
  wait_for_answers();
  EXPECT_EQ(entry_text(qelvox_gui_outputfile_entry()), scratch_dir() + "/run.qlvo");
  // The opened state plus one entry for each of the two choices.
  EXPECT_EQ(qelvox_gui_history().size(), 3u);
  EXPECT_EQ(menu_label(undoW), "Undo: selection of outputfile");
  gtk_menu_item_activate(GTK_MENU_ITEM(undoW));
  EXPECT_EQ(entry_text(qelvox_gui_outputfile_entry()), scratch_dir() + "/result.QLVO");
}

TEST(FileOperations, NewDiscardsAPendingFieldErrorAfterThePrompt) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  // This text is no number, so it turns the entry red and never reaches the input.
  gtk_test_text_set(gain, "0.0.2");
  ASSERT_TRUE(is_red(gain));
  // The input itself is unchanged: no prompt.
  new_cb(nullptr, window);
  pump(20);
  EXPECT_TRUE(dialog_texts().empty());
  EXPECT_FALSE(is_red(gain));
  EXPECT_EQ(entry_text(gain), "0.02");
  // The dropped error must not leave the other fields locked.
  EXPECT_TRUE(sensitive(qelvox_gui_field(D_SAMPLE_SOURCE)));
  // 100 is the value of a new input; the opened example has 5, so this shows that the fields were
  // really refilled.
  EXPECT_EQ(entry_text(qelvox_gui_field(D_SAMPLE_SOURCE)), "100");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "QEL-VOX: New file");
  EXPECT_EQ(check_changeables(), 1);
  // A new input has no sample layer: neither Save nor Save As.
  EXPECT_FALSE(sensitive(saveW));
  EXPECT_FALSE(sensitive(save_asW));
}
