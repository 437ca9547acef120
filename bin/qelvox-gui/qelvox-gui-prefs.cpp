/*
 * Builds the modal Preferences window and carries out what its four tabs offer. Each page function
 * reads the stored values into widgets and leaves the ones needed later in the shared prefs
 * object, from which the callbacks work. Simulation defaults and update settings are written back
 * only when Apply is clicked. Deleting user defined layers, and removing or importing HDF5 caches,
 * takes effect immediately. A preference that cannot be read or written ends the program through
 * preferences_error_handler. Destroying the window resets prefs, so nothing in it may be used
 * afterwards.
 */
#include "qelvox-gui-prefs.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_solid_angle.h"
#include "qelvox-gui-updater.h"
#include "qelvox-gui-controls.h"

namespace {

// One check box of the defaults page: the preference key it is loaded from and stored under, and
// its texts.
struct BoolOption {
  int kind;
  const char *label;
  const char *tooltip;
};

// The position in this table is also the index into prefs.defaults, and the page shows the boxes
// in this order. A new boolean option needs just a new entry here, since loading and storing both
// walk the table.
const BoolOption simulation_defaults[] = {
    {QELVOX_GUI_PREFS_M_LINES, "Simulate M-lines",
     "Enables the simulation of M-lines. Disabling this option may lead to a significant performance increase. "
     "Should always be enabled when high atomic number elements are present in the sample."},
    {QELVOX_GUI_PREFS_RAD_CASCADE, "Simulate the radiative cascade effect",
     "Enables the simulation of the radiative cascade effect (atomic relaxation). Should always be enabled unless "
     "one needs to investigate the contribution of the radiative cascade effect."},
    {QELVOX_GUI_PREFS_NONRAD_CASCADE, "Simulate the non-radiative cascade effect",
     "Enables the simulation of the non-radiative cascade effect (atomic relaxation). Should always be enabled "
     "unless one needs to investigate the contribution of the non-radiative cascade effect."},
    {QELVOX_GUI_PREFS_VARIANCE_REDUCTION, "Enable variance reduction techniques",
     "Disabling this option enables the brute-force method. Should only be used in combination with a high number "
     "of simulated photons."},
    {QELVOX_GUI_PREFS_PILE_UP, "Enable pulse pile-up simulation",
     "When activated, will estimate detector electronics pulse pile-up. Determined by the pulse width parameter in "
     "Detector settings."},
    {QELVOX_GUI_PREFS_POISSON, "Enable Poisson noise generation",
     "Enabling this feature will add noise according to a Poisson distribution to the convoluted spectra"},
    {QELVOX_GUI_PREFS_ESCAPE_PEAKS, "Enable escape peaks support",
     "Enabling this feature will add fluorescence and Compton escape peaks to the convoluted spectra"},
    {QELVOX_GUI_PREFS_ADVANCED_COMPTON, "Enable advanced Compton scattering simulation",
     "Enabling this feature will improve the simulation of the Compton scattering, and add support for the Compton "
     "fluorescence photons. Warning: due to the added complexity, the code will slow down considerably (at least a "
     "factor of 2, and increases with higher atomic number)"},
    {QELVOX_GUI_PREFS_OPENCL, "Enable OpenCL",
     "Enabling OpenCL will have the simulation use the GPU in order to calculate the solid angle grids, resulting "
     "in considerably speed-up. Requires the installation of OpenCL drivers. Consult the website of the "
     "manufacturer of your videocard for more information"},
};
constexpr int n_simulation_defaults = sizeof simulation_defaults / sizeof simulation_defaults[0];

// URL_COLUMN_PREFS numbers the store's column and is also used to look up the view's column, which
// works because the "Website" column is appended first. Keep both at position 0.
enum { URL_COLUMN_PREFS, STATUS_COLUMN_PREFS, N_URL_COLUMNS };
enum { LAYER_NAME_COLUMN, N_LAYER_COLUMNS };

// The state of the one Preferences window.
struct PreferencesWindow {
  GtkWidget *window = nullptr;
  // The window given by the caller; it carries the error dialog when reading a preference fails
  // while the pages are being built.
  GtkWidget *parent = nullptr;
  // Check boxes in the order of simulation_defaults, filled by simulation_defaults_page and read
  // back on Apply.
  GtkWidget *defaults[n_simulation_defaults] = {};
  GtkWidget *check_updates = nullptr;
  GtkWidget *custom_response = nullptr;
  GtkWidget *custom_entry = nullptr;
  GtkWidget *custom_button = nullptr;
  // Borrowed pointer: the tree view owns the store, so it is valid only while the window exists.
  GtkListStore *locations = nullptr;
  GtkWidget *locations_view = nullptr;
  GtkWidget *remove_button = nullptr;
  GtkTreeIter current_iter{};
};
// The callbacks reach the widgets through this object instead of user data, so just one
// Preferences window can be served at a time.
PreferencesWindow prefs;

// Returns only if the preference was read, so callers use value without checking the result. Which
// member of value is filled depends on the kind: b for switches, s for a string, ss for a list of
// strings.
gboolean read_pref_or_die(int kind, qelvox_prefs_val *value) {
  if (qelvox_gui_get_prefs(kind, value) == 0) preferences_error_handler(prefs.parent);
  return TRUE;
}

GtkWidget *tab_label(const char *text) {
  GtkWidget *label = gtk_label_new(nullptr);
  // The escaping variant keeps characters such as & or < in the text from being parsed as markup.
  gchar *markup = g_markup_printf_escaped("<span size=\"large\">%s</span>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  return label;
}

// Keeps the path entry and its Open button usable only while the box is ticked. It runs as the
// signal handler and is also called directly once to set the initial state.
void custom_detector_response_toggled_cb(GtkToggleButton *button, gpointer) {
  const gboolean active = gtk_toggle_button_get_active(button);
  gtk_widget_set_sensitive(prefs.custom_entry, active);
  gtk_widget_set_sensitive(prefs.custom_button, active);
}

// Builds one check box per table entry, then the custom response row. The widgets are stored in
// prefs because Apply reads their state from there.
GtkWidget *simulation_defaults_page() {
  GtkWidget *box = gtk_vbox_new(TRUE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  qelvox_prefs_val value;
  for (int i = 0; i < n_simulation_defaults; i++) {
    GtkWidget *check = gtk_check_button_new_with_label(simulation_defaults[i].label);
    read_pref_or_die(simulation_defaults[i].kind, &value);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), value.b);
    gtk_widget_set_tooltip_text(check, simulation_defaults[i].tooltip);
    gtk_box_pack_start(GTK_BOX(box), check, TRUE, FALSE, 3);
    prefs.defaults[i] = check;
  }
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  prefs.custom_response = gtk_check_button_new_with_label("Custom detector response");
  gtk_widget_set_tooltip_text(prefs.custom_response,
                              "Loads an alternative detector response routine from a dynamically loadable module. "
                              "This module must export a function called \"qel_detector_convolute_all_custom\". "
                              "More information can be found in the manual");
  prefs.custom_entry = gtk_entry_new();
  // The path cannot be typed; the Open button's handler receives the entry as its data.
  gtk_editable_set_editable(GTK_EDITABLE(prefs.custom_entry), FALSE);
  prefs.custom_button = gtk_button_new_from_stock(GTK_STOCK_OPEN);
  g_signal_connect(prefs.custom_button, "clicked", G_CALLBACK(custom_detector_response_clicked_cb), prefs.custom_entry);
  read_pref_or_die(QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, &value);
  // A null string means that no custom module is set, so the box stays unticked and the entry
  // empty. Apply stores null for the same state.
  if (value.s != nullptr) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(prefs.custom_response), TRUE);
    gtk_entry_set_text(GTK_ENTRY(prefs.custom_entry), value.s);
    // The string read from the preferences belongs to the caller; the entry has made its own copy
    // by now.
    g_free(value.s);
  }
  // Called by hand because the handler is connected only on the next line, and because an unticked
  // box would emit no "toggled" signal to grey out the entry and button.
  custom_detector_response_toggled_cb(GTK_TOGGLE_BUTTON(prefs.custom_response), nullptr);
  g_signal_connect(prefs.custom_response, "toggled", G_CALLBACK(custom_detector_response_toggled_cb), nullptr);
  gtk_box_pack_start(GTK_BOX(row), prefs.custom_response, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), prefs.custom_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), prefs.custom_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, FALSE, 3);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  // A box cannot scroll by itself, so it is wrapped in a viewport.
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), box);
  return scrolled;
}

