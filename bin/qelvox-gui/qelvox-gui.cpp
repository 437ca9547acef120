/*
 * Starts the graphical program, builds its main window and keeps the state that belongs to the
 * window as a whole. qelvox_gui_start must run first: it parses the command line, fixes the
 * locale, starts GTK and registers the icons that the menus and toolbar use.
 * qelvox_gui_build_main_window then makes the menus, toolbar and notebook pages, opens a file
 * given by the user and queues the update check. The input side and the results side have a stored
 * title each, and the current page picks the one shown. Quit requests made here go through
 * quit_program_cb.
 */
#include "qelvox-gui.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "model/file_names.h"
#include "model/window_geometry.h"
#include "qel_aux.h"
#include "qel_registry_win.h"
#include "qel_xml.h"
#include "qelvox-gui-archive-plot.h"
#include "qelvox-gui-batch.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-images.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-layer-tables.h"
#include "qelvox-gui-notifications.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-sources.h"
#include "qelvox-gui-tools.h"
#include "qelvox-gui-updater.h"
#include "qelvox-gui-validation.h"

GtkWidget *notebook = nullptr;
// Notebook page numbers, given by append_page. They are 0 until the pages exist, so comparing with
// them earlier tells nothing.
gint input_page = 0, control_page = 0, results_page = 0, current_page = 0;
// In this and the next two lines each action has two widgets: build_menus sets the first and
// build_toolbar the second. They are null until then.
GtkWidget *saveW = nullptr, *saveT = nullptr, *save_asW = nullptr, *saveasT = nullptr;
GtkWidget *undoW = nullptr, *undoT = nullptr, *redoW = nullptr, *redoT = nullptr;
GtkWidget *cutW = nullptr, *cutT = nullptr, *copyW = nullptr, *copyT = nullptr, *pasteW = nullptr, *pasteT = nullptr;
GtkWidget *updatesW = nullptr;
GtkWidget *xray_sourcesW = nullptr, *xray_sourcesT = nullptr;
GdkColor chartreuse_green;

