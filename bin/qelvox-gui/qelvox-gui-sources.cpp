/*
 * Runs the modal "X-ray sources" window, where the user computes an excitation spectrum from X-ray
 * tube settings or from a radionuclide. Opening it loads the last used settings, builds one
 * notebook page per source and computes both spectra at once. A generate record ties the callbacks
 * together: it holds the widgets, the current spectrum of each page and the data behind each plot.
 * Update reads the fields, computes a new spectrum and draws it through show_plot. OK stores the
 * settings and hands the shown spectrum to the undo history, while Cancel stores the settings
 * alone. The record lives until the window's destroy signal, which frees whatever spectra were not
 * handed over.
 */
#include "qelvox-gui-sources.h"

#include <gtkextra/gtkextra.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/change_kind.h"
#include "model/tickstep.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-history.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-results.h"
#include "qelvox-gui.h"

namespace {

using qelvox_gui::SpectrumPlot;

// The record of the window now open, null while there is none. Set when the window is opened and
// cleared in window_destroyed_cb, so it does not outlast the record it points to.
generate *open_record = nullptr;

// The two indices must match the order in which xray_sources_button_clicked_cb appends the pages.
// The page index is also what gets stored as the last used source.
constexpr int tube_page_index = 0;
constexpr int nuclide_page_index = 1;
// Shown by OK and Export when the page's spectrum pointer is null, which is the case until a first
// computation has succeeded.
constexpr const char *no_spectrum_text =
    "This page holds no spectrum: correct its settings and press \"Update spectrum\" first.";

// Writes a decimal point whatever the locale, so that leading_number can read the text back. "%g"
// keeps six significant digits: 1234567 becomes "1.23457e+06", and a value that goes through an
// entry is rounded accordingly.
std::string format_g(double value) {
  gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(buffer, sizeof buffer, "%g", value);
}

// Copies the text, because the pointer GTK returns belongs to the entry and does not survive a
// later edit.
std::string text_of(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// The number a text starts with, 0 when it starts with none.
double leading_number(GtkWidget *entry) { return g_ascii_strtod(gtk_entry_get_text(GTK_ENTRY(entry)), nullptr); }

void error_dialog(GtkWidget *parent, const std::string &text) { qelvox_gui_error_dialog(parent, text.c_str()); }

// The text is escaped before it goes into the markup, so characters such as & or < are displayed
// instead of being parsed as tags.
GtkWidget *large_label(const char *text) {
  GtkWidget *label = gtk_label_new(nullptr);
  gchar *markup = g_markup_printf_escaped("<span size=\"large\">%s</span>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  return label;
}

// The page size, the adjustment's last argument, is 0 because a larger one would keep the button
// from reaching its upper limit. With GTK_UPDATE_IF_VALID, text that is no number or lies out of
// range is dropped in favour of the last good value: 150 typed into a field limited to 5 to 100
// does not become 100.
GtkWidget *spin_button(double value, double lower, double upper, double step, double page, int digits) {
  GtkObject *adjustment = gtk_adjustment_new(value, lower, upper, step, page, 0);
  GtkWidget *spin = gtk_spin_button_new(GTK_ADJUSTMENT(adjustment), 1, digits);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), FALSE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
  return spin;
}

// Commits text that was typed but not yet confirmed with Enter or a focus change. Without the
// update the previous value would be returned.
double spin_value(GtkWidget *spin) {
  gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
  return gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin));
}

bool active(GtkWidget *toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

GtkWidget *entry_with(const std::string &text) {
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 10);
  return entry;
}

// Combo entries start at hydrogen, so index 0 is Z = 1. Choosing an element overwrites the density
// entry, including a density the user typed by hand.
void material_changed_cb(GtkComboBox *combo, GtkWidget *density_entry) {
  const int Z = gtk_combo_box_get_active(combo) + 1;
  gtk_entry_set_text(GTK_ENTRY(density_entry), format_g(pht::ElementDensity(Z)).c_str());
}

// Offers the elements 1 to 94, with entry z - 1 holding element z. The density entry must already
// exist, since selecting the initial element writes into it.
GtkWidget *element_combo(int Z, GtkWidget *density_entry, double density) {
  GtkWidget *combo = gtk_combo_box_new_text();
  for (int z = 1; z <= 94; z++) {
    // The symbol comes from the library's allocator and goes back through phtFree. The combo keeps
    // its own copy of the text.
    char *symbol = pht::AtomicNumberToSymbol(z);
    gtk_combo_box_append_text(GTK_COMBO_BOX(combo), symbol != nullptr ? symbol : "?");
    pht::phtFree(symbol);
  }
  g_signal_connect(combo, "changed", G_CALLBACK(material_changed_cb), density_entry);
  // The handler is already connected, so this selection fires material_changed_cb and fills in the
  // element's own density. The stored density therefore has to be written afterwards; in the
  // reverse order it would be lost.
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), Z - 1);
  // The stored density, not the element's, is what was last used.
  gtk_entry_set_text(GTK_ENTRY(density_entry), format_g(density).c_str());
  return combo;
}

GtkWidget *new_canvas() {
  GtkWidget *canvas = gtk_plot_canvas_new(842, 595, 0.9);
  // With selection switched off, a mouse click on the canvas cannot pick up the plot or its parts.
  gtk_plot_canvas_unset_flags(GTK_PLOT_CANVAS(canvas),
                              static_cast<GtkPlotCanvasFlags>(GTK_PLOT_CANVAS_CAN_SELECT | GTK_PLOT_CANVAS_CAN_SELECT_ITEM));
  gtk_plot_canvas_set_background(GTK_PLOT_CANVAS(canvas), &white_plot);
  return canvas;
}

// Takes the first child off until the list is empty. The list is read afresh in each round because
// removing a child changes it, which would invalidate a saved iterator.
void remove_plot(GtkWidget *canvas) {
  GtkPlotCanvas *c = GTK_PLOT_CANVAS(canvas);
  while (c->childs != nullptr) gtk_plot_canvas_remove_child(c, GTK_PLOT_CANVAS_CHILD(c->childs->data));
}

// Draws the canvas, queues its exposure and then paints the plot itself. Called after a plot was
// built and after its scale changed; plot may be null.
void repaint(GtkWidget *canvas, GtkWidget *plot) {
  gtk_plot_canvas_paint(GTK_PLOT_CANVAS(canvas));
  gtk_widget_queue_draw(canvas);
  gtk_plot_canvas_refresh(GTK_PLOT_CANVAS(canvas));
  if (plot != nullptr) gtk_plot_paint(GTK_PLOT(plot));
}

// A page's plot fields, whichever page it is.
struct PagePlot {
  // The members are references into the generate record, so an assignment through a PagePlot
  // changes the record even when the struct is passed by value. It must not be kept beyond the
  // life of the record.
  GtkWidget *&canvas;
  GtkWidget *&plot_window;
  GtkWidget *&linear;
  double &xmin, &xmax, &ymax, &ymin_lin, &ymin_log10;
  SpectrumPlot *&values;
};

