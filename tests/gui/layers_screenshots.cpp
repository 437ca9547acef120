/*
 * Opens the layer editor from the main window's composition list and pictures it with its three
 * dialogs through the caller's save function. The compound dialog is pictured directly after its
 * button is clicked, while the two catalogue dialogs are handled by answers queued before the
 * click. The main window must already hold a layer.
 */
#include "layers_screenshots.h"

#include "gui_harness.h"
#include "model/change_kind.h"
#include "qelvox-gui-layer-tables.h"

using namespace gui_test;

namespace {

void wait_for(const std::function<bool()> &done) {
  for (int i = 0; i < 500 && !done(); i++) pump(10);
}

}  // namespace

void save_layer_windows(const std::function<void(GtkWidget *, const std::string &)> &save) {
  GtkTreeSelection *select = gtk_tree_view_get_selection(GTK_TREE_VIEW(qelvox_gui_layer_view(COMPOSITION)));
  GtkTreePath *first = gtk_tree_path_new_first();
  gtk_tree_selection_select_path(select, first);
  // Activating the row does what a double click would do and should bring up the editor.
  gtk_tree_view_row_activated(GTK_TREE_VIEW(qelvox_gui_layer_view(COMPOSITION)), first,
                              gtk_tree_view_get_column(GTK_TREE_VIEW(qelvox_gui_layer_view(COMPOSITION)), 0));
  pump(100);
  // If no editor came up, there is nothing to picture.
  if (!gtk_widget_get_visible(layerW->window)) return;
  // The same path, row 0, now selects the first element, so that the edit button has a row to work
  // on.
  GtkTreeSelection *elements = gtk_tree_view_get_selection(GTK_TREE_VIEW(layerW->tree));
  gtk_tree_selection_select_path(elements, first);
  gtk_tree_path_free(first);
  save(layerW->window, "layer-editor");

  gtk_button_clicked(GTK_BUTTON(layerW->editButton));
  pump(100);
  save(layerW->cw->dialog, "layer-compound");
  gtk_dialog_response(GTK_DIALOG(layerW->cw->dialog), GTK_RESPONSE_REJECT);
  pump(50);

  answer_dialogs({[save](GtkDialog *dialog) {
    save(GTK_WIDGET(dialog), "layer-catalogue-choice");
    gtk_dialog_response(dialog, GTK_RESPONSE_REJECT);
  }});
  gtk_button_clicked(GTK_BUTTON(layerW->predefButton));
  wait_for(all_answers_used);

  answer_dialogs({[save](GtkDialog *dialog) {
    GtkWidget *content = gtk_dialog_get_content_area(dialog);
    GList *children = gtk_container_get_children(GTK_CONTAINER(content));
    // Only direct children of the content area are looked at.
    for (GList *child = children; child; child = child->next)
      if (GTK_IS_ENTRY(child->data)) gtk_entry_set_text(GTK_ENTRY(child->data), "Leaded brass");
    g_list_free(children);
    save(GTK_WIDGET(dialog), "layer-add-to-catalogue");
    gtk_dialog_response(dialog, GTK_RESPONSE_REJECT);
  }});
  gtk_button_clicked(GTK_BUTTON(layerW->addToCatalogButton));
  wait_for(all_answers_used);

  gtk_button_clicked(GTK_BUTTON(layerW->cancelButton));
  pump(50);
}