namespace {

// The project's web pages and mail address.
constexpr const char *user_guide_url = "https://qelvox.invalid/docs/user-guide.html";
constexpr const char *repository_url = "https://qelvox.invalid/source";
constexpr const char *wiki_url = "https://qelvox.invalid/docs/";
constexpr const char *maintainers_address = "maintainers@qelvox.invalid";

GtkWidget *main_window = nullptr;
// Set by quit_program_cb and not cleared here. It tells code that let events run in between that
// the user quit meanwhile.
bool quit_requested = false;
std::string qelvox_title_qlvi = "QEL-VOX: New file";
std::string qelvox_title_qlvo = "QEL-VOX: No simulation data available";
// Kept so that the handler can be blocked while the pages are added.
gulong page_changed_handler = 0;
// Static, because the preferences handlers receive its address. qelvox_gui_build_main_window fills
// in the window before those handlers are connected.
qel_preferences_data preferences_data{nullptr, 0};

// The input page and the controls page show the input side's title.
bool shows_input_side(gint page) { return page == input_page || page == control_page; }

void register_stock_items() {
  // gtk_stock_add_static keeps pointers to these items instead of copying them, so the array has
  // to be static. Key value 0 means no accelerator.
  static const GtkStockItem items[] = {
      {const_cast<gchar *>("Radiation_warning_symbol"), const_cast<gchar *>("X-ray sources"),
       static_cast<GdkModifierType>(0), 0, nullptr},
      {const_cast<gchar *>("Logo_qel_vox"), const_cast<gchar *>("QEL-VOX"), static_cast<GdkModifierType>(0), 0,
       nullptr},
  };
  gtk_stock_add_static(items, G_N_ELEMENTS(items));
  GtkIconFactory *factory = gtk_icon_factory_new();
  GdkPixbuf *warning = qelvox_gui_warning_pixbuf();
  GdkPixbuf *logo = qelvox_gui_logo_pixbuf();
  GtkIconSet *warning_set = gtk_icon_set_new_from_pixbuf(warning);
  GtkIconSet *logo_set = gtk_icon_set_new_from_pixbuf(logo);
  gtk_icon_factory_add(factory, "Radiation_warning_symbol", warning_set);
  gtk_icon_factory_add(factory, "Logo_qel_vox", logo_set);
  // The factory holds its own reference to each set, and GTK's default list holds one to the
  // factory, so the local references are dropped.
  gtk_icon_set_unref(warning_set);
  gtk_icon_set_unref(logo_set);
  gtk_icon_factory_add_default(factory);
  g_object_unref(factory);
  gtk_window_set_default_icon(logo);
  g_object_unref(warning);
  g_object_unref(logo);
}

GtkWidget *add_item(GtkWidget *menu, GtkWidget *item, GCallback handler, gpointer data) {
  // A null handler leaves the item unconnected: Cut, Copy and Paste are wired elsewhere, and the
  // Convert item only opens its submenu.
  if (handler) g_signal_connect(item, "activate", handler, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

GtkWidget *stock_item(GtkWidget *menu, const char *stock, GtkAccelGroup *accel, guint key, GdkModifierType mods,
                      GCallback handler, gpointer data) {
  GtkWidget *item = gtk_image_menu_item_new_from_stock(stock, accel);
  // Key 0 adds no accelerator here, and mods is then ignored, as for Preferences and About.
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  return add_item(menu, item, handler, data);
}

GtkWidget *label_item(GtkWidget *menu, const char *label, GCallback handler, gpointer data) {
  return add_item(menu, gtk_menu_item_new_with_label(label), handler, data);
}

void separator(GtkWidget *menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget *top_menu(GtkWidget *bar, const char *label) {
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *item = gtk_menu_item_new_with_label(label);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  // Returns the menu and not its bar item, because callers append entries to it.
  return menu;
}

// Called once for the File menu and once for the toolbar's Open button, since a GtkMenu can be
// attached to only one widget at a time.
GtkWidget *recent_files_menu(GtkWidget *window) {
  GtkWidget *menu = gtk_recent_chooser_menu_new();
  GtkRecentFilter *filter = gtk_recent_filter_new();
  for (const char *pattern : {"*.qlvi", "*.qlvo", "*.qlva"}) gtk_recent_filter_add_pattern(filter, pattern);
  gtk_recent_chooser_add_filter(GTK_RECENT_CHOOSER(menu), filter);
  gtk_recent_chooser_set_sort_type(GTK_RECENT_CHOOSER(menu), GTK_RECENT_SORT_MRU);
  gtk_recent_chooser_set_show_icons(GTK_RECENT_CHOOSER(menu), FALSE);
  gtk_recent_chooser_set_show_tips(GTK_RECENT_CHOOSER(menu), TRUE);
  g_signal_connect(menu, "item-activated", G_CALLBACK(chooser_activated_cb), window);
  return menu;
}

void url_click(GtkWidget *, gpointer link) { qel_open_url(static_cast<const char *>(link)); }
void email_click(GtkWidget *, gpointer address) { qel_open_email(static_cast<const char *>(address)); }

gboolean about_activate_link(GtkAboutDialog *, gchar *uri, gpointer) {
  // qel_open_email puts mailto: in front itself, so the prefix is cut off here to avoid having it
  // twice.
  if (g_str_has_prefix(uri, "mailto:")) qel_open_email(uri + std::strlen("mailto:"));
  else qel_open_url(uri);
  // TRUE tells GTK the link is handled, so its default handler does not open it again.
  return TRUE;
}

void about_click(GtkWidget *, gpointer window) { qelvox_gui_show_about(GTK_WIDGET(window)); }

}  // namespace

void qelvox_gui_show_about(GtkWidget *window) {
  GtkWidget *dialog = gtk_about_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  char *logo_path = nullptr;
  if (qel_registry_win_query(QEL_REGISTRY_WIN_LOGO, &logo_path)) {
    GError *error = nullptr;
    // Scales to 100 pixels wide; -1 leaves the height to the aspect ratio, so a 400 by 200 image
    // becomes 100 by 50.
    GdkPixbuf *logo = gdk_pixbuf_new_from_file_at_scale(logo_path, 100, -1, TRUE, &error);
    if (logo) {
      gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), logo);
      g_object_unref(logo);
    } else {
      std::fprintf(stderr, "Could not load logo in %s: %s\n", logo_path, error->message);
      g_error_free(error);
    }
    std::free(logo_path);
  }
  // Still null when no path was registered or the image could not be loaded.
  if (gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(dialog)) == nullptr)
    gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), nullptr);
  static const gchar *authors[] = {"The QEL-VOX developers", nullptr};
  static const gchar *artists[] = {"The QEL-VOX developers (logo and warning sign)", nullptr};
  GtkAboutDialog *about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, "QEL-VOX");
  gtk_about_dialog_set_version(about, "5.0");
  gtk_about_dialog_set_comments(about,
                                "A tool for the Monte Carlo simulation of ED-XRF spectrometers\n\n\nPlease read "
                                "carefully the License section and the links therein.");
  gtk_about_dialog_set_authors(about, authors);
  gtk_about_dialog_set_artists(about, artists);
  gtk_about_dialog_set_copyright(about, "Copyright \xc2\xa9 The QEL-VOX developers");
  gtk_about_dialog_set_license(about,
                               "QEL-VOX is free software: you can redistribute it and/or modify it under the terms "
                               "of the GNU General Public License as published by the Free Software Foundation, "
                               "either version 3 of the License, or (at your option) any later version.\n\nQEL-VOX "
                               "is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without "
                               "even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. "
                               "See the GNU General Public License for more details "
                               "(https://www.gnu.org/licenses/).\n\nPublications that use results of QEL-VOX are "
                               "asked to cite the program's documentation (https://qelvox.invalid/docs/).");
  gtk_about_dialog_set_wrap_license(about, TRUE);
  gtk_about_dialog_set_website(about, "https://qelvox.invalid/");
  gtk_about_dialog_set_website_label(about, "https://qelvox.invalid/");
  g_signal_connect(dialog, "activate-link", G_CALLBACK(about_activate_link), nullptr);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

