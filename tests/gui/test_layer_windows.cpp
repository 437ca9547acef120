// The layer tables and the layer editor in the running program: the
// clipboard as a second client of the display (xclip) sees it, pastes of
// hostile bytes, the NIST catalogue, and what the editor keeps of a layer.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "model/change_kind.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-layer-tables.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

using Bytes = std::string;

// The record contains zero bytes, so chunks are appended with their length and not as C strings.
// The expression is placed within double quotes for the shell and must use single quotes itself.
Bytes python_bytes(const std::string &expression) {
  const std::string command = "/usr/bin/python3 -c \"import struct, sys; sys.stdout.buffer.write(" + expression + ")\"";
  Bytes bytes;
  FILE *pipe = popen(command.c_str(), "r");
  char chunk[256];
  for (std::size_t n; pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.append(chunk, n);
  if (pipe) pclose(pipe);
  return bytes;
}

// GLib calls this from the main loop once the child has ended; done points at the waiting caller's
// flag.
void child_done(GPid pid, gint, gpointer done) {
  *static_cast<bool *>(done) = true;
  g_spawn_close_pid(pid);
}

// Runs a shell command as another client of the display while this
// process keeps serving its own selections.
void run_client(const std::string &command) {
  // Going through the shell lets commands use redirection and quoting.
  const gchar *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  GPid pid = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself and the watch below could
  // not follow it.
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                            &pid, nullptr));
  bool done = false;
  g_child_watch_add(pid, child_done, &done);
  // A blocking wait would hang: xclip asks this very process for the clipboard data, and the
  // request is answered only while the main loop runs. The loop gives up after 1000 rounds.
  for (int i = 0; i < 1000 && !done; i++) pump(10);
  ASSERT_TRUE(done) << command;
}

// With no bytes given it just creates or empties the file. The temporary stream closes at the end
// of its statement, so the contents are on disk before another process gets the path.
std::string scratch_file(const std::string &name, const Bytes &bytes = {}) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Another client owning the clipboard with these bytes under the layer
// target; ends when killed.
struct ForeignOffer {
  // 0 means that no child was started. The destructor has to test for it, since kill with pid 0
  // would signal the whole process group of the test.
  GPid pid = 0;
  // The -quiet option keeps xclip in the foreground; otherwise it would fork, and pid would no
  // longer name the process that owns the clipboard.
  explicit ForeignOffer(const Bytes &bytes) {
    const std::string path = scratch_file("offer.bin", bytes);
    const gchar *argv[] = {"xclip",         "-quiet", "-selection", "clipboard", "-t",
                           "qel-vox-layer", "-i",     path.c_str(), nullptr};
    EXPECT_TRUE(g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // xclip needs a moment to take over the clipboard. Pasting earlier would meet the former owner
    // or none, so this waits until the layer target is on offer, for at most 300 rounds.
    for (int i = 0; i < 300 && !gtk_clipboard_wait_is_target_available(clipboard, LayerAtom); i++) pump(10);
  }
  ~ForeignOffer() {
    if (pid == 0) return;
    // Killing and reaping before returning keeps one offer from overlapping with the next. waitpid
    // may be used because GLib was told not to reap the child.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
  }
};

// A null parent makes GTK count the top-level rows, which are the layers of the table.
int rows(int kind) { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(qelvox_gui_layer_store(kind)), nullptr); }

void select_row(int kind, int row) {
  GtkTreeSelection *select = gtk_tree_view_get_selection(GTK_TREE_VIEW(qelvox_gui_layer_view(kind)));
  GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_selection_select_path(select, path);
  gtk_tree_path_free(path);
  pump(20);
}

void focus_table(int kind) {
  gtk_widget_grab_focus(qelvox_gui_layer_view(kind));
  pump(50);
}

// The Paste menu item acts on the focused widget, so the table must have the focus first. The long
// pump leaves time for another process to deliver the data.
void paste_into(int kind) {
  focus_table(kind);
  gtk_menu_item_activate(GTK_MENU_ITEM(pasteW));
  pump(300);
}

