// The parameter tree: rows from the model, a store and view around them.
#include "qelvox-gui-parameter-tree.h"

#include <string>
#include <vector>

#include "model/batch_generator.h"
#include "qel_xml.h"

namespace {

// The rows are counted on the record as its serialisation holds it, the
// text batch mode later evaluates their XPaths on.
std::vector<qelvox_gui::ParameterRow> rows_of(qel_input *input) {
  // Writes the record out and parses it back, then builds the rows from that parsed copy, which is
  // freed once the rows exist.
  std::string serialised = qelvox_gui::serialise_input(*input);
  qel_input *written = nullptr;
  if (!serialised.empty() && qel_read_input_xml_from_string(serialised.c_str(), &written) == 1 && written) {
    std::vector<qelvox_gui::ParameterRow> rows = qelvox_gui::parameter_tree_rows(*written);
    qel_free_input(written);
    return rows;
  }
  // Reached when serialising gave an empty string or the text could not be read back; the rows
  // then come from the record in memory.
  return qelvox_gui::parameter_tree_rows(*input);
}

// The background colour is set once on the renderer, while its "cell-background-set" switch is
// bound to the selectable column. The colour therefore shows only on rows where that column is
// TRUE.
GtkTreeViewColumn *text_column(const char *title, int column, bool with_colors) {
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
  gtk_cell_renderer_set_alignment(renderer, 0.5, 0.5);
  if (with_colors) g_object_set(renderer, "cell-background", "Chartreuse", nullptr);
  GtkTreeViewColumn *view_column = gtk_tree_view_column_new_with_attributes(title, renderer, "text", column, nullptr);
  if (with_colors)
    gtk_tree_view_column_add_attribute(view_column, renderer, "cell-background-set", INPUT_SELECTABLE_COLUMN);
  return view_column;
}

void error_dialog_for(GtkWidget *okButton, const char *text) {
  // For a widget outside any window GTK returns the topmost ancestor, or the widget itself, hence
  // the check before the cast to a window.
  GtkWidget *top = gtk_widget_get_toplevel(okButton);
  GtkWidget *dialog =
      gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

GtkWidget *get_inputfile_treeview(qel_input *input, int with_colors) {
  GtkTreeStore *store =
      gtk_tree_store_new(INPUT_N_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_INT);
  std::vector<qelvox_gui::ParameterRow> rows = rows_of(input);
  // Sized in full before the loop, so pointers to its elements stay valid. A parent has to come
  // before its children in rows: with parents -1, 0, 1 the third row is appended below iters[1],
  // which the second pass has already filled.
  std::vector<GtkTreeIter> iters(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const qelvox_gui::ParameterRow &row = rows[k];
    gtk_tree_store_append(store, &iters[k], row.parent >= 0 ? &iters[row.parent] : nullptr);
    gtk_tree_store_set(store, &iters[k], INPUT_PARAMETER_COLUMN, row.label.c_str(), INPUT_VALUE_COLUMN,
                       row.value.c_str(), INPUT_SELECTABLE_COLUMN, row.selectable, INPUT_XPATH_COLUMN,
                       row.xpath.c_str(), INPUT_ALLOWED_COLUMN, row.allowed, -1);
  }
  GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so dropping this one leaves the store to live and die with
  // the view.
  g_object_unref(store);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), text_column("Parameter", INPUT_PARAMETER_COLUMN, with_colors));
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), text_column("Value", INPUT_VALUE_COLUMN, with_colors));
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  return scrolled;
}

// Describes each selected row to judge_parameter_selection and enables the OK button only on its
// accept verdict. Two of the refusals also open a dialog; others just leave the button disabled.
void parameter_selection_changed_cb(GtkTreeSelection *selection, GtkWidget *okButton) {
  GtkTreeModel *model = nullptr;
  GList *paths = gtk_tree_selection_get_selected_rows(selection, &model);
  std::vector<qelvox_gui::SelectedParameter> selected;
  for (GList *l = paths; l; l = l->next) {
    GtkTreePath *path = static_cast<GtkTreePath *>(l->data);
    GtkTreeIter iter;
    qelvox_gui::SelectedParameter row;
    if (gtk_tree_model_get_iter(model, &iter, path)) {
      gboolean selectable = FALSE;
      gint allowed = 0;
      gtk_tree_model_get(model, &iter, INPUT_SELECTABLE_COLUMN, &selectable, INPUT_ALLOWED_COLUMN, &allowed, -1);
      row.selectable = selectable;
      row.allowed = allowed;
    }
    // The layer is taken to be the row two levels up, so path 0:3:2:1 gives the key 0:3. A path of
    // depth two or less, such as 0:3, ends at depth zero and leaves the key unset. Two rows with
    // the same key lie in the same layer.
    GtkTreePath *layer = gtk_tree_path_copy(path);
    if (gtk_tree_path_up(layer) && gtk_tree_path_up(layer) && gtk_tree_path_get_depth(layer) > 0) {
      gchar *key = gtk_tree_path_to_string(layer);
      row.layer = key;
      g_free(key);
      GtkTreeIter layer_iter;
      if (gtk_tree_model_get_iter(model, &layer_iter, layer))
        row.layer_children = gtk_tree_model_iter_n_children(model, &layer_iter);
    }
    gtk_tree_path_free(layer);
    selected.push_back(row);
  }
  // The list owns its paths, so both are released together, after the loop has finished with them.
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));

  using qelvox_gui::SelectionVerdict;
  SelectionVerdict verdict = qelvox_gui::judge_parameter_selection(selected);
  gtk_widget_set_sensitive(okButton, verdict == SelectionVerdict::accept);
  if (verdict == SelectionVerdict::too_many_rows) error_dialog_for(okButton, "Please select either one or two rows.");
  if (verdict == SelectionVerdict::same_layer_too_few)
    error_dialog_for(okButton,
                     "When selecting two weight fractions within the same layer, the number of elements in that "
                     "layer must be at least three.");
}

// Activating a row toggles it; FALSE opens its direct children without expanding the levels below
// them.
void parameter_row_activated_cb(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *, GtkWidget *) {
  if (gtk_tree_view_row_expanded(tree_view, path))
    gtk_tree_view_collapse_row(tree_view, path);
  else
    gtk_tree_view_expand_row(tree_view, path, FALSE);
}