// The initialisers follow the member order of PagePlot. The five doubles are all of one type, so a
// swapped pair, say ymin_lin and ymin_log10, would compile and show up only as a wrong axis range.
PagePlot tube_fields(generate *gen) {
  return {gen->canvas_tube,    gen->plot_window_tube,   gen->linear_tubeW,       gen->plot_xmin_tube,
          gen->plot_xmax_tube, gen->plot_ymax_tube,     gen->plot_ymin_lin_tube, gen->plot_ymin_log10_tube,
          gen->plot_tube};
}

// The same mapping for the radionuclide page, in the same order as in tube_fields.
PagePlot nuclide_fields(generate *gen) {
  return {gen->canvas_nuclide,    gen->plot_window_nuclide,   gen->linear_nuclideW,       gen->plot_xmin_nuclide,
          gen->plot_xmax_nuclide, gen->plot_ymax_nuclide,     gen->plot_ymin_lin_nuclide, gen->plot_ymin_log10_nuclide,
          gen->plot_nuclide};
}

// The page's plot drawn anew from values (taken over).
void show_plot(PagePlot page, SpectrumPlot *values) {
  // The old plot leaves the canvas before its values are deleted, so that no plot on show refers
  // to arrays already released.
  remove_plot(page.canvas);
  delete page.values;
  page.values = values;
  // The limits are copied into the record because linear_log10_toggled_cb needs them later to
  // rescale the plot without recomputing the spectrum.
  page.xmin = 0.0;
  page.xmax = values->xmax;
  page.ymax = values->ymax;
  page.ymin_lin = values->ymin_lin;
  page.ymin_log10 = values->ymin_log10;

  GtkWidget *plot_widget = gtk_plot_new_with_size(nullptr, 0.65, 0.45);
  GtkPlot *plot = GTK_PLOT(plot_widget);
  page.plot_window = plot_widget;
  gtk_plot_set_background(plot, &white_plot);
  gtk_plot_hide_legends(plot);
  gtk_plot_clip_data(plot, TRUE);
  // A new plot starts in the scaling the page's radio buttons show at this moment, so an update
  // does not reset the user's choice.
  const bool linear = active(page.linear);
  gtk_plot_set_ticks(plot, GTK_PLOT_AXIS_X, get_tickstep(0.0, page.xmax), 5);
  if (linear) {
    gtk_plot_set_ticks(plot, GTK_PLOT_AXIS_Y, get_tickstep(0.0, page.ymax), 5);
    gtk_plot_set_yscale(plot, GTK_PLOT_SCALE_LINEAR);
  } else {
    gtk_plot_set_ticks(plot, GTK_PLOT_AXIS_Y, 0.1, 1);
    gtk_plot_set_yscale(plot, GTK_PLOT_SCALE_LOG10);
  }
  // There are two lower limits because a logarithmic axis cannot start at zero, whereas a linear
  // one may.
  const double ymin = linear ? page.ymin_lin : page.ymin_log10;
  gtk_plot_set_range(plot, 0.0, page.xmax, ymin, page.ymax);

  for (GtkPlotAxisPos pos : {GTK_PLOT_AXIS_TOP, GTK_PLOT_AXIS_RIGHT})
    gtk_plot_axis_hide_title(gtk_plot_get_axis(plot, pos));
  GtkPlotAxis *left = gtk_plot_get_axis(plot, GTK_PLOT_AXIS_LEFT);
  GtkPlotAxis *right = gtk_plot_get_axis(plot, GTK_PLOT_AXIS_RIGHT);
  GtkPlotAxis *bottom = gtk_plot_get_axis(plot, GTK_PLOT_AXIS_BOTTOM);
  GtkPlotAxis *top = gtk_plot_get_axis(plot, GTK_PLOT_AXIS_TOP);
  gtk_plot_axis_set_title(left, "Intensity (photons/s)");
  gtk_plot_axis_title_set_attributes(left, "Helvetica", 25, 90, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  gtk_plot_axis_set_title(bottom, "Energy (keV)");
  gtk_plot_axis_title_set_attributes(bottom, "Helvetica", 25, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  for (GtkPlotAxis *axis : {bottom, top}) {
    gtk_plot_axis_set_labels_style(axis, GTK_PLOT_LABEL_FLOAT, 0);
    gtk_plot_axis_set_labels_attributes(axis, "Helvetica", 20, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  }
  gtk_plot_axis_show_labels(top, GTK_PLOT_LABEL_NONE);
  // Decides how the intensity axis is labelled. A ymax of 12000, or a ymin of 1, gives exponents
  // with one decimal in size 14; a ymax of 500 with a ymin of 20 gives whole numbers in size 20.
  // The smaller font makes room for the longer labels.
  const bool exponential = page.ymax >= 10000 || ymin < 10;
  const GtkPlotLabelStyle style = exponential ? GTK_PLOT_LABEL_EXP : GTK_PLOT_LABEL_FLOAT;
  const int size = exponential ? 14 : 20;
  gtk_plot_axis_set_labels_style(left, style, exponential ? 1 : 0);
  gtk_plot_axis_set_labels_style(right, style, exponential ? 1 : 0);
  gtk_plot_axis_set_labels_attributes(left, "Helvetica", size, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_RIGHT);
  gtk_plot_axis_set_labels_attributes(right, "Helvetica", size, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_LEFT);
  // Grid lines are drawn at the major ticks in both directions and left out at the minor ones.
  gtk_plot_grids_set_visible(plot, TRUE, FALSE, TRUE, FALSE);

  GtkPlotCanvasChild *child = gtk_plot_canvas_plot_new(plot);
  // The corners are fractions of the canvas: the plot spans 0.15 to 0.90 of the width and 0.05 to
  // 0.85 of the height. The wider margins at the left and the bottom hold the axis titles and
  // labels.
  gtk_plot_canvas_put_child(GTK_PLOT_CANVAS(page.canvas), child, 0.15, 0.05, 0.90, 0.85);
  gtk_widget_show(plot_widget);

  GtkPlotData *data = GTK_PLOT_DATA(gtk_plot_data_new());
  gtk_plot_add_data(plot, data);
  // x and y must have the same length, since the point count is taken from x alone. The arrays
  // belong to values, which the record keeps for as long as this plot is on the canvas.
  gtk_plot_data_set_numpoints(data, static_cast<gint>(values->x.size()));
  gtk_plot_data_set_x(data, values->x.data());
  gtk_plot_data_set_y(data, values->y.data());
  gtk_plot_data_set_line_attributes(data, GTK_PLOT_LINE_SOLID, GDK_CAP_ROUND, GDK_JOIN_ROUND, 1, &blue_plot);
  gtk_plot_data_set_symbol(data, GTK_PLOT_SYMBOL_NONE, GTK_PLOT_SYMBOL_EMPTY, 0, 0, &blue_plot, &blue_plot);
  gtk_widget_show(GTK_WIDGET(data));
  repaint(page.canvas, plot_widget);
}

// The page in front decides what the shared buttons act on. Both pages use the same handlers,
// which ask here at the moment of the click.
bool tube_page_shown(generate *gen) { return gtk_notebook_get_current_page(GTK_NOTEBOOK(gen->notebook)) == tube_page_index; }

// May be null, so callers must check. The record still owns the spectrum; a caller that gives it
// away has to clear the matching field.
qel_excitation *shown_spectrum(generate *gen) {
  return tube_page_shown(gen) ? gen->excitation_tube : gen->excitation_nuclide;
}

// Kinds 12 and 13 stored from the pages; false when a store failed.
bool store_ebel(generate *gen) {
  // Fields that do not pass the checks are not treated as a failed store: the old preferences stay
  // as they are and the result is true, so OK can go on.
  qel_ebel_parameters *parameters = get_ebel_parameters(gen);
  if (parameters == nullptr) return true;
  qelvox_prefs_val value;
  value.xep = parameters;
  const bool stored = qelvox_gui_set_prefs(QELVOX_GUI_EBEL_LAST_USED, value) == 1;
  // Released with its own function and not with g_free, because the parameters own the string with
  // the efficiency file's name.
  qelvox_gui_free_ebel_parameters(parameters);
  if (!stored) error_dialog(gen->window, "Error setting preferences for last used Ebel configuration\nFatal error.");
  return stored;
}

// Unlike store_ebel this returns nothing: a failed store is reported, but it does not keep OK or
// Cancel from going on. Parameters that get_nuclide_parameters rejects are skipped, leaving the
// old preferences.
void store_nuclide(generate *gen) {
  qel_nuclide_parameters *parameters = get_nuclide_parameters(gen);
  if (parameters == nullptr) return;
  qelvox_prefs_val value;
  value.xnp = parameters;
  const bool stored = qelvox_gui_set_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, value) == 1;
  g_free(parameters);
  if (!stored) error_dialog(gen->window, "Error setting preferences for last used Nuclide configuration\nFatal error.");
}

// Must run while the notebook still exists, hence before the window is destroyed.
void store_page(generate *gen) {
  qelvox_prefs_val value;
  value.i = gtk_notebook_get_current_page(GTK_NOTEBOOK(gen->notebook));
  if (qelvox_gui_set_prefs(QELVOX_GUI_SOURCES_LAST_USED, value) != 1)
    error_dialog(gen->window, "Error setting preferences for last used Sources\nFatal error.");
}

// The place where the record ends, whichever way the window was closed. A spectrum handed to the
// history has had its field set to null by then and is skipped. The plots were made with new and
// the record with g_new0, so the plots need an explicit delete before g_free, which runs no
// destructors.
void window_destroyed_cb(GtkWidget *, generate *gen) {
  if (gen->excitation_tube != nullptr) qel_free_excitation(gen->excitation_tube);
  if (gen->excitation_nuclide != nullptr) qel_free_excitation(gen->excitation_nuclide);
  delete gen->plot_tube;
  delete gen->plot_nuclide;
  if (open_record == gen) open_record = nullptr;
  g_free(gen);
}

// The settings are read from the widgets, so storing comes before the destroy. After
// gtk_widget_destroy the record is freed and gen must not be used again.
void close_window(generate *gen) {
  store_ebel(gen);
  store_nuclide(gen);
  store_page(gen);
  gtk_widget_destroy(gen->window);
}

void cancel_button_clicked_cb(GtkButton *, generate *gen) { close_window(gen); }

// Closing the window from its title bar counts as Cancel: the settings are stored, but no spectrum
// goes to the history.
gboolean ebel_delete_event_cb(GtkWidget *, GdkEvent *, generate *gen) {
  close_window(gen);
  return FALSE;
}

// Works from the geometry of the current input in the history. The result replaces the text of the
// solid angle entry, and the spectrum changes only with the next update.
void slits_button_clicked_cb(GtkButton *, GtkWidget *solid_angle_entry) {
  const qel_geometry *geometry = qelvox_gui_history().current_input()->geometry;
  const double omega =
      qelvox_gui::slit_solid_angle(geometry->slit_size_x, geometry->slit_size_y, geometry->d_source_slit);
  gtk_entry_set_text(GTK_ENTRY(solid_angle_entry), format_g(omega).c_str());
}

// anode_entries is the transmission_data array inside the record, holding the density entry and
// the thickness entry. It has to live as long as the button does, so a local array in tube_page
// would not do.
void transmission_clicked_cb(GtkToggleButton *button, GtkWidget **anode_entries) {
  const gboolean on = gtk_toggle_button_get_active(button);
  gtk_widget_set_sensitive(anode_entries[0], on);
  gtk_widget_set_sensitive(anode_entries[1], on);
}

void transmissioneff_clicked_cb(GtkToggleButton *button, GtkWidget *chooser) {
  gtk_widget_set_sensitive(chooser, gtk_toggle_button_get_active(button));
}

// Whether any line of lines lies within 1e-9 keV of one of the input's
// discrete lines (which are sorted).
bool shares_an_energy(const qel_excitation &lines, const qel_excitation &input) {
  // The whole list is searched for each line, with input as the sorted side; lines itself may be
  // in any order. An input without discrete lines skips bsearch, and the result is then false.
  for (int i = 0; i < lines.n_discrete; i++) {
    if (input.n_discrete > 0 && std::bsearch(&lines.discrete[i], input.discrete, input.n_discrete,
                                             sizeof(qel_energy_discrete), qel_cmp_struct_qel_energy_discrete))
      return true;
  }
  return false;
}

// none stands for a dialog dismissed without pressing either button, which leaves both the window
// and the history unchanged.
enum class NuclideChoice { add, replace, none };

// The dialog's response codes do not match their usual meaning: GTK_RESPONSE_CANCEL is the Replace
// button, and GTK_RESPONSE_OK is Add. Escape or closing the dialog yields another code and ends up
// as none.
NuclideChoice ask_add_or_replace(generate *gen) {
  GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(gen->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s",
                                             "Add spectrum from file to current spectrum or replace it completely?");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), GTK_STOCK_ADD, GTK_RESPONSE_OK, GTK_STOCK_REFRESH, GTK_RESPONSE_CANCEL,
                         nullptr);
  GtkWidget *replace = my_gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // The stock button supplies the icon, and only its text is exchanged.
  if (replace != nullptr) update_button_text(replace, "Replace");
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_OK) return NuclideChoice::add;
  if (response == GTK_RESPONSE_CANCEL) return NuclideChoice::replace;
  return NuclideChoice::none;
}