// Whether the sample table marks this row, counted from 0, as the reference. A row that does not
// exist reads as false.
bool reference_cell(int row) {
  GtkTreeIter iter;
  gboolean set = FALSE;
  GtkTreeModel *model = GTK_TREE_MODEL(qelvox_gui_layer_store(COMPOSITION));
  if (gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
    gtk_tree_model_get(model, &iter, REFERENCE_COLUMN, &set, -1);
  return set;
}

// Finds the button of a table by its stock label below the table's box.
GtkWidget *table_button(int kind, const char *stock) {
  // The same stock labels occur beside other tables, so the search starts two levels above this
  // view and not at the window.
  GtkWidget *box = gtk_widget_get_parent(gtk_widget_get_parent(qelvox_gui_layer_view(kind)));
  return find_button(box, stock);
}

// Walks the widget tree depth first and activates the entry whose first column equals text. The
// flag is only ever set to true, so the caller must start it at false and check it afterwards.
void select_combo_text(GtkWidget *root, const std::string &text, bool &found) {
  if (GTK_IS_COMBO_BOX(root)) {
    GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(root));
    GtkTreeIter iter;
    int index = 0;
    for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
         valid = gtk_tree_model_iter_next(model, &iter), index++) {
      gchar *name = nullptr;
      gtk_tree_model_get(model, &iter, 0, &name, -1);
      const bool match = name && text == name;
      g_free(name);
      if (match) {
        // GTK takes a position here and not an iterator, which is why index is counted along with
        // the rows.
        gtk_combo_box_set_active(GTK_COMBO_BOX(root), index);
        found = true;
        return;
      }
    }
    return;
  }
  if (!GTK_IS_CONTAINER(root)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *child = children; child; child = child->next) select_combo_text(GTK_WIDGET(child->data), text, found);
  g_list_free(children);
}

}  // namespace

TEST(LayerTables, ACopiedLayerIsReadByASecondClientAsItsPackedBytes) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  ASSERT_EQ(rows(EXC_COMPOSITION), 1);
  select_row(EXC_COMPOSITION, 0);
  focus_table(EXC_COMPOSITION);
  EXPECT_TRUE(sensitive(copyW));
  gtk_menu_item_activate(GTK_MENU_ITEM(copyW));
  pump(50);
  EXPECT_TRUE(sensitive(pasteW));

  const std::string out = scratch_file("read.bin");
  run_client("xclip -selection clipboard -t qel-vox-layer -o > '" + out + "'");
  const Bytes read = read_file(out);
  // Two elements: 3 * 4 bytes of integers and 4 * 8 bytes of doubles.
  EXPECT_EQ(read.size(), 44u);
  // The air layer of the example: N 75.5 %, O 24.5 %, 0.0012 g/cm3, 4 cm.
  EXPECT_EQ(read, python_bytes("struct.pack('<3i4d', 2, 7, 8, 0.755, 0.245, 0.0012, 4.0)"));
  // Never on the primary selection.
  run_client("xclip -selection primary -t TARGETS -o > '" + out + "' 2>/dev/null; true");
  // The redirection empties read.bin before xclip runs, so the layer bytes read earlier cannot
  // linger. The trailing true keeps a primary selection without an owner from mattering; the file
  // is then simply empty.
  EXPECT_EQ(read_file(out).find("qel-vox-layer"), std::string::npos);

  // Pasting it into the detection absorbers appends it as the last row.
  const std::size_t pushes = qelvox_gui_history().size();
  paste_into(DET_COMPOSITION);
  // The example has two detection absorbers, so the pasted layer is the third and has index 2.
  ASSERT_EQ(rows(DET_COMPOSITION), 3);
  const qel_layer &pasted = det_compositionS->layers[2];
  EXPECT_EQ(pasted.n_elements, 2);
  EXPECT_EQ(pasted.density, 0.0012);
  EXPECT_EQ(pasted.thickness, 4.0);
  // One paste is one undo step.
  EXPECT_EQ(qelvox_gui_history().size(), pushes + 1);
  EXPECT_EQ(qelvox_gui_history().current_input()->absorbers->n_det_layers, 3);
}