namespace {

void preferences_click(GtkWidget *widget, gpointer data) {
  qelvox_gui_launch_preferences(widget, static_cast<qel_preferences_data *>(data));
}

// Declared early because build_menus connects it, while its definition needs offer_update further
// down.
void check_for_updates_on_click_cb(GtkWidget *, gpointer window);

void build_menus(GtkWidget *box, GtkWidget *window, GtkAccelGroup *accel) {
  GtkWidget *bar = gtk_menu_bar_new();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget *file = top_menu(bar, "File");
  stock_item(file, GTK_STOCK_NEW, accel, GDK_KEY_n, ctrl, G_CALLBACK(new_cb), window);
  stock_item(file, GTK_STOCK_OPEN, accel, GDK_KEY_o, ctrl, G_CALLBACK(load_from_file_cb), window);
  GtkWidget *recent = gtk_menu_item_new_with_label("Open Recent");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(recent), recent_files_menu(window));
  gtk_menu_shell_append(GTK_MENU_SHELL(file), recent);
  saveW = stock_item(file, GTK_STOCK_SAVE, accel, GDK_KEY_s, ctrl, G_CALLBACK(save_cb), window);
  save_asW = stock_item(file, GTK_STOCK_SAVE_AS, accel, GDK_KEY_s, ctrl_shift, G_CALLBACK(saveas_cb), window);
  GtkWidget *import = label_item(file, "Import", G_CALLBACK(import_cb), window);
  gtk_widget_add_accelerator(import, "activate", accel, GDK_KEY_i, ctrl, GTK_ACCEL_VISIBLE);
  stock_item(file, GTK_STOCK_QUIT, accel, GDK_KEY_q, ctrl, G_CALLBACK(quit_program_cb), window);

  GtkWidget *edit = top_menu(bar, "Edit");
  undoW = stock_item(edit, GTK_STOCK_UNDO, accel, GDK_KEY_z, ctrl, G_CALLBACK(undo_menu_click), nullptr);
  redoW = stock_item(edit, GTK_STOCK_REDO, accel, GDK_KEY_z, ctrl_shift, G_CALLBACK(redo_menu_click), nullptr);
  // Cut, Copy and Paste are routed by the layer tables' module.
  cutW = stock_item(edit, GTK_STOCK_CUT, accel, GDK_KEY_x, ctrl, nullptr, nullptr);
  copyW = stock_item(edit, GTK_STOCK_COPY, accel, GDK_KEY_c, ctrl, nullptr, nullptr);
  pasteW = stock_item(edit, GTK_STOCK_PASTE, accel, GDK_KEY_v, ctrl, nullptr, nullptr);
  separator(edit);
  stock_item(edit, GTK_STOCK_PREFERENCES, accel, 0, ctrl, G_CALLBACK(preferences_click), &preferences_data);