// Several exits leave the window open: a failed store of the tube settings, no spectrum, a
// dismissed question, or energies already in the input. The settings stored up to that point
// remain stored.
void ok_button_clicked_cb(GtkButton *, generate *gen) {
  if (!store_ebel(gen)) return;
  store_nuclide(gen);
  qel_excitation *spectrum = shown_spectrum(gen);
  // Without a spectrum there is nothing the history could take over.
  if (spectrum == nullptr) {
    error_dialog(gen->window, no_spectrum_text);
    return;
  }
  if (tube_page_shown(gen)) {
    // After this call the spectrum belongs to the history. Clearing the field keeps
    // window_destroyed_cb from freeing it a second time; the radionuclide branch does the same for
    // both of its choices.
    update_undo_buffer(EBEL_SPECTRUM_REPLACE, spectrum);
    gen->excitation_tube = nullptr;
  } else {
    const NuclideChoice choice = ask_add_or_replace(gen);
    if (choice == NuclideChoice::none) return;
    if (choice == NuclideChoice::add) {
      // Checked before the undo buffer is touched, so a refused addition leaves no step in the
      // history. Replace needs no such check because the existing lines are dropped.
      if (shares_an_energy(*spectrum, *qelvox_gui_history().current_input()->excitation)) {
        error_dialog(gen->window,
                     "Could not add new energy lines: one or more of the new energies exist already in the list of "
                     "lines.");
        return;
      }
      update_undo_buffer(NUCLIDE_SPECTRUM_ADD, spectrum);
    } else {
      update_undo_buffer(NUCLIDE_SPECTRUM_REPLACE, spectrum);
    }
    gen->excitation_nuclide = nullptr;
  }
  // The excitation lists are refilled from the new snapshot.
  qelvox_gui_show_excitation(qelvox_gui_history().current_input()->excitation);
  // The page index is read from the notebook, so it is stored before the destroy below, which also
  // frees gen.
  store_page(gen);
  adjust_save_buttons();
  gtk_widget_destroy(gen->window);
}