TEST(LayerTables, HostileBytesFromAnotherClientAddNoRow) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const std::size_t pushes = qelvox_gui_history().size();
  // All but the first two have exactly the length their element count calls for (n = 0 needs 20
  // bytes, n = 2 needs 44), so a length check alone would let them through. The first is one byte
  // short, and the second claims 2**30 elements in 20 bytes.
  const Bytes hostile[] = {
      python_bytes("struct.pack('<3i4d', 2, 7, 8, 0.755, 0.245, 0.0012, 4.0)[:43]"),
      python_bytes("struct.pack('<i2d', 2**30, 1.0, 1.0)"),
      python_bytes("struct.pack('<i2d', 0, 1.0, 1.0)"),
      python_bytes("struct.pack('<3i4d', 2, 0, 8, 0.5, 0.5, 1.0, 1.0)"),
      python_bytes("struct.pack('<3i4d', 2, 200, 8, 0.5, 0.5, 1.0, 1.0)"),
      python_bytes("struct.pack('<3i4d', 2, 7, 8, float('nan'), 0.5, 1.0, 1.0)"),
      python_bytes("struct.pack('<3i4d', 2, 7, 8, 0.5, 0.5, -1.0, 1.0)"),
  };
  for (const Bytes &bytes : hostile) {
    // Lives for one round of the loop; its destructor ends xclip before the next record is
    // offered.
    ForeignOffer offer(bytes);
    // Without this check a failed offer would also add no row, and the test would pass for the
    // wrong reason.
    ASSERT_TRUE(gtk_clipboard_wait_is_target_available(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), LayerAtom));
    paste_into(COMPOSITION);
    EXPECT_EQ(rows(COMPOSITION), 1);
    // The table's rows and the composition behind them are separate, so both must be unchanged.
    EXPECT_EQ(compositionS->n_layers, 1);
  }
  EXPECT_EQ(qelvox_gui_history().size(), pushes);
}

TEST(LayerTables, APasteIntoAnEmptySampleBecomesTheReference) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  ASSERT_EQ(rows(COMPOSITION), 1);
  select_row(COMPOSITION, 0);
  // Empties the sample, so that the paste below has no reference layer to fall back on.
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_REMOVE)));
  pump(20);
  ASSERT_EQ(rows(COMPOSITION), 0);
  EXPECT_FALSE(sensitive(copyW));

  // Stays alive to the end of the test, so both pastes read the same layer.
  ForeignOffer offer(python_bytes("struct.pack('<3i4d', 2, 29, 30, 0.6, 0.4, 8.5, 0.2)"));
  paste_into(COMPOSITION);
  ASSERT_EQ(rows(COMPOSITION), 1);
  EXPECT_TRUE(reference_cell(0));
  // reference_layer counts from 1 while table rows count from 0: value 1 is row 0.
  EXPECT_EQ(compositionS->reference_layer, 1);
  EXPECT_EQ(qelvox_gui_history().current_input()->composition->reference_layer, 1);
  EXPECT_TRUE(sensitive(copyW));
  EXPECT_EQ(menu_label(undoW), "Undo: pasting of layer");

  // A second one, moved to the top, takes the reference along.
  paste_into(COMPOSITION);
  ASSERT_EQ(rows(COMPOSITION), 2);
  // A later layer does not take the mark away from the first.
  EXPECT_FALSE(reference_cell(1));
  select_row(COMPOSITION, 1);
  // Row 1 goes to the top and pushes the reference from row 0 to row 1, so reference_layer must go
  // from 1 to 2. Both layers have the same contents, so only the mark tells them apart.
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_GOTO_TOP)));
  pump(20);
  EXPECT_EQ(compositionS->reference_layer, 2);
  EXPECT_TRUE(reference_cell(1));
  EXPECT_EQ(qelvox_gui_history().current_input()->composition->reference_layer, 2);
}