// A null parent makes GTK count the top-level rows, which in a list store is all of them.
int count_rows(GtkTreeModel *model) { return gtk_tree_model_iter_n_children(model, nullptr); }

// Runs on each change of selection. Remove is enabled when a row is selected and at least two
// exist: with two rows either can go, with one the button is disabled.
void url_selection_changed_cb(GtkTreeSelection *selection, gpointer) {
  GtkTreeModel *model = nullptr;
  const gboolean selected = gtk_tree_selection_get_selected(selection, &model, &prefs.current_iter);
  // The last location can never be removed.
  gtk_widget_set_sensitive(prefs.remove_button, selected && count_rows(model) >= 2);
}

// Appends a placeholder row marked as not available and opens it for typing straight away. The
// status is determined once the edit is finished, in url_edited_cb.
void url_add_button_clicked_cb(GtkButton *, gpointer) {
  GtkTreeIter iter;
  gtk_list_store_append(prefs.locations, &iter);
  gtk_list_store_set(prefs.locations, &iter, URL_COLUMN_PREFS, "https://", STATUS_COLUMN_PREFS, GTK_STOCK_NO, -1);
  GtkTreePath *path = gtk_tree_model_get_path(GTK_TREE_MODEL(prefs.locations), &iter);
  // GTK can start editing a cell only in a realized view, so this has to come before the cursor is
  // set with editing requested.
  gtk_widget_realize(prefs.locations_view);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(prefs.locations_view), path,
                           gtk_tree_view_get_column(GTK_TREE_VIEW(prefs.locations_view), URL_COLUMN_PREFS), TRUE);
  gtk_tree_path_free(path);
  gtk_widget_grab_focus(prefs.locations_view);
}