// Writes the spectrum that was last computed, not one for the present field values: edits made
// since the last update have no effect on the file.
void export_button_clicked_cb(GtkButton *, generate *gen) {
  qel_excitation *spectrum = shown_spectrum(gen);
  if (spectrum == nullptr) {
    error_dialog(gen->window, no_spectrum_text);
    return;
  }
  const bool tube = tube_page_shown(gen);
  GtkWidget *chooser = gtk_file_chooser_dialog_new("Export spectrum as ASCII file", GTK_WINDOW(gen->window),
                                                   GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL,
                                                   GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), tube ? "tube-spectrum.txt" : "nuclide-spectrum.txt");
  // The explanation is for the tube page alone, whose spectrum has continuous intervals besides
  // its discrete lines.
  if (tube) {
    GtkWidget *label = gtk_label_new(
        "First the continuous intervals will be printed, marked by their start energy and intensity. This will be "
        "followed by a list of discrete lines, each defined by their energy and intensity.");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), label);
  }
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar *filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // The chooser is closed before writing, so that an error message is not stacked on top of it.
    // The pointer is set to null to keep the final check from destroying it again; the name was
    // fetched beforehand and is freed here.
    gtk_widget_destroy(chooser);
    chooser = nullptr;
    if (filename != nullptr && !qelvox_gui::write_spectrum_text(filename, *spectrum)) {
      gchar *text = g_strdup_printf("Could not write to %s.", filename);
      error_dialog(gen->window, text);
      g_free(text);
    }
    g_free(filename);
  }
  if (chooser != nullptr) gtk_widget_destroy(chooser);
}

// Needs no check for a spectrum, since it works on the canvas, which exists from the time its page
// is built.
void image_button_clicked_cb(GtkButton *, generate *gen) {
  export_canvas_image(tube_page_shown(gen) ? gen->canvas_tube : gen->canvas_nuclide, "Save spectrum as image");
}

// Returning TRUE tells GTK that the link has been dealt with, so its own handler does not open it
// as well.
gboolean activate_link_cb(GtkLabel *, gchar *uri, gpointer) {
  qel_open_url(uri);
  return TRUE;
}

// This is Pango markup, in which a bare < would be invalid inside the link attribute. The angle
// brackets of the address are therefore written as %3C and %3E.
constexpr const char *tube_about =
    "The X-ray tube spectra are calculated with the model of H. Ebel, published in "
    "<a href=\"https://onlinelibrary.wiley.com/doi/10.1002/(SICI)1097-4539(199907/08)28:4%3C255::AID-XRS347%3E3.0.CO;"
    "2-Y\">X-Ray Spectrometry 28 (1999) 255-266</a> and "
    "<a href=\"https://onlinelibrary.wiley.com/doi/10.1002/xrs.610\">X-Ray Spectrometry 32 (2003) 46-51</a>.";
constexpr const char *nuclide_about =
    "The X-ray and gamma spectra of the radionuclides are taken from the radionuclide functions of the atomic-data "
    "library xraylib, described in its <a href=\"https://github.com/tschoonj/xraylib/wiki/The-xraylib-API-list-of-all-"
    "functions\">list of functions</a>. Its documentation gives the origin of the data sets.";

// The secondary text's label of a message dialog: the second label in its
// message area.
GtkWidget *secondary_label(GtkWidget *dialog) {
  // The function returns null when the area has no second child or when that child is no label.
  // Freeing the list releases the list nodes alone; the label still belongs to the dialog.
  GtkWidget *area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList *children = gtk_container_get_children(GTK_CONTAINER(area));
  GList *second = g_list_nth(children, 1);
  GtkWidget *label = second != nullptr && GTK_IS_LABEL(second->data) ? GTK_WIDGET(second->data) : nullptr;
  g_list_free(children);
  return label;
}