TEST(LayerEditor, NistWaterKeepsTheThicknessAndTheDensitySurvivesAWeightEdit) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  select_row(COMPOSITION, 0);
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_EDIT)));
  pump(50);
  ASSERT_TRUE(gtk_widget_get_visible(layerW->window));
  EXPECT_EQ(entry_text(layerW->thicknessEntry), "0.2");

  // The answer is queued before the click, because the dialog opens from the click and needs its
  // response while it is being shown.
  answer_dialogs({[](GtkDialog *dialog) {
    bool found = false;
    select_combo_text(GTK_WIDGET(dialog), "Water, Liquid", found);
    EXPECT_TRUE(found);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  }});
  gtk_button_clicked(GTK_BUTTON(layerW->predefButton));
  pump(50);
  ASSERT_TRUE(all_answers_used());
  // The library's density of liquid water, the layer's thickness kept.
  EXPECT_EQ(entry_text(layerW->densityEntry), "1");
  EXPECT_EQ(entry_text(layerW->thicknessEntry), "0.2");
  // layer is the one the editor is working on; it is null again once the editor is cancelled.
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->n_elements, 2);
  EXPECT_NEAR(layer->weight[0] + layer->weight[1], 1.0, 1e-12);
  EXPECT_EQ(layer->thickness, 0.2);

  // Nine significant digits: any rounding on the way from the entry to the layer would show in the
  // exact comparisons below.
  gtk_entry_set_text(GTK_ENTRY(layerW->densityEntry), "0.00123456789");
  gtk_button_clicked(GTK_BUTTON(layerW->okButton));
  pump(50);
  EXPECT_EQ(compositionS->layers[0].density, 0.00123456789);

  // Editing one weight in a new showing of the editor keeps the density.
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_EDIT)));
  pump(50);
  // The editor's Edit button works on the selected element, so one has to be selected first.
  GtkTreeSelection *elements = gtk_tree_view_get_selection(GTK_TREE_VIEW(layerW->tree));
  GtkTreePath *first = gtk_tree_path_new_first();
  gtk_tree_selection_select_path(elements, first);
  gtk_tree_path_free(first);
  gtk_button_clicked(GTK_BUTTON(layerW->editButton));
  pump(50);
  // The entry takes percent, so 20 is stored as the fraction 0.2. The other weights are not
  // rescaled to fit.
  gtk_entry_set_text(GTK_ENTRY(layerW->cw->weightEntry), "20");
  gtk_dialog_response(GTK_DIALOG(layerW->cw->dialog), GTK_RESPONSE_ACCEPT);
  pump(50);
  gtk_button_clicked(GTK_BUTTON(layerW->okButton));
  pump(50);
  EXPECT_EQ(compositionS->layers[0].weight[0], 0.2);
  EXPECT_EQ(compositionS->layers[0].density, 0.00123456789);
  // The pushed copy must carry the density too, or a later undo and redo would bring back another
  // value.
  EXPECT_EQ(qelvox_gui_history().current_input()->composition->layers[0].density, 0.00123456789);
}

TEST(LayerEditor, CancelChangesNothingAndPushesNothing) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  const std::size_t pushes = qelvox_gui_history().size();
  // Row 1 is the air absorber: its two elements, density and first weight are compared again at
  // the end.
  select_row(DET_COMPOSITION, 1);
  gtk_button_clicked(GTK_BUTTON(table_button(DET_COMPOSITION, GTK_STOCK_EDIT)));
  pump(50);
  // Three kinds of edit follow, normalising, a new density and an added compound, so that Cancel
  // has to discard all of them.
  gtk_button_clicked(GTK_BUTTON(layerW->normalizeButton));
  gtk_entry_set_text(GTK_ENTRY(layerW->densityEntry), "5");
  gtk_button_clicked(GTK_BUTTON(layerW->addButton));
  pump(20);
  gtk_entry_set_text(GTK_ENTRY(layerW->cw->compoundEntry), "SiO2");
  // More than 100 % is a valid amount.
  gtk_entry_set_text(GTK_ENTRY(layerW->cw->weightEntry), "250");
  EXPECT_TRUE(sensitive(layerW->cw->okButton));
  gtk_dialog_response(GTK_DIALOG(layerW->cw->dialog), GTK_RESPONSE_ACCEPT);
  pump(20);
  // Air brings N and O, SiO2 brings Si and O. Oxygen is merged, which leaves three elements and
  // not four.
  EXPECT_EQ(layer->n_elements, 3);
  gtk_button_clicked(GTK_BUTTON(layerW->cancelButton));
  pump(50);
  EXPECT_FALSE(gtk_widget_get_visible(layerW->window));
  EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(qelvox_gui_history().size(), pushes);
  // The table's layer is as before, so the editor must have worked on a copy.
  const qel_layer &air = det_compositionS->layers[1];
  EXPECT_EQ(air.n_elements, 2);
  EXPECT_EQ(air.density, 0.0012);
  EXPECT_EQ(air.weight[0], 0.755);
}