  GtkWidget *tools = top_menu(bar, "Tools");
  GtkWidget *convert = gtk_image_menu_item_new_from_stock(GTK_STOCK_CONVERT, nullptr);
  gtk_menu_item_set_label(GTK_MENU_ITEM(convert), "Convert QLVO file to");
  GtkWidget *convert_menu = gtk_menu_new();
  label_item(convert_menu, "QLVI", G_CALLBACK(qelvox_gui_qlvo2qlvi), window);
  label_item(convert_menu, "CSV", G_CALLBACK(qelvox_gui_qlvo2csv), window);
  label_item(convert_menu, "SVG", G_CALLBACK(qelvox_gui_qlvo2svg), window);
  label_item(convert_menu, "HTML", G_CALLBACK(qelvox_gui_qlvo2html), window);
  label_item(convert_menu, "SPE", G_CALLBACK(qelvox_gui_qlvo2spe), window);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(convert), convert_menu);
  add_item(tools, convert, nullptr, nullptr);
  GtkWidget *xrmc = gtk_image_menu_item_new_from_stock(GTK_STOCK_CONVERT, nullptr);
  gtk_menu_item_set_label(GTK_MENU_ITEM(xrmc), "Convert QLVI file to XRMC");
  add_item(tools, xrmc, G_CALLBACK(qelvox_gui_qlvi2xrmc), window);
  xray_sourcesW = stock_item(tools, "Radiation_warning_symbol", accel, 0, ctrl, G_CALLBACK(xray_sources_button_clicked_cb),
                             window);
  GtkWidget *batch = gtk_image_menu_item_new_from_stock(GTK_STOCK_DND_MULTIPLE, nullptr);
  gtk_menu_item_set_label(GTK_MENU_ITEM(batch), "Batch mode");
  add_item(tools, batch, G_CALLBACK(batchmode_button_clicked_cb), window);

  GtkWidget *help = top_menu(bar, "Help");
  label_item(help, "Visit QEL-VOX User guide", G_CALLBACK(url_click), const_cast<char *>(user_guide_url));
  label_item(help, "Visit QEL-VOX Github repository", G_CALLBACK(url_click), const_cast<char *>(repository_url));
  label_item(help, "Visit QEL-VOX Wiki", G_CALLBACK(url_click), const_cast<char *>(wiki_url));
  separator(help);
  // Static, because the signal handler keeps the bare character pointer for as long as the menu
  // lives. Spaces in the subject are written as %20, as a mailto link requires.
  static const std::string bug = std::string(maintainers_address) + "?subject=QEL-VOX%20bug%20report";
  static const std::string feature = std::string(maintainers_address) + "?subject=QEL-VOX%20feature%20request";
  label_item(help, "Report a Bug", G_CALLBACK(email_click), const_cast<char *>(bug.c_str()));
  label_item(help, "Request a feature", G_CALLBACK(email_click), const_cast<char *>(feature.c_str()));
  separator(help);
  // Stored so that both update checks can grey it out while one is running.
  updatesW = label_item(help, "Check for updates...", G_CALLBACK(check_for_updates_on_click_cb), window);
  separator(help);
  stock_item(help, GTK_STOCK_ABOUT, accel, 0, ctrl, G_CALLBACK(about_click), window);

  // Nothing can be saved, undone or pasted yet; other code turns these on as that changes.
  for (GtkWidget *widget : {undoW, redoW, saveW, save_asW, cutW, copyW, pasteW}) gtk_widget_set_sensitive(widget, FALSE);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 3);
}

GtkWidget *tool_button(GtkWidget *toolbar, const char *stock, const char *tooltip, GCallback handler, gpointer data) {
  GtkToolItem *item = gtk_tool_button_new_from_stock(stock);
  if (tooltip) gtk_tool_item_set_tooltip_text(item, tooltip);
  if (handler) g_signal_connect(item, "clicked", handler, data);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
  return GTK_WIDGET(item);
}