void info_button_clicked_cb(GtkButton *, generate *gen) {
  const bool tube = tube_page_shown(gen);
  GtkWidget *dialog =
      gtk_message_dialog_new(GTK_WINDOW(gen->window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s",
                             tube ? "X-ray tube spectrum" : "Radionuclide");
  gtk_message_dialog_format_secondary_markup(GTK_MESSAGE_DIALOG(dialog), "%s", tube ? tube_about : nuclide_about);
  if (GtkWidget *label = secondary_label(dialog)) g_signal_connect(label, "activate-link", G_CALLBACK(activate_link_cb), nullptr);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The six buttons of a page: Update, Export, Save image; OK, Cancel, About.
GtkWidget *page_buttons(generate *gen) {
  GtkWidget *table = gtk_table_new(2, 3, TRUE);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_table_set_col_spacings(GTK_TABLE(table), 3);
  struct Button {
    const char *stock;
    const char *label;
    GCallback handler;
  };
  // The order of the entries fixes their place in a grid of three columns, with i % 3 as the
  // column and i / 3 as the row. Cancel, at index 4, lands in column 1 of row 1. A null label
  // keeps the text of the stock button.
  const Button buttons[] = {{GTK_STOCK_EXECUTE, "Update spectrum", G_CALLBACK(generate_button_clicked_cb)},
                            {GTK_STOCK_SAVE_AS, "Export spectrum", G_CALLBACK(export_button_clicked_cb)},
                            {GTK_STOCK_SAVE_AS, "Save image", G_CALLBACK(image_button_clicked_cb)},
                            {GTK_STOCK_OK, nullptr, G_CALLBACK(ok_button_clicked_cb)},
                            {GTK_STOCK_CANCEL, nullptr, G_CALLBACK(cancel_button_clicked_cb)},
                            {GTK_STOCK_ABOUT, nullptr, G_CALLBACK(info_button_clicked_cb)}};
  for (int i = 0; i < 6; i++) {
    GtkWidget *button = gtk_button_new_from_stock(buttons[i].stock);
    if (buttons[i].label != nullptr) update_button_text(button, buttons[i].label);
    g_signal_connect(button, "clicked", buttons[i].handler, gen);
    gtk_table_attach_defaults(GTK_TABLE(table), button, i % 3, i % 3 + 1, i / 3, i / 3 + 1);
  }
  return table;
}

// linear and log10 are references to record fields and are filled in here. linear must be set
// before its handler can run, because linear_log10_toggled_cb recognises the page by comparing the
// button with that field.
GtkWidget *scaling_radios(generate *gen, GtkWidget *&linear, GtkWidget *&log10, bool log10_active) {
  GtkWidget *box = gtk_hbox_new(TRUE, 5);
  linear = gtk_radio_button_new_with_label(nullptr, "Linear scaling");
  log10 = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(linear), "Logarithmic scaling");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(log10_active ? log10 : linear), TRUE);
  // Connected after the initial choice, so building the page triggers no rescaling. Watching one
  // radio is enough: choosing either of the two toggles linear, and connecting both would repaint
  // twice.
  g_signal_connect(linear, "toggled", G_CALLBACK(linear_log10_toggled_cb), gen);
  gtk_box_pack_start(GTK_BOX(box), linear, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), log10, TRUE, TRUE, 0);
  return box;
}

// Only the second column expands, so extra width goes to the input widget while the labels stay
// aligned at the left.
void attach_row(GtkWidget *table, int row, const char *label_text, GtkWidget *widget) {
  GtkWidget *label = gtk_label_new(label_text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 2, 2);
  gtk_table_attach(GTK_TABLE(table), widget, 1, 2, row, row + 1, static_cast<GtkAttachOptions>(GTK_FILL | GTK_EXPAND),
                   GTK_FILL, 2, 2);
}

// Builds the tube page from the stored settings and puts the widgets into the record, where the
// generate and store functions find them. p is freed by the caller right after this returns, so
// nothing may keep a pointer into it.
GtkWidget *tube_page(generate *gen, const qel_ebel_parameters &p) {
  GtkWidget *controls = gtk_vbox_new(FALSE, 5);
  GtkWidget *table = gtk_table_new(6, 2, FALSE);
  // The limits given to the spin buttons are the range check for these values. The entries further
  // down accept free text and are checked when they are read.
  gen->tubeVoltageW = spin_button(p.tube_voltage, 5, 100, 1, 10, 1);
  attach_row(table, 0, "Tube voltage (kV)", gen->tubeVoltageW);
  gen->tubeCurrentW = spin_button(p.tube_current, 0.001, 1000, 0.1, 1, 4);
  attach_row(table, 1, "Tube current (mA)", gen->tubeCurrentW);
  GtkWidget *solid_angle_box = gtk_hbox_new(FALSE, 3);
  gen->tubeSolidAngleW = entry_with(format_g(p.tube_solid_angle));
  GtkWidget *slits = gtk_button_new_with_label("Get from slits");
  g_signal_connect(slits, "clicked", G_CALLBACK(slits_button_clicked_cb), gen->tubeSolidAngleW);
  gtk_box_pack_start(GTK_BOX(solid_angle_box), gen->tubeSolidAngleW, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(solid_angle_box), slits, FALSE, FALSE, 0);
  attach_row(table, 2, "Tube solid angle (sr)", solid_angle_box);
  gen->alphaElectronW = spin_button(p.alpha, 50, 90, 1, 10, 1);
  attach_row(table, 3, "Electron incidence angle (degrees)", gen->alphaElectronW);
  gen->alphaXrayW = spin_button(p.beta, 5, 90, 1, 10, 1);
  attach_row(table, 4, "X-ray take-off angle (degrees)", gen->alphaXrayW);
  gen->deltaEnergyW = spin_button(p.interval_width, 0.0001, 10, 0.01, 10, 3);
  attach_row(table, 5, "Interval width (keV)", gen->deltaEnergyW);
  gtk_box_pack_start(GTK_BOX(controls), table, FALSE, FALSE, 0);

  GtkWidget *materials = gtk_table_new(4, 4, FALSE);
  const char *headers[] = {"Material", "Density (g/cm<sup>3</sup>)", "Thickness"};
  for (int i = 0; i < 3; i++) {
    GtkWidget *label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), headers[i]);
    gtk_table_attach(GTK_TABLE(materials), label, i + 1, i + 2, 0, 1, GTK_FILL, GTK_FILL, 2, 2);
  }
  // Holds the addresses of record fields, so that one loop can create the widgets of all three
  // materials and store each one in its own field.
  struct MaterialRow {
    const char *name;
    GtkWidget **combo, **density, **thickness;
    int Z;
    double rho, thickness_cm;
  };
  const MaterialRow rows[] = {
      {"Anode", &gen->anodeMaterialW, &gen->anodeDensityW, &gen->anodeThicknessW, p.anode_Z, p.anode_rho,
       p.anode_thickness},
      {"Window", &gen->windowMaterialW, &gen->windowDensityW, &gen->windowThicknessW, p.window_Z, p.window_rho,
       p.window_thickness},
      {"Filter", &gen->filterMaterialW, &gen->filterDensityW, &gen->filterThicknessW, p.filter_Z, p.filter_rho,
       p.filter_thickness}};
  for (int r = 0; r < 3; r++) {
    // Within a row the density entry is created empty first, because element_combo needs it for
    // its handler and then writes the stored density into it.
    const MaterialRow &row = rows[r];
    GtkWidget *label = gtk_label_new(row.name);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    gtk_table_attach(GTK_TABLE(materials), label, 0, 1, r + 1, r + 2, GTK_FILL, GTK_FILL, 2, 2);
    *row.density = entry_with("");
    *row.thickness = entry_with(format_g(row.thickness_cm));
    *row.combo = element_combo(row.Z, *row.density, row.rho);
    gtk_table_attach(GTK_TABLE(materials), *row.combo, 1, 2, r + 1, r + 2, GTK_FILL, GTK_FILL, 2, 2);
    gtk_table_attach(GTK_TABLE(materials), *row.density, 2, 3, r + 1, r + 2, GTK_FILL, GTK_FILL, 2, 2);
    gtk_table_attach(GTK_TABLE(materials), *row.thickness, 3, 4, r + 1, r + 2, GTK_FILL, GTK_FILL, 2, 2);
  }
  gtk_box_pack_start(GTK_BOX(controls), materials, FALSE, FALSE, 0);

  // The state is set before the handler is connected, so transmission_clicked_cb does not run for
  // it. The two anode entries are therefore enabled or disabled by hand below.
  gen->transmissionW = gtk_check_button_new_with_label("Transmission tube");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gen->transmissionW), p.transmission_tube);
  gen->transmission_data[0] = gen->anodeDensityW;
  gen->transmission_data[1] = gen->anodeThicknessW;
  g_signal_connect(gen->transmissionW, "toggled", G_CALLBACK(transmission_clicked_cb), gen->transmission_data);
  gtk_widget_set_sensitive(gen->anodeDensityW, p.transmission_tube);
  gtk_widget_set_sensitive(gen->anodeThicknessW, p.transmission_tube);
  gtk_box_pack_start(GTK_BOX(controls), gen->transmissionW, FALSE, FALSE, 0);

  GtkWidget *efficiency_box = gtk_hbox_new(FALSE, 3);
  gen->transmissionEffW = gtk_check_button_new_with_label("Transmission efficiency file");
  gen->transmissionEffFileW =
      gtk_file_chooser_button_new("Select a transmission efficiency file", GTK_FILE_CHOOSER_ACTION_OPEN);
  // "(None)" is the marker that get_ebel_parameters writes when no file is in use. The null test
  // has to come first, since a std::string cannot be built from a null pointer.
  const bool has_file = p.transmission_efficiency_file != nullptr &&
                        std::string(p.transmission_efficiency_file) != "(None)";
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gen->transmissionEffW), has_file);
  if (has_file) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(gen->transmissionEffFileW), p.transmission_efficiency_file);
  gtk_widget_set_sensitive(gen->transmissionEffFileW, has_file);
  g_signal_connect(gen->transmissionEffW, "toggled", G_CALLBACK(transmissioneff_clicked_cb), gen->transmissionEffFileW);
  gtk_box_pack_start(GTK_BOX(efficiency_box), gen->transmissionEffW, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(efficiency_box), gen->transmissionEffFileW, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(controls), efficiency_box, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(controls), scaling_radios(gen, gen->linear_tubeW, gen->log10_tubeW, p.log10_active),
                     FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(controls), page_buttons(gen), FALSE, FALSE, 0);

  GtkWidget *page = gtk_hbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(page), 5);
  gtk_box_pack_start(GTK_BOX(page), controls, FALSE, FALSE, 0);
  gen->canvas_tube = new_canvas();
  gtk_box_pack_start(GTK_BOX(page), gen->canvas_tube, FALSE, FALSE, 0);
  return page;
}