TEST(LayerEditor, InvalidCompoundAndWeightKeepOkOff) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_ADD)));
  pump(50);
  // A new layer has no elements, density or thickness, so there is nothing to accept yet.
  EXPECT_FALSE(sensitive(layerW->okButton));
  gtk_button_clicked(GTK_BUTTON(layerW->addButton));
  pump(20);
  compoundWidget *cw = layerW->cw;
  gtk_entry_set_text(GTK_ENTRY(cw->compoundEntry), "SiO2)");
  gtk_entry_set_text(GTK_ENTRY(cw->weightEntry), "100");
  EXPECT_TRUE(is_red(cw->compoundEntry));
  // The weight of 100 is valid, so the unbalanced bracket alone keeps OK off.
  EXPECT_FALSE(sensitive(cw->okButton));
  gtk_entry_set_text(GTK_ENTRY(cw->compoundEntry), "SiO2");
  EXPECT_TRUE(sensitive(cw->okButton));
  gtk_entry_set_text(GTK_ENTRY(cw->weightEntry), "0");
  EXPECT_TRUE(is_red(cw->weightEntry));
  EXPECT_FALSE(sensitive(cw->okButton));
  gtk_entry_set_text(GTK_ENTRY(cw->weightEntry), "100");
  gtk_dialog_response(GTK_DIALOG(cw->dialog), GTK_RESPONSE_ACCEPT);
  pump(20);
  // Two elements at 100 %, but no density or thickness yet.
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(layerW->store), nullptr), 2);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(layerW->sumEntry)), "100");
  // OK needs elements, density and thickness together; the steps below supply the missing two one
  // by one.
  EXPECT_FALSE(sensitive(layerW->okButton));
  gtk_entry_set_text(GTK_ENTRY(layerW->densityEntry), "2.65");
  EXPECT_FALSE(sensitive(layerW->okButton));
  gtk_entry_set_text(GTK_ENTRY(layerW->thicknessEntry), "inf");
  // Reads as a number, but only finite values are accepted.
  EXPECT_TRUE(is_red(layerW->thicknessEntry));
  gtk_entry_set_text(GTK_ENTRY(layerW->thicknessEntry), "0.1");
  EXPECT_TRUE(sensitive(layerW->okButton));
  gtk_button_clicked(GTK_BUTTON(layerW->okButton));
  pump(50);
  // The new layer goes after the example's single layer, at index 1.
  ASSERT_EQ(rows(COMPOSITION), 2);
  EXPECT_EQ(compositionS->layers[1].density, 2.65);
  EXPECT_EQ(compositionS->layers[1].thickness, 0.1);
  EXPECT_EQ(menu_label(undoW), "Undo: addition of layer");
}

TEST(Dialogs, ResponseLookupFindsTheButtonOfAnIdOrNone) {
  start_program();
  // The ids are GTK's ACCEPT (-3) and REJECT (-2), not its OK (-5) and CANCEL (-6). Looking up -5
  // below must therefore find nothing, although a button with the stock OK label exists: the id
  // counts, not the label.
  GtkWidget *dialog = gtk_dialog_new_with_buttons("lookup", nullptr, static_cast<GtkDialogFlags>(0), GTK_STOCK_OK, -3,
                                                  GTK_STOCK_CANCEL, -2, nullptr);
  GtkWidget *cancel = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), -2);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(cancel)), std::string(GTK_STOCK_CANCEL));
  // GTK's own lookup in the other direction must agree.
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), cancel), -2);
  GtkWidget *ok = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), -3);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(ok)), std::string(GTK_STOCK_OK));
  EXPECT_EQ(my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), -5), nullptr);
  gtk_widget_destroy(dialog);
}