void build_toolbar(GtkWidget *box, GtkWidget *window) {
  GtkWidget *toolbar = gtk_toolbar_new();
  // Icons only: with labels the right-hand buttons would fall into the
  // overflow menu on a narrow screen.
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_ICONS);
  tool_button(toolbar, GTK_STOCK_NEW, "New QLVI file", G_CALLBACK(new_cb), window);
  GtkToolItem *open = gtk_menu_tool_button_new_from_stock(GTK_STOCK_OPEN);
  gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(open), recent_files_menu(window));
  gtk_tool_item_set_tooltip_text(open, "Open file");
  g_signal_connect(open, "clicked", G_CALLBACK(load_from_file_cb), window);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), open, -1);
  saveasT = tool_button(toolbar, GTK_STOCK_SAVE_AS, "Save QLVI file as", G_CALLBACK(saveas_cb), window);
  saveT = tool_button(toolbar, GTK_STOCK_SAVE, "Save QLVI file", G_CALLBACK(save_cb), window);
  undoT = tool_button(toolbar, GTK_STOCK_UNDO, nullptr, G_CALLBACK(undo_menu_click), nullptr);
  redoT = tool_button(toolbar, GTK_STOCK_REDO, nullptr, G_CALLBACK(redo_menu_click), nullptr);
  cutT = tool_button(toolbar, GTK_STOCK_CUT, nullptr, nullptr, nullptr);
  copyT = tool_button(toolbar, GTK_STOCK_COPY, nullptr, nullptr, nullptr);
  pasteT = tool_button(toolbar, GTK_STOCK_PASTE, nullptr, nullptr, nullptr);
  // An undrawn separator that expands takes up the free width and pushes the buttons after it to
  // the right edge.
  GtkToolItem *gap = gtk_separator_tool_item_new();
  gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(gap), FALSE);
  gtk_tool_item_set_expand(gap, TRUE);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gap, -1);
  GtkWidget *batch =
      tool_button(toolbar, GTK_STOCK_DND_MULTIPLE, "Batch mode", G_CALLBACK(batchmode_button_clicked_cb), window);
  // Not visible in the icon-only style, but it names the button's entry in the overflow menu.
  gtk_tool_button_set_label(GTK_TOOL_BUTTON(batch), "Batch mode");
  xray_sourcesT = tool_button(toolbar, "Radiation_warning_symbol", "X-ray sources",
                              G_CALLBACK(xray_sources_button_clicked_cb), window);
  GtkWidget *preferences = tool_button(toolbar, GTK_STOCK_PREFERENCES, "Preferences", nullptr, nullptr);
  g_signal_connect(preferences, "clicked", G_CALLBACK(preferences_click), &preferences_data);
  for (GtkWidget *widget : {undoT, redoT, saveT, saveasT, cutT, copyT, pasteT}) gtk_widget_set_sensitive(widget, FALSE);
  gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 3);
}

// GTK emits switch-page before the notebook has changed over, so the new page is taken from the
// argument and not asked of the notebook.
void notebook_page_changed_cb(GtkNotebook *, gpointer, guint page, gpointer window) {
  current_page = static_cast<gint>(page);
  const std::string &title = current_page == results_page ? qelvox_title_qlvo : qelvox_title_qlvi;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
}

// TRUE stops GTK from destroying the window. Closing it thus takes the same path as Quit, and the
// window stays when quit_program_cb returns early.
gboolean delete_event(GtkWidget *window, GdkEvent *, gpointer) {
  quit_program_cb(window, window);
  return TRUE;
}

GtkWidget *tab(const char *text) {
  GtkWidget *label = gtk_label_new(nullptr);
  gchar *markup = g_markup_printf_escaped("<span size=\"large\">%s</span>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  return label;
}

// Returns the page number, counted from 0 in order of appending, or -1 when GTK refuses the page.
gint append_page(GtkWidget *page, const char *title) {
  const gint number = gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, tab(title));
  gtk_container_child_set(GTK_CONTAINER(notebook), page, "tab-expand", TRUE, "tab-fill", FALSE, nullptr);
  return number;
}

// Expects a format with a single %s; the GLib buffer is copied and freed.
std::string formatted(const char *format, const char *value) {
  gchar *text = g_strdup_printf(format, value);
  std::string result(text);
  g_free(text);
  return result;
}

// The file named on the command line, by its ending.
void open_file_argument(const char *path, GtkWidget *window) {
  switch (qel_file_kind_by_name(path)) {
    case QelFileKind::input:
      update_qelvox_title_qlvo("No simulation data available", window);
      gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), input_page);
      // 0 means the file could not be used. The error is queued and not shown at once, since the
      // window is still being built.
      if (qelvox_gui_open_input_file(path, window) == 0) {
        update_qelvox_title_qlvi("New file", window);
        qelvox_gui_schedule_error(window, formatted("Could not read file %s: model is incomplete/invalid", path).c_str());
      }
      adjust_save_buttons();
      break;
    case QelFileKind::output:
      update_qelvox_title_qlvi("New file", window);
      update_qelvox_title_qlvo("No simulation data available", window);
      // The switch runs notebook_page_changed_cb, which sets current_page, so the title update
      // below reaches the window.
      gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
      if (plot_spectra_from_file(path) == 1) update_qelvox_title_qlvo(qel_base_name(path).c_str(), window);
      else qelvox_gui_schedule_error(window, formatted("Could not read file %s", path).c_str());
      break;
    case QelFileKind::archive: {
      update_qelvox_title_qlvi("New file", window);
      update_qelvox_title_qlvo("No simulation data available", window);
      // Handed to dialog_helper_qlva_cb, which frees both the struct and the copied file name.
      // Being an idle callback, it starts once the main loop runs.
      auto *data = g_new0(dialog_helper_qlva_data, 1);
      data->window = window;
      data->filename = g_strdup(path);
      g_idle_add(dialog_helper_qlva_cb, data);
      break;
    }
    case QelFileKind::other:
      update_qelvox_title_qlvi("New file", window);
      update_qelvox_title_qlvo("No simulation data available", window);
      qelvox_gui_schedule_error(
          window, formatted("Could not read file %s\nExtenstion must be either qlvi or qlvo.", path).c_str());
      break;
  }
}