// Same layout as the tube page: controls at the left, canvas at the right. The entries are filled
// from p, which the caller frees afterwards.
GtkWidget *nuclide_page_widget(generate *gen, const qel_nuclide_parameters &p) {
  GtkWidget *controls = gtk_vbox_new(FALSE, 5);
  GtkWidget *table = gtk_table_new(2, 3, FALSE);
  GtkWidget *label = gtk_label_new("Radionuclide");
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, 0, 1, GTK_FILL, GTK_FILL, 2, 2);
  gen->radioNuclideW = gtk_combo_box_new_text();
  int n = 0;
  // Both the list and the names in it are allocated by the library: each name is released once the
  // combo has copied it, then the array itself. The position in this list is what gets stored and
  // later passed to nuclide_spectrum, so the order must not be changed here.
  char **names = pht::GetRadioNuclideDataList(&n);
  for (int i = 0; i < n; i++) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(gen->radioNuclideW), names[i]);
    pht::phtFree(names[i]);
  }
  pht::phtFree(names);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), p.radioNuclide);
  gtk_table_attach(GTK_TABLE(table), gen->radioNuclideW, 1, 3, 0, 1, GTK_FILL, GTK_FILL, 2, 2);
  label = gtk_label_new("Activity");
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, 1, 2, GTK_FILL, GTK_FILL, 2, 2);
  gen->activityW = entry_with(format_g(p.activity));
  gtk_table_attach(GTK_TABLE(table), gen->activityW, 1, 2, 1, 2, GTK_FILL, GTK_FILL, 2, 2);
  gen->activityUnitW = gtk_combo_box_new_text();
  // The index of the chosen unit is passed to becquerel_per_unit, so activity_units has to list
  // the units in the order that function expects.
  for (const char *unit : activity_units) gtk_combo_box_append_text(GTK_COMBO_BOX(gen->activityUnitW), unit);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->activityUnitW), p.activityUnit);
  gtk_table_attach(GTK_TABLE(table), gen->activityUnitW, 2, 3, 1, 2, GTK_FILL, GTK_FILL, 2, 2);
  gtk_box_pack_start(GTK_BOX(controls), table, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(controls),
                     scaling_radios(gen, gen->linear_nuclideW, gen->log10_nuclideW, p.log10_active), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(controls), page_buttons(gen), FALSE, FALSE, 0);

  GtkWidget *page = gtk_hbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(page), 5);
  gtk_box_pack_start(GTK_BOX(page), controls, FALSE, FALSE, 0);
  gen->canvas_nuclide = new_canvas();
  gtk_box_pack_start(GTK_BOX(page), gen->canvas_nuclide, FALSE, FALSE, 0);
  return page;
}

}  // namespace

// Null while no sources window is open, as is the record returned by the next function. Neither
// pointer may be kept after the window has closed.
GtkWidget *qelvox_gui_sources_window() { return open_record != nullptr ? open_record->window : nullptr; }
generate *qelvox_gui_sources_record() { return open_record; }