// Does not count the rows itself; keeping the last location depends on url_selection_changed_cb
// having disabled the button.
void url_delete_button_clicked_cb(GtkButton *, gpointer) {
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(prefs.locations_view));
  GtkTreeIter iter;
  if (gtk_tree_selection_get_selected(selection, nullptr, &iter)) gtk_list_store_remove(prefs.locations, &iter);
}

// Whether the location serves the running version's release file.
const char *location_status(char *location) {
  // The result is the id of a stock icon, which the "Status" column draws directly.
  return qelvox_gui_check_download_url(location) ? GTK_STOCK_YES : GTK_STOCK_NO;
}

// Called when an edit is confirmed. The new text is checked before the row is updated, so address
// and icon change together. A path that no longer leads to a row is ignored.
void url_edited_cb(GtkCellRendererText *, gchar *path, gchar *text, gpointer) {
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(prefs.locations), &iter, path)) return;
  gtk_list_store_set(prefs.locations, &iter, URL_COLUMN_PREFS, text, STATUS_COLUMN_PREFS, location_status(text), -1);
}

// Builds the update switch and the editable list of locations. Every stored location is checked
// while the page is being filled, so its icon is correct from the start.
GtkWidget *updates_page() {
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  qelvox_prefs_val value;
  prefs.check_updates = gtk_check_button_new_with_label("Check for updates on startup");
  read_pref_or_die(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, &value);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(prefs.check_updates), value.b);
  gtk_box_pack_start(GTK_BOX(box), prefs.check_updates, FALSE, FALSE, 3);
  GtkWidget *label = gtk_label_new("Download locations for updates");
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 3);

  prefs.locations = gtk_list_store_new(N_URL_COLUMNS, G_TYPE_STRING, G_TYPE_STRING);
  read_pref_or_die(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, &value);
  // Copes with a null list as well as an empty one; the list ends at its null entry.
  for (char **location = value.ss; location && *location; location++) {
    GtkTreeIter iter;
    gtk_list_store_append(prefs.locations, &iter);
    gtk_list_store_set(prefs.locations, &iter, URL_COLUMN_PREFS, *location, STATUS_COLUMN_PREFS,
                       location_status(*location), -1);
  }
  // Frees the strings and the array together; the store holds its own copies of the addresses.
  g_strfreev(value.ss);
  prefs.locations_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(prefs.locations));
  // Leaves the view as the store's owner, while prefs.locations keeps pointing at it for the
  // callbacks and for Apply.
  g_object_unref(prefs.locations);
  GtkCellRenderer *text = gtk_cell_renderer_text_new();
  g_object_set(text, "editable", TRUE, nullptr);
  g_signal_connect(text, "edited", G_CALLBACK(url_edited_cb), nullptr);
  GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes("Website", text, "text", URL_COLUMN_PREFS,
                                                                       nullptr);
  gtk_tree_view_column_set_expand(column, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(prefs.locations_view), column);
  GtkCellRenderer *icon = gtk_cell_renderer_pixbuf_new();
  g_object_set(icon, "stock-size", GTK_ICON_SIZE_SMALL_TOOLBAR, "xalign", 0.5, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(prefs.locations_view),
                              gtk_tree_view_column_new_with_attributes("Status", icon, "stock-id",
                                                                       STATUS_COLUMN_PREFS, nullptr));
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(prefs.locations_view));
  // Single selection is required by gtk_tree_selection_get_selected, which both the selection
  // handler and the Remove handler call.
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  g_signal_connect(selection, "changed", G_CALLBACK(url_selection_changed_cb), nullptr);

  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scrolled, 300, 150);
  gtk_container_add(GTK_CONTAINER(scrolled), prefs.locations_view);
  gtk_box_pack_start(GTK_BOX(row), scrolled, TRUE, TRUE, 0);
  GtkWidget *buttons = gtk_vbox_new(FALSE, 5);
  GtkWidget *add = gtk_button_new_from_stock(GTK_STOCK_ADD);
  g_signal_connect(add, "clicked", G_CALLBACK(url_add_button_clicked_cb), nullptr);
  prefs.remove_button = gtk_button_new_from_stock(GTK_STOCK_REMOVE);
  // Nothing is selected yet; the selection handler enables the button when a removable row is
  // chosen.
  gtk_widget_set_sensitive(prefs.remove_button, FALSE);
  g_signal_connect(prefs.remove_button, "clicked", G_CALLBACK(url_delete_button_clicked_cb), nullptr);
  gtk_box_pack_start(GTK_BOX(buttons), add, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), prefs.remove_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, 3);
  return box;
}