// A newer release was found: its dialog, and quitting once the user chose
// Quit after a verified download.
void offer_update(GtkWidget *window, char *version, char *notes) {
  // The window stays drawn and usable during a check: the user may have
  // quit meanwhile.
  if (quit_requested) return;
  if (download_updates(window, version, notes)) quit_program_cb(window, window);
}

// The start-up update check, once, when the preference asks for it.
gboolean check_for_updates_on_init_cb(gpointer window_pointer) {
  GtkWidget *window = GTK_WIDGET(window_pointer);
  qelvox_prefs_val value;
  if (qelvox_gui_get_prefs(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, &value) == 0) {
    qelvox_gui_error_dialog(window,
                            "A serious error occurred while checking\nthe preferences file.\nThe program will abort.");
    quit_program_cb(window, window);
    // FALSE removes the idle source, as do the other returns here, so the check runs once.
    return FALSE;
  }
  if (!value.b) return FALSE;
  // The window handles events during the check, so the item is greyed out to prevent a second
  // check beside this one.
  gtk_widget_set_sensitive(updatesW, FALSE);
  char *version = nullptr, *notes = nullptr;
  // At start-up a failed check or no new version is passed over without a dialog, unlike after a
  // click.
  if (check_for_updates(&version, &notes) == QELVOX_UPDATES_AVAILABLE) offer_update(window, version, notes);
  // Both are still null after an error, which g_free accepts.
  g_free(version);
  g_free(notes);
  gtk_widget_set_sensitive(updatesW, TRUE);
  return FALSE;
}

void check_for_updates_on_click_cb(GtkWidget *, gpointer window_pointer) {
  GtkWidget *window = GTK_WIDGET(window_pointer);
  gtk_widget_set_sensitive(updatesW, FALSE);
  char *version = nullptr, *notes = nullptr;
  const int result = check_for_updates(&version, &notes);
  if (result == QELVOX_UPDATES_ERROR) {
    qelvox_gui_error_dialog(
        window, "An error occurred while checking for updates.\nCheck your internet connection\nor try again later.");
  } else if (result == QELVOX_UPDATES_NONE) {
    GtkWidget *dialog = gtk_message_dialog_new(
        GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s", "No updates are available at this time.\nPlease check again later.");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  } else {
    offer_update(window, version, notes);
  }
  g_free(version);
  g_free(notes);
  gtk_widget_set_sensitive(updatesW, TRUE);
}

// Runs on the reader thread and makes no GTK calls. Success is the archive, failure a null
// pointer, which g_thread_join passes back.
gpointer read_qlva_thread(gpointer data) {
  auto *helper = static_cast<dialog_helper_qlva_data *>(data);
  qel_archive *archive = nullptr;
  const int read = qel_read_archive_xml(helper->filename, &archive);
  return read ? archive : nullptr;
}

}  // namespace

// The pointer is valid only until the next title update, since it points into the stored string.
const char *qelvox_gui_title_qlvi() { return qelvox_title_qlvi.c_str(); }
const char *qelvox_gui_title_qlvo() { return qelvox_title_qlvo.c_str(); }
GtkWidget *qelvox_gui_main_window() { return main_window; }
bool qelvox_gui_quit_requested() { return quit_requested; }

// Stores the title in any case, but touches the window only when an input-side page is shown;
// otherwise notebook_page_changed_cb brings it up later. With title sample.qlvi the result is
// QEL-VOX: sample.qlvi.
void update_qelvox_title_qlvi(const char *title, GtkWidget *window) {
  qelvox_title_qlvi = std::string("QEL-VOX: ") + title;
  if (shows_input_side(current_page)) gtk_window_set_title(GTK_WINDOW(window), qelvox_title_qlvi.c_str());
}