// Computes the tube spectrum from the present field values and replaces the page's spectrum and
// plot. On each early return the previous spectrum and its plot are left as they were, so they may
// no longer match the fields.
void generate_tube_spectrum(generate *gen) {
  qelvox_gui::TubeFieldTexts texts{active(gen->transmissionW),  text_of(gen->anodeDensityW),
                                   text_of(gen->anodeThicknessW), text_of(gen->filterDensityW),
                                   text_of(gen->filterThicknessW), text_of(gen->windowDensityW),
                                   text_of(gen->windowThicknessW), text_of(gen->tubeSolidAngleW)};
  // The text fields are checked together before any is used. The calls of parse_number_field below
  // ignore their results, so whatever this check lets through must be parseable.
  if (std::optional<std::string> error = qelvox_gui::tube_field_error(texts)) {
    error_dialog(gen->window, *error);
    return;
  }
  qelvox_gui::TubeSettings s{};
  s.voltage_kv = spin_value(gen->tubeVoltageW);
  s.current_ma = spin_value(gen->tubeCurrentW);
  s.alpha_deg = spin_value(gen->alphaElectronW);
  s.beta_deg = spin_value(gen->alphaXrayW);
  s.interval_kev = spin_value(gen->deltaEnergyW);
  qelvox_gui::parse_number_field(texts.solid_angle, s.solid_angle_sr);
  s.transmission_tube = texts.transmission_tube;
  s.anode_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->anodeMaterialW)) + 1;
  // For other tubes the anode's density and thickness are disabled on the page. Their texts are
  // then not read, and the settings keep their initial values.
  if (s.transmission_tube) {
    qelvox_gui::parse_number_field(texts.anode_density, s.anode_rho);
    qelvox_gui::parse_number_field(texts.anode_thickness, s.anode_thickness_cm);
  }
  s.window_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->windowMaterialW)) + 1;
  qelvox_gui::parse_number_field(texts.window_density, s.window_rho);
  qelvox_gui::parse_number_field(texts.window_thickness, s.window_thickness_cm);
  s.filter_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->filterMaterialW)) + 1;
  qelvox_gui::parse_number_field(texts.filter_density, s.filter_rho);
  qelvox_gui::parse_number_field(texts.filter_thickness, s.filter_thickness_cm);

  std::vector<qelvox_gui::EfficiencyRow> rows;
  const bool with_efficiency = active(gen->transmissionEffW);
  if (with_efficiency) {
    gchar *file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(gen->transmissionEffFileW));
    if (file == nullptr) {
      error_dialog(gen->window,
                   "Please provide a transmission efficiency file or switch off the transmission efficiency "
                   "toggle-button.");
      return;
    }
    // The voltage is passed along because the table of efficiencies has to reach up to it: at 40
    // kV a file that ends at 30 keV does not qualify.
    const qelvox_gui::EfficiencyRead read = qelvox_gui::read_efficiency_file(file, s.voltage_kv, rows);
    std::fflush(stdout);
    // text stays null when the file was read successfully. The messages contain a copy of the file
    // name, so file can be freed before the dialog is shown.
    gchar *text = nullptr;
    if (read == qelvox_gui::EfficiencyRead::cannot_open) text = g_strdup_printf("Could not open %s for reading.", file);
    else if (read == qelvox_gui::EfficiencyRead::malformed)
      text = g_strdup_printf(
          "Error reading %s. The transmission efficiency file should contain two columns with energies (keV) in the "
          "left column and the transmission efficiency (value between 0 and 1) in the second column. Empty lines are "
          "ignored. First energy must be between 0 and 1 keV. The last value must be greater or equal to the tube "
          "voltage. At least 10 values are required.",
          file);
    g_free(file);
    if (text != nullptr) {
      error_dialog(gen->window, text);
      g_free(text);
      return;
    }
  }
  // A null table means that no efficiency is applied. The result may be null too, in which case
  // the old spectrum stays and no message is given here.
  qel_excitation *spectrum = qelvox_gui::tube_spectrum(s, with_efficiency ? &rows : nullptr);
  if (spectrum == nullptr) return;
  // The previous spectrum is released here: the model never frees the
  // slot it fills.
  if (gen->excitation_tube != nullptr) qel_free_excitation(gen->excitation_tube);
  gen->excitation_tube = spectrum;
  // show_plot takes over the new SpectrumPlot and deletes it when the next one arrives; the last
  // one goes with the window.
  show_plot(tube_fields(gen), new SpectrumPlot(qelvox_gui::tube_plot(*spectrum, s.interval_kev)));
}

// Follows the same pattern as the tube: check, compute, and replace the old spectrum only after
// the new one exists.
void generate_nuclide_spectrum(generate *gen) {
  double activity = 0;
  // Written as !(activity > 0.0) and not as activity <= 0.0, so that a NaN is refused as well.
  if (!qelvox_gui::parse_number_field(text_of(gen->activityW), activity) || !(activity > 0.0)) {
    error_dialog(gen->window, "Invalid activity: must be greater than zero");
    return;
  }
  // The model is given becquerels: the number in the entry times the factor of the selected unit.
  const double bq = activity * qelvox_gui::becquerel_per_unit(gtk_combo_box_get_active(GTK_COMBO_BOX(gen->activityUnitW)));
  qel_excitation *spectrum =
      qelvox_gui::nuclide_spectrum(gtk_combo_box_get_active(GTK_COMBO_BOX(gen->radioNuclideW)), bq);
  if (spectrum == nullptr) return;
  if (gen->excitation_nuclide != nullptr) qel_free_excitation(gen->excitation_nuclide);
  gen->excitation_nuclide = spectrum;
  show_plot(nuclide_fields(gen), new SpectrumPlot(qelvox_gui::nuclide_plot(*spectrum)));
}

void generate_button_clicked_cb(GtkButton *, generate *gen) {
  if (tube_page_shown(gen)) generate_tube_spectrum(gen);
  else generate_nuclide_spectrum(gen);
}

void linear_log10_toggled_cb(GtkToggleButton *button, generate *gen) {
  // The radio says which page's plot it scales.
  PagePlot page = GTK_WIDGET(button) == gen->linear_tubeW ? tube_fields(gen) : nuclide_fields(gen);
  // No spectrum has been drawn on this page yet. The choice is not lost, because show_plot reads
  // the radio when it draws.
  if (page.plot_window == nullptr) return;
  GtkPlot *plot = GTK_PLOT(page.plot_window);
  // The signal comes from the linear radio, so inactive means that logarithmic was chosen. The
  // plot is rescaled in place with the limits saved by show_plot, and the spectrum is not
  // recomputed.
  if (gtk_toggle_button_get_active(button)) {
    gtk_plot_set_yscale(plot, GTK_PLOT_SCALE_LINEAR);
    gtk_plot_set_ticks(plot, GTK_PLOT_AXIS_Y, get_tickstep(page.ymin_lin, page.ymax), 5);
    gtk_plot_set_range(plot, page.xmin, page.xmax, page.ymin_lin, page.ymax);
  } else {
    gtk_plot_set_yscale(plot, GTK_PLOT_SCALE_LOG10);
    gtk_plot_set_ticks(plot, GTK_PLOT_AXIS_Y, 0.1, 1);
    gtk_plot_set_range(plot, page.xmin, page.xmax, page.ymin_log10, page.ymax);
  }
  repaint(page.canvas, page.plot_window);
}

