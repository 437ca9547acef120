/*
 * Brings the excitation tables, their dialogs and the geometry help into a chosen state one after
 * another and calls save for each. Edit windows are driven directly: click, pump the main loop,
 * save, cancel. Dialogs that wait for a response have it queued before the click, and the picture
 * is taken inside that answer. They are left by cancel, reject or close, not by accepting.
 */
#include "excite_screenshots.h"

#include <algorithm>

#include "gui_harness.h"
#include "model/hotspots.h"
#include "qelvox-gui-energies.h"
#include "qelvox-gui-geometry-help.h"
#include "qelvox-gui-geometry-picture.h"
#include "qelvox-gui-input.h"

using namespace gui_test;

namespace {

// Gives up after 500 rounds of pump(10), so a dialog that never appears cannot hang the run.
void wait_for_answers() {
  for (int i = 0; i < 500 && !all_answers_used(); i++) pump(10);
}

// Scrolls the input page so that widget is near its top.
void scroll_to(GtkWidget *widget) {
  GtkWidget *box = qelvox_gui_input_page_box();
  GtkAdjustment *scroll = gtk_viewport_get_vadjustment(GTK_VIEWPORT(gtk_widget_get_parent(box)));
  int x = 0, y = 0;
  // y is measured within the box that the viewport scrolls, so it serves as a scroll value
  // whatever the present position. With enough page below, y = 500 scrolls to 460 and y = 20 to 0;
  // the upper limit is the last full page.
  gtk_widget_translate_coordinates(widget, box, 0, 0, &x, &y);
  const double top = gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll);
  gtk_adjustment_set_value(scroll, std::min<double>(std::max(0, y - 40), top));
  pump(100);
}

// Rows count from 0 and replace the earlier selection.
void select_rows(int kind, std::initializer_list<int> rows) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(qelvox_gui_energy_table(kind).view));
  gtk_tree_selection_unselect_all(selection);
  for (int row : rows) {
    GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
}

// The picture has to come first, because then ends the dialog.
DialogAnswer picture_then(ExciteSaveWindow save, const std::string &name, DialogAnswer then) {
  return [save, name, then](GtkDialog *dialog) {
    save(GTK_WIDGET(dialog), name);
    then(dialog);
  };
}

// Edits the second row, which stays selected in the table afterwards.
void picture_edit_window(ExciteSaveWindow save, int kind, const std::string &name) {
  select_rows(kind, {1});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(kind).editButton));
  pump(100);
  const EnergyDialogWidgets d = qelvox_gui_energy_dialog(kind);
  save(d.window, name);
  gtk_button_clicked(GTK_BUTTON(d.cancelButton));
  pump(50);
}

}  // namespace

void save_excitation_windows(GtkWidget *main_window, ExciteSaveWindow save, const std::string &directory) {
  // The geometry help's picture at its full size.
  GdkPixbuf *picture = qelvox_gui_geometry_picture();
  gdk_pixbuf_save(picture, (directory + "/geometry-picture.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);

  scroll_to(qelvox_gui_energy_table(0).view);
  select_rows(0, {0, 2});
  save(main_window, "main-window-excitation");

  picture_edit_window(save, 0, "energy-edit-discrete");
  picture_edit_window(save, 1, "energy-edit-continuous");
  // A new Gaussian line half typed: the red intensity and the empty
  // standard deviation keep OK off.
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).addButton));
  pump(50);
  const EnergyDialogWidgets d = qelvox_gui_energy_dialog(0);
  gtk_entry_set_text(GTK_ENTRY(d.energyEntry), "17.48");
  gtk_entry_set_text(GTK_ENTRY(d.hor_intensityEntry), "-1e9");
  gtk_entry_set_text(GTK_ENTRY(d.ver_intensityEntry), "1e9");
  gtk_combo_box_set_active(GTK_COMBO_BOX(d.distribution_typeCombo), 1);
  save(d.window, "energy-add-discrete-invalid");
  gtk_button_clicked(GTK_BUTTON(d.cancelButton));
  pump(50);

  // The edit picture left only row 1 selected, so both rows are chosen again before scaling.
  select_rows(0, {0, 2});
  answer_dialogs({picture_then(save, "energy-scale-factor", respond(GTK_RESPONSE_REJECT))});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(0).scaleButton));
  wait_for_answers();
  // One click brings two dialogs, and the answers are used in this order.
  answer_dialogs({picture_then(save, "import-spectrum-explanation", press("gtk-close")),
                  picture_then(save, "import-spectrum-chooser", respond(GTK_RESPONSE_CANCEL))});
  gtk_button_clicked(GTK_BUTTON(qelvox_gui_energy_table(1).importButton));
  wait_for_answers();

  GtkWidget *toggle = qelvox_gui_geometry_help_toggle();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
  pump(300);
  save(qelvox_gui_geometry_window(), "geometry-help");
  // The pointer on z_sample lights its row on the page.
  GtkWidget *box = qelvox_gui_geometry_event_box();
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  // Freeing the event releases its window, so the event needs a reference of its own.
  event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
  event->motion.send_event = TRUE;
  const double scale = qelvox_gui_geometry_scale_factor();
  // The point is given in pixels of the full-size picture and divided down to the shown size: a
  // scale of 2 would put it at 295.5, 270.5.
  event->motion.x = 591 / scale;
  event->motion.y = 541 / scale;
  gtk_widget_event(box, event);
  gdk_event_free(event);
  scroll_to(qelvox_gui_geometry_row(SAMPLE_SOURCE_DISTANCE));
  save(main_window, "main-window-geometry-help-row");
  // Switched off only now, so the help is still active in the picture of the row.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), FALSE);
  pump(50);
}