void update_qelvox_title_qlvo(const char *title, GtkWidget *window) {
  qelvox_title_qlvo = std::string("QEL-VOX: ") + title;
  if (current_page == results_page) gtk_window_set_title(GTK_WINDOW(window), qelvox_title_qlvo.c_str());
}

// Blocks in a nested main loop until the dialog is closed. parent may be null. The text goes in
// through %s, so a percent sign in a file name is not read as a format.
void qelvox_gui_error_dialog(GtkWidget *parent, const char *text) {
  GtkWidget *dialog = gtk_message_dialog_new(
      parent ? GTK_WINDOW(parent) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_CLOSE, "%s", text);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Idle callback that takes over the dialog and destroys it; FALSE keeps it from running again.
gboolean dialog_helper_cb(gpointer dialog) {
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  return FALSE;
}

// Builds the dialog at once, which copies text, so the caller may pass a temporary string. Only
// running it is put off until the main loop is idle.
void qelvox_gui_schedule_error(GtkWidget *window, const char *text) {
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text);
  g_idle_add(dialog_helper_cb, dialog);
}

// Failure is reported on the main window, or in a dialog without a parent when that does not exist
// yet. gtk_show_uri fills error when it returns FALSE, so the message can be read below.
void qel_open_url(const char *link) {
  GError *error = nullptr;
  if (gtk_show_uri(gdk_screen_get_default(), link, GDK_CURRENT_TIME, &error)) return;
  const std::string text = formatted("Could not open %s", link) + ": " + error->message;
  g_error_free(error);
  qelvox_gui_error_dialog(main_window, text.c_str());
}

void qel_open_email(const char *address) {
  gchar *link = g_strdup_printf("mailto:%s", address);
  qel_open_url(link);
  g_free(link);
}

// Reads an archive behind a small modal splash window, then passes it to the plot window or
// reports the failure. Owns data and frees it at the end, so the pointer must not be used after
// scheduling.
gboolean dialog_helper_qlva_cb(gpointer data_pointer) {
  auto *data = static_cast<dialog_helper_qlva_data *>(data_pointer);
  GtkWidget *splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(splash), FALSE);
  gtk_window_set_modal(GTK_WINDOW(splash), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(splash), GTK_WINDOW(data->window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(splash), TRUE);
  gtk_window_set_position(GTK_WINDOW(splash), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(splash), 200, 50);
  gtk_container_set_border_width(GTK_CONTAINER(splash), 5);
  // gtk_true answers the close request with TRUE, so the user cannot close the splash while it is
  // in use.
  g_signal_connect(splash, "delete-event", G_CALLBACK(gtk_true), nullptr);
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  GtkWidget *title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), "<b>Reading QLVA file</b>");
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("This may take a while..."), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(splash), box);
  gtk_widget_show_all(splash);
  GdkCursor *watch = gdk_cursor_new(GDK_WATCH);
  // The splash has a GDK window only once it is shown, so this has to follow gtk_widget_show_all.
  gdk_window_set_cursor(gtk_widget_get_window(splash), watch);
  gdk_cursor_unref(watch);
  while (gtk_events_pending()) gtk_main_iteration();

  GThread *reader = g_thread_new("read_qlva_thread", read_qlva_thread, data);
  // Blocks this thread until the reader is done, with no events handled meanwhile; that is why the
  // splash was drawn by the loop above. It also keeps data alive while the reader uses it.
  auto *archive = static_cast<qel_archive *>(g_thread_join(reader));

  gdk_window_set_cursor(gtk_widget_get_window(splash), nullptr);
  gtk_widget_destroy(splash);
  if (archive != nullptr) {
    // The plot window owns the archive from here on and frees it once.
    launch_archive_plot(archive, data->window);
  } else {
    qelvox_gui_error_dialog(data->window, formatted("Could not read file %s", data->filename).c_str());
  }
  g_free(data->filename);
  g_free(data);
  return FALSE;
}