// Shows a modal message and returns after it has been closed. The text goes through "%s", so
// percent signs in file or layer names are not taken as format directives.
void error_dialog(GtkWidget *parent, const std::string &text, GtkMessageType type = GTK_MESSAGE_ERROR) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(parent), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Deletes the selected layers from the user's stored layers and from the list. Other keys return
// FALSE so that the view still handles them, while backspace is consumed even with nothing
// selected.
gboolean layers_backspace_key_clicked_cb(GtkWidget *view, GdkEventKey *event, gpointer) {
  if (event->keyval != GDK_KEY_BackSpace) return FALSE;
  GtkTreeModel *model = nullptr;
  GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  GList *paths = gtk_tree_selection_get_selected_rows(selection, &model);
  // Removing a row shifts the ones below it, so plain paths would go stale. With rows 1 and 3
  // selected, removing row 1 moves the other to position 2, and its row reference follows it
  // there.
  std::vector<GtkTreeRowReference *> rows;
  for (GList *p = paths; p; p = p->next) rows.push_back(gtk_tree_row_reference_new(model, static_cast<GtkTreePath *>(p->data)));
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  bool failed = false;
  for (GtkTreeRowReference *row : rows) {
    GtkTreePath *path = gtk_tree_row_reference_get_path(row);
    GtkTreeIter iter;
    // After the first failure no further layer is removed, but the loop goes on so that the
    // remaining references are freed.
    if (!failed && path && gtk_tree_model_get_iter(model, &iter, path)) {
      gchar *name = nullptr;
      gtk_tree_model_get(model, &iter, LAYER_NAME_COLUMN, &name, -1);
      if (qelvox_gui_remove_user_defined_layer(name) == 0) {
        gchar *text = g_strdup_printf("Error removing layer %s. Please report this incident to the developers.\n", name);
        error_dialog(prefs.window, text);
        g_free(text);
        failed = true;
      } else {
        // The row goes only after the stored layer has been removed, so the list keeps showing a
        // layer whose removal failed.
        gtk_list_store_remove(GTK_LIST_STORE(model), &iter);
      }
      g_free(name);
    }
    if (path) gtk_tree_path_free(path);
    gtk_tree_row_reference_free(row);
  }
  return TRUE;
}