TEST(LayerTables, EditControlsFollowTheFocusAndActOnTheFocusedWidget) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  // The Edit controls depend on which widget has the keyboard focus, so the window is brought
  // forward first.
  gtk_window_present(GTK_WINDOW(window));
  pump(100);
  GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkWidget *gain = qelvox_gui_field(DETECTOR_GAIN);
  gtk_widget_grab_focus(gain);
  pump(50);
  // Characters 0 and 1 of the gain 0.02, which puts "0." on the clipboard.
  gtk_editable_select_region(GTK_EDITABLE(gain), 0, 2);
  pump(20);
  EXPECT_TRUE(sensitive(cutW));
  EXPECT_TRUE(sensitive(copyT));
  gtk_menu_item_activate(GTK_MENU_ITEM(copyW));
  pump(50);
  EXPECT_TRUE(sensitive(pasteW));
  gchar *text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "0.");
  g_free(text);

  // A table with rows but no selection: Copy is refused, the text stays.
  focus_table(COMPOSITION);
  EXPECT_TRUE(sensitive(copyW));
  // The clipboard holds text, and a table accepts layers only.
  EXPECT_FALSE(sensitive(pasteW));
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(compositionW)));
  // Copy is sensitive because the table has rows, yet without a selected row it has nothing to
  // copy. It must leave the clipboard alone and not clear it.
  gtk_menu_item_activate(GTK_MENU_ITEM(copyW));
  pump(50);
  text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "0.");
  g_free(text);

  // With a layer on the clipboard an entry's Paste changes nothing.
  select_row(COMPOSITION, 0);
  gtk_menu_item_activate(GTK_MENU_ITEM(copyW));
  pump(50);
  EXPECT_TRUE(gtk_clipboard_wait_is_target_available(clipboard, LayerAtom));
  gtk_widget_grab_focus(gain);
  pump(50);
  // The reverse of the case above: an entry cannot take a layer.
  EXPECT_FALSE(sensitive(pasteW));
  // Focusing selects the entry's text, which Cut and Copy follow.
  EXPECT_EQ(sensitive(cutW), gtk_editable_get_selection_bounds(GTK_EDITABLE(gain), nullptr, nullptr) == TRUE);
  const std::string before = entry_text(gain);
  // gtk_menu_item_activate emits the signal even on an insensitive item, so this checks that the
  // handler itself refuses.
  gtk_menu_item_activate(GTK_MENU_ITEM(pasteW));
  pump(50);
  EXPECT_EQ(entry_text(gain), before);

  // The reference toggle on the row that already is the reference pushes
  // nothing.
  const std::size_t pushes = qelvox_gui_history().size();
  GtkTreeViewColumn *reference = gtk_tree_view_get_column(GTK_TREE_VIEW(compositionW), REFERENCE_COLUMN);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(reference));
  ASSERT_NE(cells, nullptr);
  // Emits what a click on the check box would, with the row given as a path string.
  g_signal_emit_by_name(cells->data, "toggled", "0");
  g_list_free(cells);
  EXPECT_TRUE(reference_cell(0));
  EXPECT_EQ(qelvox_gui_history().size(), pushes);
}

TEST(LayerEditor, AddToCatalogStoresTheStrippedNameAndTheCatalogueOffersIt) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  select_row(COMPOSITION, 0);
  gtk_button_clicked(GTK_BUTTON(table_button(COMPOSITION, GTK_STOCK_EDIT)));
  pump(50);
  // Two dialogs follow each other, the question for a name and then the confirmation, so two
  // answers are queued in that order.
  answer_dialogs({[](GtkDialog *dialog) {
                    GtkWidget *ok = my_gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
                    GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(dialog)));
                    GtkWidget *entry = nullptr;
                    for (GList *child = children; child; child = child->next)
                      if (GTK_IS_ENTRY(child->data)) entry = GTK_WIDGET(child->data);
                    g_list_free(children);
                    ASSERT_NE(entry, nullptr);
                    EXPECT_FALSE(sensitive(ok));
                    // Only blanks: nothing is left after stripping, so OK must stay off.
                    gtk_entry_set_text(GTK_ENTRY(entry), "   ");
                    EXPECT_FALSE(sensitive(ok));
                    gtk_entry_set_text(GTK_ENTRY(entry), "  Leaded brass ");
                    EXPECT_TRUE(sensitive(ok));
                    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
                  },
                  respond(GTK_RESPONSE_CLOSE)});
  gtk_button_clicked(GTK_BUTTON(layerW->addToCatalogButton));
  // Both dialogs have to appear and be answered before the checks below; the loop stops early once
  // that has happened.
  for (int i = 0; i < 200 && !all_answers_used(); i++) pump(10);
  ASSERT_TRUE(all_answers_used());
  ASSERT_FALSE(dialog_texts().empty());
  EXPECT_EQ(dialog_texts().back(), "Layer Leaded brass has been added to the catalog");

  // The user's catalogue is now the default choice and gives the layer
  // back whole.
  gtk_button_clicked(GTK_BUTTON(layerW->normalizeButton));
  gtk_entry_set_text(GTK_ENTRY(layerW->thicknessEntry), "3");
  answer_dialogs({respond(GTK_RESPONSE_ACCEPT)});
  gtk_button_clicked(GTK_BUTTON(layerW->predefButton));
  for (int i = 0; i < 200 && !all_answers_used(); i++) pump(10);
  // A user layer brings its own thickness and replaces the 3, whereas a NIST compound keeps the
  // one in the entry.
  EXPECT_EQ(entry_text(layerW->thicknessEntry), "0.2");
  EXPECT_EQ(entry_text(layerW->densityEntry), "8.5");
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->n_elements, 3);
  gtk_button_clicked(GTK_BUTTON(layerW->cancelButton));
  pump(20);
}