// Ends the program unless process_pre_file_operation returns 0, in which case nothing more is done
// here. The order matters: the running job is stopped only after that answer.
void quit_program_cb(GtkWidget *, gpointer window) {
  if (process_pre_file_operation(GTK_WIDGET(window)) == 0) return;
  kill_current_job();
  std::printf("quitting\n");
  quit_requested = true;
  // gtk_main_quit needs a running main loop. When none runs, quit_requested alone carries the
  // request.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Returns -1 to go on, or the exit code to end with: 0 after printing the version, 1 when the
// arguments or the XML catalog cannot be handled. *file_argument is null or a copy that the caller
// frees with g_free.
int qelvox_gui_start(int argc, char **argv, char **file_argument) {
  *file_argument = nullptr;
  qel_init_hdf5();
  gboolean version = FALSE;
  GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "display version information", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext *context = g_option_context_new("QLVI/QLVO/QLVA file");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_option_context_set_summary(context,
                               "qelvox-gui: a graphical user interface for generating and running QLVI files and "
                               "visualizing QLVO files\n");
  qel_command_line::Arguments arguments = qel_command_line::parse(context, argc, argv);
  g_option_context_free(context);
  if (!arguments) return 1;
  // Answered before gtk_init, so --version needs no display.
  if (version) {
    qel_command_line::print_version();
    return 0;
  }
  // Numbers are read and written with a point in every user locale.
  std::setlocale(LC_ALL, "C.UTF-8");
  // Has to come before gtk_init, which would otherwise set the user's locale over the one chosen
  // above.
  gtk_disable_setlocale();
  // Without buffering, messages appear at once even when stdout is a pipe or file.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (qel_xmlLoadCatalog() == 0) return 1;
  // The list includes the program name, so one file gives length 2, as in qelvox-gui sample.qlvi.
  // With two or more files none is opened.
  if (g_strv_length(arguments.get()) == 2) *file_argument = g_strdup(arguments.get()[1]);
  qelvox_gui_history();
  gtk_init(nullptr, nullptr);
  g_set_application_name("QEL-VOX");
  if (!gdk_color_parse("Chartreuse", &chartreuse_green)) {
    std::fprintf(stderr, "Chartreuse green not found, continuing with standard green instead\n");
    chartreuse_green = GdkColor{0, 0, 65535, 0};
  }
  // Needs GTK started, and has to be done before the menus ask for the icons by name.
  register_stock_items();
  return -1;
}

// Has to be called after qelvox_gui_start returned -1. The steps build on each other: menus and
// toolbar set the global widgets, then the pages are appended, and only then are a file opened and
// the controls collected.
GtkWidget *qelvox_gui_build_main_window(const char *file_argument) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  main_window = window;
  preferences_data.window = window;
  GtkAccelGroup *accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  GdkScreen *screen = gdk_screen_get_default();
  const WindowSize size = main_window_default_size(gdk_screen_get_width(screen), gdk_screen_get_height(screen));
  gtk_window_set_default_size(GTK_WINDOW(window), size.width_px, size.height_px);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  build_menus(box, window, accel);
  build_toolbar(box, window);
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event), nullptr);

  notebook = gtk_notebook_new();
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook), GTK_POS_TOP);
  g_object_set(notebook, "homogeneous", TRUE, nullptr);
  page_changed_handler = g_signal_connect(notebook, "switch-page", G_CALLBACK(notebook_page_changed_cb), window);
  // Appending the first page already emits switch-page. With results_page still 0, page 0 would be
  // taken for the results page and get its title.
  g_signal_handler_block(notebook, page_changed_handler);
  gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 3);

  input_page = append_page(qelvox_gui_build_input_page(window, qelvox_gui_history().current_input()),
                           "Input parameters");
  // Set by hand, as the blocked handler cannot do it.
  current_page = input_page;
  // Connected after the page is built, so text filled in while building does not count as an edit
  // by the user.
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(qelvox_gui_comments_view())), "changed",
                   G_CALLBACK(comments_changed), nullptr);
  qelvox_gui_init_layer_editing(window, qelvox_gui_input_page_box());
  control_page = append_page(init_simulation_controls(window), "Simulation controls");
  results_page = append_page(init_results(window), "Results");

  gtk_widget_show_all(window);
  g_signal_handler_unblock(notebook, page_changed_handler);
  qelvox_gui_set_undo_labels("Undo", FALSE, "Redo", FALSE);

  if (file_argument != nullptr) {
    open_file_argument(file_argument, window);
  } else {
    update_qelvox_title_qlvi("New file", window);
    update_qelvox_title_qlvo("No simulation data available", window);
  }
  // Waits for the main loop, so the window can appear before the check.
  g_idle_add(check_for_updates_on_init_cb, window);
  gtk_widget_grab_focus(qelvox_gui_input_page_box());
  qelvox_notifications_init();
  get_control_widgets(qelvox_gui_input_page_box());
  // These two lie outside the input page, so they are added singly; a field error locks them along
  // with it.
  get_control_widgets(xray_sourcesT);
  get_control_widgets(xray_sourcesW);
  return window;
}