// Lists the names of the user defined layers. There is no delete button: the key handler on the
// view does the work, and multiple selection lets it take several layers at once.
GtkWidget *layers_page() {
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  GtkWidget *label = gtk_label_new(
      "Delete layers by selecting them and hitting the backspace key. This operation cannot be undone.");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 3);
  GtkListStore *store = gtk_list_store_new(N_LAYER_COLUMNS, G_TYPE_STRING);
  char **names = qelvox_gui_get_user_defined_layer_names();
  // A null result gives an empty list, and g_strfreev accepts null too.
  for (char **name = names; name && *name; name++) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, LAYER_NAME_COLUMN, *name, -1);
  }
  g_strfreev(names);
  GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkTreeViewColumn *column =
      gtk_tree_view_column_new_with_attributes("Layer name", gtk_cell_renderer_text_new(), "text", LAYER_NAME_COLUMN, nullptr);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
  g_signal_connect(view, "key-press-event", G_CALLBACK(layers_backspace_key_clicked_cb), nullptr);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 3);
  return box;
}

// Shared by both cache buttons: asks first, then has locate supply the path and unlinks that file.
// Any answer but Yes, including closing the dialog, leaves the file alone.
void delete_cache(int (*locate)(char **, int), const char *question, bool print_path) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(prefs.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s", question);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response != GTK_RESPONSE_YES) return;
  char *path = nullptr;
  if (locate(&path, 0) == 0 || path == nullptr) return;
  if (print_path) std::printf("solid_angle_file: %s\n", path);
  g_unlink(path);
  // The path comes from the C allocator, unlike the preference strings, which are released with
  // g_free.
  std::free(path);
}

void delete_solid_angles_clicked_cb(GtkButton *, gpointer) {
  delete_cache(qel_get_solid_angle_file,
               "Are you certain you want to delete the solid angles HDF5 file? This operation cannot be undone!", true);
}

void delete_escape_ratios_clicked_cb(GtkButton *, gpointer) {
  delete_cache(qel_get_escape_ratios_file,
               "Are you certain you want to delete the escape ratios HDF5 file? This operation cannot be undone!",
               false);
}

// Lets the chooser list a file only if its detected HDF5 kind equals the one wanted. The kind
// travels inside the user data pointer itself, so there is nothing to allocate or free.
gboolean hdf5_file_filter(const GtkFileFilterInfo *info, gpointer kind) {
  return info->filename != nullptr && qel_get_hdf5_kind(info->filename) == GPOINTER_TO_INT(kind);
}

void message(GtkWidget *parent, GtkMessageType type, const std::string &text) { error_dialog(parent, text, type); }

// The format must hold exactly two %s directives, the source first and the destination second.
std::string printf_paths(const char *format, const std::string &from, const std::string &to) {
  gchar *text = g_strdup_printf(format, from.c_str(), to.c_str());
  std::string result(text);
  g_free(text);
  return result;
}