// Collects the fields for the preferences, or returns null with a warning on stderr if one of them
// is unusable. No dialog appears, since this also runs when the window is closing. The anode's
// density and thickness are required even when the tube is not a transmission tube, as they are
// stored either way. The caller frees the result with qelvox_gui_free_ebel_parameters.
qel_ebel_parameters *get_ebel_parameters(generate *gen) {
  double value = 0;
  // leading_number takes the number at the start of the text, so "0.5 sr" passes as 0.5 here,
  // while an empty entry counts as 0 and is refused.
  if (!(leading_number(gen->tubeSolidAngleW) > 0.0)) {
    std::fprintf(stderr, "Warning: invalid tube_solid_angle in get_ebel_parameters\n");
    return nullptr;
  }
  if (!(leading_number(gen->anodeThicknessW) > 0.0)) {
    std::fprintf(stderr, "Warning: invalid anode_thickness in get_ebel_parameters\n");
    return nullptr;
  }
  if (!(leading_number(gen->anodeDensityW) > 0.0)) {
    std::fprintf(stderr, "Warning: invalid anode_rho in get_ebel_parameters\n");
    return nullptr;
  }
  struct Check {
    GtkWidget *entry;
    const char *name;
  };
  const Check checks[] = {{gen->windowThicknessW, "window_thickness"},
                          {gen->windowDensityW, "window_rho"},
                          {gen->filterThicknessW, "filter_thickness"},
                          {gen->filterDensityW, "filter_rho"}};
  // Unlike the anode values, those of the window and the filter may be zero; a text that does not
  // parse or a negative number is refused.
  for (const Check &check : checks) {
    if (!qelvox_gui::parse_number_field(text_of(check.entry), value) || value < 0.0) {
      std::fprintf(stderr, "Warning: invalid %s in get_ebel_parameters\n", check.name);
      return nullptr;
    }
  }
  auto *p = g_new0(qel_ebel_parameters, 1);
  p->tube_voltage = spin_value(gen->tubeVoltageW);
  p->tube_current = spin_value(gen->tubeCurrentW);
  p->tube_solid_angle = leading_number(gen->tubeSolidAngleW);
  p->alpha = spin_value(gen->alphaElectronW);
  p->beta = spin_value(gen->alphaXrayW);
  p->interval_width = spin_value(gen->deltaEnergyW);
  p->anode_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->anodeMaterialW)) + 1;
  p->anode_rho = leading_number(gen->anodeDensityW);
  p->anode_thickness = leading_number(gen->anodeThicknessW);
  p->window_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->windowMaterialW)) + 1;
  qelvox_gui::parse_number_field(text_of(gen->windowDensityW), p->window_rho);
  qelvox_gui::parse_number_field(text_of(gen->windowThicknessW), p->window_thickness);
  p->filter_Z = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->filterMaterialW)) + 1;
  qelvox_gui::parse_number_field(text_of(gen->filterDensityW), p->filter_rho);
  qelvox_gui::parse_number_field(text_of(gen->filterThicknessW), p->filter_thickness);
  p->transmission_tube = active(gen->transmissionW);
  // With the box unticked, or ticked without a file chosen, the marker is stored instead. It is
  // duplicated so that the field holds a heap string in either case and can be freed in the same
  // way.
  gchar *file = active(gen->transmissionEffW)
                    ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(gen->transmissionEffFileW))
                    : nullptr;
  p->transmission_efficiency_file = file != nullptr ? file : g_strdup("(None)");
  p->log10_active = active(gen->log10_tubeW);
  return p;
}

// Returns null with a warning on stderr when the activity is not above zero. The result holds just
// numbers and a flag set here, and the caller releases it with g_free.
qel_nuclide_parameters *get_nuclide_parameters(generate *gen) {
  const double activity = leading_number(gen->activityW);
  if (!(activity > 0.0)) {
    std::fprintf(stderr, "Warning: invalid activity in get_nuclide_parameters\n");
    return nullptr;
  }
  auto *p = g_new0(qel_nuclide_parameters, 1);
  p->radioNuclide = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->radioNuclideW));
  p->activityUnit = gtk_combo_box_get_active(GTK_COMBO_BOX(gen->activityUnitW));
  // The activity is stored in the unit chosen on the page and not in becquerels, so the entry
  // shows the same number when the window is opened again.
  p->activity = activity;
  p->log10_active = active(gen->log10_nuclideW);
  return p;
}

// Fetches the three sets of preferences before creating a widget, so a failure leaves no
// half-built window. Each later failure first frees what the earlier calls delivered.
void xray_sources_button_clicked_cb(GtkWidget *, gpointer main_window) {
  GtkWidget *parent = GTK_WIDGET(main_window);
  qelvox_prefs_val ebel;
  if (qelvox_gui_get_prefs(QELVOX_GUI_EBEL_LAST_USED, &ebel) == 0) {
    error_dialog(parent, "Error getting preferences for last used Ebel configuration\nFatal error.");
    return;
  }
  qelvox_prefs_val nuclide;
  if (qelvox_gui_get_prefs(QELVOX_GUI_NUCLIDE_LAST_USED, &nuclide) == 0) {
    qelvox_gui_free_ebel_parameters(ebel.xep);
    error_dialog(parent, "Error getting preferences for last used radionuclide configuration\nFatal error.");
    return;
  }
  qelvox_prefs_val last_page;
  if (qelvox_gui_get_prefs(QELVOX_GUI_SOURCES_LAST_USED, &last_page) == 0) {
    qelvox_gui_free_ebel_parameters(ebel.xep);
    g_free(nuclide.xnp);
    error_dialog(parent, "Error getting preferences for Sources last used\nFatal error.");
    return;
  }

  // Zeroed memory matters here: the generate functions and show_plot take a null spectrum, plot or
  // values pointer to mean that there is nothing yet to release.
  auto *gen = g_new0(generate, 1);
  open_record = gen;
  gen->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gen->window), "X-ray sources");
  gtk_window_set_position(GTK_WINDOW(gen->window), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(gen->window), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(gen->window), GTK_WINDOW(parent));
  g_signal_connect(gen->window, "delete-event", G_CALLBACK(ebel_delete_event_cb), gen);
  // Connected before any page is built, so the record is released however the window comes to be
  // destroyed.
  g_signal_connect(gen->window, "destroy", G_CALLBACK(window_destroyed_cb), gen);
  gen->notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(gen->window), gen->notebook);

  gtk_notebook_append_page(GTK_NOTEBOOK(gen->notebook), tube_page(gen, *ebel.xep), large_label("X-ray tube"));
  qelvox_gui_free_ebel_parameters(ebel.xep);
  gtk_widget_show_all(gen->notebook);
  // Runs the same code as the Update button, so stored settings that fail the checks bring up the
  // error dialog already while the window is being opened.
  generate_tube_spectrum(gen);

  gtk_notebook_append_page(GTK_NOTEBOOK(gen->notebook), nuclide_page_widget(gen, *nuclide.xnp),
                           large_label("Radionuclide"));
  g_free(nuclide.xnp);
  gtk_widget_show_all(gen->notebook);
  generate_nuclide_spectrum(gen);

  // GTK does not switch to a page whose widget is hidden, so this comes after the pages have been
  // shown. Any stored value other than the radionuclide page's index opens the tube page.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gen->notebook), last_page.i == nuclide_page_index ? nuclide_page_index : tube_page_index);
  // The window itself appears last, when both pages have been built and their first spectra have
  // been tried.
  gtk_widget_show_all(gen->window);
}