TEST(LayerTables, RightClickSelectsTheRowAndItsMenuRemovesItAsBackspaceDoes) {
  GtkWidget *window = start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  gtk_window_present(GTK_WINDOW(window));
  pump(100);
  ASSERT_EQ(rows(DET_COMPOSITION), 2);
  GtkWidget *view = det_compositionW;
  GdkRectangle cell;
  GtkTreePath *second = gtk_tree_path_new_from_indices(1, -1);
  // With a null column GTK fills in only the vertical extent of the row, which is enough to aim
  // the click.
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(view), second, nullptr, &cell);
  gtk_tree_path_free(second);

  GdkEvent *press = gdk_event_new(GDK_BUTTON_PRESS);
  // The cell area is relative to the tree's bin window, so the event must name that window. It
  // takes a reference because gdk_event_free gives one back.
  press->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))));
  press->button.button = 3;
  press->button.x = cell.x + 5;
  press->button.y = cell.y + cell.height / 2.0;
  press->button.time = GDK_CURRENT_TIME;
  press->button.device = gdk_device_get_core_pointer();
  gtk_widget_event(view, press);
  gdk_event_free(press);
  pump(100);
  GtkTreeSelection *select = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  GtkTreeModel *model = nullptr;
  GtkTreeIter iter;
  // No row was selected by the test before, so this selection comes from the right click.
  ASSERT_TRUE(gtk_tree_selection_get_selected(select, &model, &iter));
  GtkTreePath *selected = gtk_tree_model_get_path(model, &iter);
  EXPECT_EQ(gtk_tree_path_get_indices(selected)[0], 1);
  gtk_tree_path_free(selected);

  // The menu that popped up: Cut, Copy, Paste (nothing to paste), Delete.
  GtkWidget *menu = nullptr;
  GList *toplevels = gtk_window_list_toplevels();
  // GTK shows a popup menu inside a toplevel window of its own. The check for a mapped child skips
  // menus that exist but are not on screen.
  for (GList *item = toplevels; item; item = item->next) {
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) menu = child;
  }
  g_list_free(toplevels);
  ASSERT_NE(menu, nullptr);
  std::vector<GtkWidget *> items;
  GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *child = children; child; child = child->next) items.push_back(GTK_WIDGET(child->data));
  g_list_free(children);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(sensitive(items[0]));
  EXPECT_TRUE(sensitive(items[1]));
  EXPECT_FALSE(sensitive(items[2]));
  EXPECT_TRUE(sensitive(items[3]));
  // TRUE also closes the menu after the item has run.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items[3], TRUE);
  pump(100);
  ASSERT_EQ(rows(DET_COMPOSITION), 1);
  EXPECT_EQ(det_compositionS->n_layers, 1);
  // The density of the former row 0, which shows that the clicked row was the one removed.
  EXPECT_EQ(det_compositionS->layers[0].density, 1.848);

  select_row(DET_COMPOSITION, 0);
  // The key is sent to the table itself and deletes the row selected just above.
  ASSERT_TRUE(gtk_test_widget_send_key(view, GDK_KEY_BackSpace, static_cast<GdkModifierType>(0)));
  pump(50);
  EXPECT_EQ(rows(DET_COMPOSITION), 0);
  // An empty absorber list is allowed and reaches the history like any other change.
  EXPECT_EQ(qelvox_gui_history().current_input()->absorbers->n_det_layers, 0);
  EXPECT_FALSE(sensitive(copyW));
}