// Copies the entries of a chosen cache file into the user's own cache of
// that kind.
void import_hdf5_data_cb(GtkWidget *window, int kind) {
  // Picks the texts and the lookup function below. Any kind other than solid angles is handled as
  // escape ratios.
  const bool grids = kind == QEL_HDF5_SOLID_ANGLES;
  GtkWidget *chooser = gtk_file_chooser_dialog_new("Open QEL-VOX HDF5 file", GTK_WINDOW(window),
                                                   GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_CANCEL,
                                                   GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, grids ? "QEL-VOX Solid angles file" : "QEL-VOX Escape ratios file");
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_FILENAME, hdf5_file_filter, GINT_TO_POINTER(kind), nullptr);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  GtkWidget *force = gtk_check_button_new_with_label("Force copying");
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), force);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    return;
  }
  gchar *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  // A std::string cannot be built from a null pointer, so a missing filename becomes an empty
  // string.
  const std::string from = chosen ? chosen : "";
  g_free(chosen);
  // Read before the chooser is destroyed, because the check box is its child and goes with it.
  const int forced = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(force)) ? 1 : 0;
  gtk_widget_destroy(chooser);

  char *cache = nullptr;
  const int located = grids ? qel_get_solid_angle_file(&cache, 1) : qel_get_escape_ratios_file(&cache, 1);
  if (located == 0 || cache == nullptr) {
    message(window, GTK_MESSAGE_ERROR,
            grids ? "Could not determine the location of the solid angle grids file."
                  : "Could not determine the location of the escape ratios file.");
    return;
  }
  // Copied so that the C string can be freed here, ahead of the several ways out below.
  const std::string to = cache;
  std::free(cache);
  const int copied = qel_copy_between_hdf5_files(kind, from.c_str(), to.c_str(), nullptr, forced);
  // Only a negative result is an error. Zero is a valid count and is reported as 0 groups copied.
  if (copied < 0) {
    message(window, GTK_MESSAGE_ERROR, printf_paths("An error occurred while copying from %s to %s", from, to));
    return;
  }
  gchar *text = g_strdup_printf("%i groups were successfully copied from %s to %s", copied, from.c_str(), to.c_str());
  message(window, GTK_MESSAGE_INFO, text);
  g_free(text);
}

void import_solid_angles_clicked_cb(GtkButton *, gpointer) { import_hdf5_data_cb(prefs.window, QEL_HDF5_SOLID_ANGLES); }
void import_escape_ratios_clicked_cb(GtkButton *, gpointer) {
  import_hdf5_data_cb(prefs.window, QEL_HDF5_ESCAPE_RATIOS);
}

// Adds a label with its button at the opposite edge of the row. The handler is connected with null
// data, so it has to find the window through prefs.
void advanced_row(GtkWidget *box, const char *label_text, const char *stock, const char *tooltip, GCallback handler) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  GtkWidget *label = gtk_label_new(label_text);
  GtkWidget *button = gtk_button_new_from_stock(stock);
  gtk_widget_set_tooltip_text(button, tooltip);
  g_signal_connect(button, "clicked", handler, nullptr);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 3);
}

// The actions on this page run as soon as their button is clicked and do not wait for Apply.
GtkWidget *advanced_page() {
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  const char *remove_tip =
      "It is recommended to remove this file when a definitive uninstallation of QEL-VOX is required, or when this "
      "file got somehow corrupted.";
  advanced_row(box, "Remove the solid angles HDF5 file", GTK_STOCK_DELETE, remove_tip,
               G_CALLBACK(delete_solid_angles_clicked_cb));
  advanced_row(box, "Remove the escape ratios HDF5 file", GTK_STOCK_DELETE, remove_tip,
               G_CALLBACK(delete_escape_ratios_clicked_cb));
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  advanced_row(box, "Import solid angle grids", GTK_STOCK_OPEN,
               "Use this feature to import solid angle grids into your personal default HDF5 file.",
               G_CALLBACK(import_solid_angles_clicked_cb));
  advanced_row(box, "Import escape ratios", GTK_STOCK_OPEN,
               "Use this feature to import detector specific escape ratios into your personal default HDF5 file.",
               G_CALLBACK(import_escape_ratios_clicked_cb));
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 3);
  return box;
}

// Returns only on success. The error handler does not return, so no statement is needed after it
// and callers may ignore the result.
bool store(int kind, qelvox_prefs_val value) {
  if (qelvox_gui_set_prefs(kind, value) == 1) return true;
  preferences_error_handler(prefs.window);
}

// Writes every setting of the first two pages back and then closes the window. The store calls
// must all precede the destruction, since the values are read from live widgets.
void preferences_apply_button_clicked(GtkButton *, gpointer) {
  qelvox_prefs_val value;
  // The first five table entries, M-lines to pile-up, are stored here and the rest, from Poisson
  // noise on, in the loop further down. Together the loops cover the table as long as it has at
  // least five entries; the split affects only the order of writing.
  for (int i = 0; i < 5; i++) {
    value.b = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs.defaults[i]));
    store(simulation_defaults[i].kind, value);
  }
  value.b = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs.check_updates));
  store(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, value);
  std::vector<gchar *> locations;
  GtkTreeIter iter;
  GtkTreeModel *model = GTK_TREE_MODEL(prefs.locations);
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid; valid = gtk_tree_model_iter_next(model, &iter)) {
    // GTK hands out a newly allocated copy of each address, which the vector keeps until it has
    // been stored.
    gchar *location = nullptr;
    gtk_tree_model_get(model, &iter, URL_COLUMN_PREFS, &location, -1);
    locations.push_back(location);
  }
  // The null entry ends the list for the preferences code, which takes no length. Two locations
  // therefore give a vector of three, and freeing the null along with the others is harmless.
  locations.push_back(nullptr);
  value.ss = locations.data();
  store(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, value);
  for (gchar *location : locations) g_free(location);
  for (int i = 5; i < n_simulation_defaults; i++) {
    value.b = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs.defaults[i]));
    store(simulation_defaults[i].kind, value);
  }
  // This text belongs to the entry, so it must be stored before the window is destroyed and must
  // not be freed here.
  const char *module = gtk_entry_get_text(GTK_ENTRY(prefs.custom_entry));
  // A ticked box with an empty path counts as no module, so null is stored and the box comes up
  // unticked next time.
  const bool use_module = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prefs.custom_response)) && module[0] != '\0';
  value.s = use_module ? const_cast<char *>(module) : nullptr;
  store(QELVOX_GUI_PREFS_CUSTOM_DETECTOR_RESPONSE, value);
  gtk_widget_destroy(prefs.window);
}

// Discards the unsaved widget state. Layers already deleted and cache files already removed or
// imported are not restored.
void preferences_cancel_button_clicked(GtkButton *, gpointer) { gtk_widget_destroy(prefs.window); }

// Runs however the window is closed and clears every widget pointer, after which
// qelvox_gui_preferences_window returns null.
void window_destroyed(GtkWidget *, gpointer) { prefs = PreferencesWindow{}; }

}  // namespace

// Tells the user and ends the process with status 1 once the dialog is closed. A null parent is
// allowed and gives a dialog without a parent window.
[[noreturn]] void preferences_error_handler(GtkWidget *parent) {
  GtkWidget *dialog = gtk_message_dialog_new(
      parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
      "A serious error occurred while checking\nthe preferences file.\nThe program will abort.");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  std::exit(1);
}

// Null whenever no Preferences window is open.
GtkWidget *qelvox_gui_preferences_window() { return prefs.window; }

void qelvox_gui_launch_preferences(GtkWidget *, qel_preferences_data *data) {
  // Start from a clean state, then set the parent before any page is built: the page functions
  // read preferences and need it for the dialog if that fails.
  prefs = PreferencesWindow{};
  prefs.parent = data->window;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  prefs.window = window;
  gtk_window_set_title(GTK_WINDOW(window), "Preferences");
  gtk_widget_set_size_request(window, 500, 500);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(data->window));
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  // Connected before the pages are added, so prefs is reset whichever way the window goes away.
  g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed), nullptr);

  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  GtkWidget *pages = gtk_notebook_new();
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(pages), GTK_POS_TOP);
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(pages), TRUE);
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), simulation_defaults_page(), tab_label("Simulation defaults"));
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), updates_page(), tab_label("Updates"));
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), layers_page(), tab_label("User defined layers"));
  gtk_notebook_append_page(GTK_NOTEBOOK(pages), advanced_page(), tab_label("Advanced"));
  gtk_box_pack_start(GTK_BOX(box), pages, TRUE, TRUE, 3);

  GtkWidget *buttons = gtk_hbox_new(TRUE, 5);
  GtkWidget *apply = gtk_button_new_from_stock(GTK_STOCK_APPLY);
  GtkWidget *cancel = gtk_button_new_from_stock(GTK_STOCK_CANCEL);
  g_signal_connect(apply, "clicked", G_CALLBACK(preferences_apply_button_clicked), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(preferences_cancel_button_clicked), nullptr);
  gtk_box_pack_start(GTK_BOX(buttons), apply, TRUE, TRUE, 5);
  gtk_box_pack_start(GTK_BOX(buttons), cancel, TRUE, TRUE, 5);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 5);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Shown last, when all pages and buttons are in place; this one call also makes the children
  // visible.
  gtk_widget_show_all(window);
}
