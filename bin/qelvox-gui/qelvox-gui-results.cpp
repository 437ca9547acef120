/*
 * Shows a simulation record as a plot of its spectra with a table of fluorescence lines below, and
 * lets the user zoom, restyle, print and export it. Widgets, limits and curves live in one
 * file-wide record that the callbacks share, so init_results has to run before the other entry
 * points. Loading a file swaps the record, tears down the old plot, builds the new one order by
 * order and then fills the table, whose line rows point at hidden marker curves in the same plot.
 * User actions change the shared state first and then go through one range-setting routine, which
 * recomputes ticks and labels and repaints. Screen, printer and export files are drawn from the
 * same canvas.
 */
#include "qelvox-gui-results.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <list>
#include <string>

#include "model/export_names.h"
#include "model/line_table.h"
#include "model/plot_axes.h"
#include "qel_data_structs.h"
#include "qel_main.h"
#include "qel_xml.h"
#include "qelvox-gui.h"

// These have external linkage, unlike the rest of the state here. They hold no usable pixel values
// until init_results allocates them, so nothing may be drawn with them before that.
GdkColor white_plot, blue_plot, red_plot, green_plot, black_plot, purple_plot, yellow_plot, pink_plot;

namespace {

// The canvas is laid out for an A4 landscape page in points.
constexpr int canvas_width = 842;
constexpr int canvas_height_full = 595;
// A box must span more than this many pixels each way to zoom.
constexpr int smallest_zoom_box = 14;

// Read-only entries below the buttons; the mouse handler receives a pointer to this record as its
// user data and writes the pointer's position into them.
struct coords_data {
  GtkWidget *xCoordW;
  GtkWidget *yCoordW;
  GtkWidget *channelCoordW;
};

// State of the one results page. The widgets are created once by init_results and live on, while
// the plot, its data sets and the values behind them are replaced on each successful load.
struct ResultsPage {
  // Owned here and released with qel_free_output at the next load; null before the first load and
  // after a failed one.
  qel_output *results = nullptr;
  // Limits of the full view, to which zoom_out returns; zooming in leaves them alone. The upper
  // intensity limit is kept separately for convoluted and unconvoluted spectra, so switching
  // between them needs no new scan of the channels.
  double plot_xmin = 0, plot_xmax = 0, plot_ymin = 1, plot_ymax_conv = 0, plot_ymax_unconv = 0;
  int current_conv = QEL_PLOT_CONVOLUTED;
  // 1 is logarithmic, 0 is linear; the same numbers are the entry positions in the scale combo box
  // of the settings dialog.
  int current_scale = 1;
  // The titles outlive a plot: style_axes applies them again to the next one, so an edited title
  // survives loading another file.
  std::string xaxis_title = "Energy (keV)";
  std::string yaxis_title = "Intensity (counts/channel)";
  GtkWidget *canvas = nullptr;
  // Height for which the canvas was last scaled, so that resize_canvas_cb can tell a real change
  // of size from an ordinary expose.
  int canvas_height = 0;
  // Null while no plot is on show; handlers test this before they call plot().
  GtkWidget *plot_window = nullptr;
  GtkPlotCanvasChild *plot_child = nullptr;
  // Indexed by interaction order, so entry 0 is null when the record does not use zero
  // interactions. The entries come from g_new0 and are released with g_free in remove_plot.
  std::vector<spectra_data *> sds;
  // The values the curves and markers of the plot on show draw; kept until
  // the plot is gone (the data sets do not copy them).
  std::list<std::vector<double>> plot_values;
  GtkWidget *spectra_button_box = nullptr;
  GtkWidget *hint_label = nullptr;
  // The view holds the reference to the store; this is a borrowed pointer that is valid as long as
  // the view exists.
  GtkTreeStore *countsTS = nullptr;
  GtkWidget *countsTV = nullptr;
  // Replaced by the settings the user chose after a print run that ended in success, so the next
  // print dialog starts from them.
  GtkPrintSettings *print_settings = nullptr;
  GtkPageSetup *page_setup = nullptr;
  GtkWidget *print_button = nullptr, *export_button = nullptr, *settings_button = nullptr;
  GtkWidget *spectra_propertiesW = nullptr, *spectra_properties_linestyleW = nullptr,
            *spectra_properties_widthW = nullptr, *spectra_properties_colorW = nullptr;
  // The curve that the properties dialog edits. It belongs to the plot, so remove_plot resets it
  // to null, and change_active_line does nothing while it is null.
  GtkPlotData *spectra_properties_dataset_active = nullptr;
  // Handler ids, kept so that the signals can be blocked while code, not the user, changes the
  // widgets or while there is no plot to act on.
  gulong spectra_properties_linestyleG = 0, spectra_properties_widthG = 0, spectra_properties_colorG = 0;
  gulong spectra_region_changedG = 0, spectra_region_double_clickedG = 0, spectra_region_mouse_movedG = 0;
  // Has to agree with the real state of the three canvas handlers, since block_canvas_handlers
  // trusts it to decide whether there is anything to do.
  bool canvas_handlers_blocked = true;
  coords_data coords{};
  GtkWidget *window = nullptr;
  // Page size reported by the print context when the page was last drawn; 0 until something has
  // been printed.
  double printed_width = 0, printed_height = 0;
};

// Static storage matters here: init_results hands the address of page.coords to a signal handler,
// which uses it for as long as the canvas lives.
ResultsPage page;

// Raw limit for the kind of spectrum selected, which can be 0 for an empty spectrum; code that
// sets a plot range goes through plotted_ymax instead.
double ymax_on_show() {
  return page.current_conv == QEL_PLOT_CONVOLUTED ? page.plot_ymax_conv : page.plot_ymax_unconv;
}

// The upper intensity limit of the plot: an all-zero spectrum (or, on the
// logarithmic scale, one below 1) still gets a range of positive height.
double plotted_ymax() {
  // With the logarithmic minimum of 1, a limit of 0 or 0.5 becomes 1 + 1 = 2; with the linear
  // minimum of 0, a limit of 0 becomes 1. A limit of 1200 passes unchanged in both cases.
  const double ymax = ymax_on_show();
  return ymax > page.plot_ymin ? ymax : page.plot_ymin + 1.0;
}

// Needs a plot on show: callers either have just created one or have checked page.plot_window.
GtkPlot *plot() { return GTK_PLOT(page.plot_window); }

// Also called by empty_page after the plot is gone, so the canvas is painted regardless and the
// plot just when there is one.
void repaint() {
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(page.canvas);
  gtk_plot_canvas_paint(canvas);
  gtk_widget_queue_draw(page.canvas);
  gtk_plot_canvas_refresh(canvas);
  if (page.plot_window != nullptr) gtk_plot_paint(plot());
}

// Parsing fills in the red, green and blue parts; allocation then finds the pixel value that
// drawing needs. The last argument accepts the closest match if the exact colour is not available.
void allocate_colour(GdkColor &colour, const char *name) {
  gdk_color_parse(name, &colour);
  gdk_colormap_alloc_color(gdk_colormap_get_system(), &colour, FALSE, TRUE);
}

// Maps the name chosen by the model to one of the colours allocated at start. A name without a
// match here falls back to black, so a new name in the model needs a line of its own in this
// chain. The reference stays valid because it refers to a global.
const GdkColor &order_colour(int order, int first_order) {
  const std::string name = qelvox_gui::order_colour_name(order, first_order);
  if (name == "blue") return blue_plot;
  if (name == "red") return red_plot;
  if (name == "green") return green_plot;
  if (name == "purple") return purple_plot;
  if (name == "yellow") return yellow_plot;
  if (name == "pink") return pink_plot;
  return black_plot;
}

// The left and right tick labels for this upper intensity limit.
void apply_intensity_labels(double ymax) {
  const qelvox_gui::IntensityLabels labels = qelvox_gui::intensity_labels(ymax);
  // The model decides from the upper limit whether exponents are needed; both vertical axes get
  // the same style and number of decimals so that they cannot disagree.
  const GtkPlotLabelStyle style = labels.exponential ? GTK_PLOT_LABEL_EXP : GTK_PLOT_LABEL_FLOAT;
  GtkPlotAxis *left = gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_LEFT);
  GtkPlotAxis *right = gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_RIGHT);
  gtk_plot_axis_set_labels_style(left, style, labels.decimals);
  gtk_plot_axis_set_labels_style(right, style, labels.decimals);
  // Left labels are right-justified and right labels left-justified, which lines both up against
  // the plot frame.
  gtk_plot_axis_set_labels_attributes(left, "Helvetica", labels.font_size, 0, nullptr, nullptr, TRUE,
                                      GTK_JUSTIFY_RIGHT);
  gtk_plot_axis_set_labels_attributes(right, "Helvetica", labels.font_size, 0, nullptr, nullptr, TRUE,
                                      GTK_JUSTIFY_LEFT);
}

// The top axis shows no labels after style_axes, but it is given the same format so that both
// energy axes stay alike.
void set_energy_label_decimals(int decimals) {
  gtk_plot_axis_set_labels_style(gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_BOTTOM), GTK_PLOT_LABEL_FLOAT, decimals);
  gtk_plot_axis_set_labels_style(gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_TOP), GTK_PLOT_LABEL_FLOAT, decimals);
}

// Common end of zooming in and out. Tick steps and label formats depend on the limits, so they are
// set together with the range and before the single repaint. On the logarithmic scale the
// intensity ticks stay as they were set when the scale was chosen, because a step computed from a
// linear distance does not suit decades.
void show_range(double xmin, double xmax, double ymin, double ymax, int energy_decimals) {
  gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_X, get_tickstep(xmin, xmax), 5);
  if (page.current_scale == 0) gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_Y, get_tickstep(ymin, ymax), 5);
  set_energy_label_decimals(energy_decimals);
  apply_intensity_labels(ymax);
  gtk_plot_set_range(plot(), xmin, xmax, ymin, ymax);
  repaint();
}

// GLib counts blocks: a handler blocked twice needs two unblocks before it runs again. The early
// return keeps the count at 0 or 1, so loading several files in a row, which asks for unblocking
// each time, does not unbalance it.
void block_canvas_handlers(bool block) {
  if (page.canvas_handlers_blocked == block) return;
  auto change = block ? g_signal_handler_block : g_signal_handler_unblock;
  change(page.canvas, page.spectra_region_changedG);
  change(page.canvas, page.spectra_region_double_clickedG);
  change(page.canvas, page.spectra_region_mouse_movedG);
  page.canvas_handlers_blocked = block;
}

// gtk_container_get_children returns a new list, so removing widgets does not disturb the walk.
// The list itself has to be freed, but not the widgets in it.
void remove_every_child(GtkWidget *container) {
  GList *children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList *l = children; l != nullptr; l = l->next) gtk_container_remove(GTK_CONTAINER(container), GTK_WIDGET(l->data));
  g_list_free(children);
}

// Callers first empty the button box and the line table, because the button handlers carry the
// spectra_data pointers freed here and the table rows hold pointers to the markers. Within the
// function the canvas children go first: their data sets draw straight from the buffers in
// plot_values, which therefore have to be cleared last. Works on an empty canvas too.
void remove_plot() {
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(page.canvas);
  while (canvas->childs != nullptr)
    gtk_plot_canvas_remove_child(canvas, GTK_PLOT_CANVAS_CHILD(canvas->childs->data));
  page.plot_window = nullptr;
  page.plot_child = nullptr;
  page.spectra_properties_dataset_active = nullptr;
  for (spectra_data *sd : page.sds) g_free(sd);
  page.sds.clear();
  page.plot_values.clear();
}

// Expects an empty spectra_button_box, since the label takes the place of the spectrum rows. The
// label goes away with the other children when the box is emptied for a plot.
void show_hint() {
  page.hint_label = gtk_label_new("Please run a simulation\nor load an QLVO file");
  gtk_label_set_justify(GTK_LABEL(page.hint_label), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(GTK_BOX(page.spectra_button_box), page.hint_label, TRUE, FALSE, 0);
  gtk_widget_show(page.hint_label);
}

void set_page_buttons_sensitive(bool sensitive) {
  gtk_widget_set_sensitive(page.print_button, sensitive);
  gtk_widget_set_sensitive(page.export_button, sensitive);
  gtk_widget_set_sensitive(page.settings_button, sensitive);
}

// After a failed load nothing of the released record may be read again:
// the page returns to its state before the first load.
void empty_page() {
  // The mouse handlers read the plot and the record, so they are silenced before either is taken
  // apart.
  block_canvas_handlers(true);
  gtk_plot_canvas_unset_flags(GTK_PLOT_CANVAS(page.canvas), GTK_PLOT_CANVAS_CAN_SELECT);
  // The rows go before remove_plot, which frees the spectra_data their signal handlers point to.
  remove_every_child(page.spectra_button_box);
  gtk_tree_store_clear(page.countsTS);
  remove_plot();
  // The old hint, if there was one, was destroyed with the other children of the box, so a new
  // label is made.
  show_hint();
  set_page_buttons_sensitive(false);
  repaint();
}

// Adds a solid, symbol-free line to the plot. The values of y are moved into page.plot_values,
// while x is merely referred to: it must hold at least as many numbers as y and last until
// remove_plot. The data set is returned for the caller to show or hide; the plot owns it.
GtkPlotData *new_curve(const double *x, std::vector<double> y, const GdkColor &colour) {
  page.plot_values.push_back(std::move(y));
  std::vector<double> &values = page.plot_values.back();
  GtkPlotData *data = GTK_PLOT_DATA(gtk_plot_data_new());
  gtk_plot_add_data(plot(), data);
  gtk_plot_data_set_numpoints(data, static_cast<gint>(values.size()));
  // The library takes a non-const pointer and keeps it without copying, hence the cast.
  gtk_plot_data_set_x(data, const_cast<double *>(x));
  gtk_plot_data_set_y(data, values.data());
  gtk_plot_data_set_line_attributes(data, GTK_PLOT_LINE_SOLID, GDK_CAP_ROUND, GDK_JOIN_ROUND, 1, &colour);
  gtk_plot_data_set_symbol(data, GTK_PLOT_SYMBOL_NONE, GTK_PLOT_SYMBOL_EMPTY, 0, 0, &colour, &colour);
  return data;
}

// The plot has no place on the canvas yet; show_results sets its ranges and styles and then wraps
// it in a canvas child.
void new_plot() {
  page.plot_window = gtk_plot_new_with_size(nullptr, 0.65, 0.45);
  gtk_plot_set_background(plot(), &white_plot);
  gtk_plot_hide_legends(plot());
}

// Reads page.plot_ymin and the upper limits through plotted_ymax, so show_results has to set them
// first.
void style_axes() {
  for (GtkPlotAxisPos pos : {GTK_PLOT_AXIS_TOP, GTK_PLOT_AXIS_RIGHT})
    gtk_plot_axis_hide_title(gtk_plot_get_axis(plot(), pos));
  GtkPlotAxis *left = gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_LEFT);
  GtkPlotAxis *bottom = gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_BOTTOM);
  GtkPlotAxis *top = gtk_plot_get_axis(plot(), GTK_PLOT_AXIS_TOP);
  gtk_plot_axis_set_title(left, page.yaxis_title.c_str());
  gtk_plot_axis_title_set_attributes(left, "Helvetica", 25, 90, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  gtk_plot_axis_set_title(bottom, page.xaxis_title.c_str());
  gtk_plot_axis_title_set_attributes(bottom, "Helvetica", 25, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  for (GtkPlotAxis *axis : {bottom, top}) {
    gtk_plot_axis_set_labels_style(axis, GTK_PLOT_LABEL_FLOAT, 0);
    gtk_plot_axis_set_labels_attributes(axis, "Helvetica", 20, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  }
  // The top axis mirrors the bottom one, so its tick labels are left out; the right axis keeps its
  // labels.
  gtk_plot_axis_show_labels(top, GTK_PLOT_LABEL_NONE);
  apply_intensity_labels(plotted_ymax());
  // Major grid lines in both directions, no minor ones.
  gtk_plot_grids_set_visible(plot(), TRUE, FALSE, TRUE, FALSE);
}

void spectrum_button_toggled_cb(GtkToggleButton *button, spectra_data *sd);
void spectrum_button_clicked_cb(GtkButton *button, spectra_data *sd);

// Creates both curves of one interaction order, shows the one that matches the current choice and
// adds a row with a check box and a properties button. Both curves share the energies array.
// page.sds must already be long enough to index by order, and the record must have passed
// plottable.
void add_order(int order, int first_order, const double *energies) {
  const qel_output &out = *page.results;
  const int nchannels = out.input->detector->nchannels;
  const GdkColor &colour = order_colour(order, first_order);
  auto *sd = g_new0(spectra_data, 1);
  // The channels are copied, so the curves do not depend on the record, which is freed before the
  // next file has been read.
  sd->dataset_conv = new_curve(energies, std::vector<double>(out.channels_conv[order], out.channels_conv[order] + nchannels), colour);
  sd->dataset_unconv =
      new_curve(energies, std::vector<double>(out.channels_unconv[order], out.channels_unconv[order] + nchannels), colour);
  gtk_widget_show(GTK_WIDGET(page.current_conv == QEL_PLOT_CONVOLUTED ? sd->dataset_conv : sd->dataset_unconv));
  gtk_widget_hide(GTK_WIDGET(page.current_conv == QEL_PLOT_CONVOLUTED ? sd->dataset_unconv : sd->dataset_conv));

  GtkWidget *row = gtk_hbox_new(FALSE, 2);
  sd->checkButton = gtk_check_button_new_with_label(qelvox_gui::order_label(order).c_str());
  // Checked before the handler is connected, so building the row does not run
  // spectrum_button_toggled_cb and repaint a half-built plot.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(sd->checkButton), TRUE);
  sd->button = gtk_button_new_from_stock(GTK_STOCK_PROPERTIES);
  g_signal_connect(sd->checkButton, "toggled", G_CALLBACK(spectrum_button_toggled_cb), sd);
  g_signal_connect(sd->button, "clicked", G_CALLBACK(spectrum_button_clicked_cb), sd);
  gtk_box_pack_start(GTK_BOX(row), sd->checkButton, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(row), sd->button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page.spectra_button_box), row, TRUE, FALSE, 0);
  page.sds[order] = sd;
}

// Adds a vertical line at a line's energy. It uses the intensity limits of the page, so they must
// be set before the table is filled.
GtkPlotData *new_marker(double energy) {
  // One buffer holds both coordinates: two equal energies, then the lower and upper intensity. For
  // 6.4 keV and limits 1 and 1200 it is {6.4, 6.4, 1, 1200}, so x starts at values and y at values
  // + 2.
  page.plot_values.push_back({energy, energy, page.plot_ymin, page.plot_ymax_unconv});
  double *values = page.plot_values.back().data();
  GtkPlotData *data = GTK_PLOT_DATA(gtk_plot_data_new());
  gtk_plot_add_data(plot(), data);
  gtk_plot_data_set_numpoints(data, 2);
  gtk_plot_data_set_x(data, values);
  gtk_plot_data_set_y(data, values + 2);
  gtk_plot_data_set_line_attributes(data, GTK_PLOT_LINE_SOLID, GDK_CAP_ROUND, GDK_JOIN_ROUND, 1, &black_plot);
  gtk_plot_data_set_symbol(data, GTK_PLOT_SYMBOL_NONE, GTK_PLOT_SYMBOL_EMPTY, 0, 0, &black_plot, &black_plot);
  // Starts hidden, in step with the FALSE that fill_line_table stores in SHOW_LINE_COLUMN.
  gtk_widget_hide(GTK_WIDGET(data));
  return data;
}

// Builds a three-level tree: elements at depth 0, their lines at depth 1 and the counts per
// interaction order at depth 2. The toggle and number callbacks decide by this depth what a row
// is. The plot must exist already, because each line row creates its marker in it.
void fill_line_table() {
  const std::vector<qelvox_gui::ElementRow> rows = qelvox_gui::line_table_rows(*page.results);
  // A record without history is still plotted; the table just stays empty.
  if (rows.empty()) {
    std::fprintf(stderr, "QLVO file contains no history!\n");
    return;
  }
  for (const qelvox_gui::ElementRow &element : rows) {
    GtkTreeIter element_iter;
    gtk_tree_store_append(page.countsTS, &element_iter, nullptr);
    gtk_tree_store_set(page.countsTS, &element_iter, ELEMENT_COLUMN, element.symbol.c_str(), LINE_COLUMN, "all",
                       SHOW_LINE_COLUMN, FALSE, CONSISTENT_COLUMN, TRUE, INTERACTION_COLUMN, "all", COUNTS_COLUMN,
                       element.total_counts, -1);
    for (const qelvox_gui::LineRow &line : element.lines) {
      GtkTreeIter line_iter;
      gtk_tree_store_append(page.countsTS, &line_iter, &element_iter);
      // CHILD_COLUMN holds a bare pointer to the marker without a reference, which is why the
      // table is cleared before the plot is removed.
      gtk_tree_store_set(page.countsTS, &line_iter, LINE_COLUMN, line.name.c_str(), ENERGY_COLUMN, line.energy_kev,
                         SHOW_LINE_COLUMN, FALSE, CONSISTENT_COLUMN, TRUE, CHILD_COLUMN, new_marker(line.energy_kev),
                         INTERACTION_COLUMN, "all", COUNTS_COLUMN, line.total_counts, -1);
      for (const qelvox_gui::OrderCounts &order : line.orders) {
        GtkTreeIter order_iter;
        gtk_tree_store_append(page.countsTS, &order_iter, &line_iter);
        // The store copies the string, so the temporary from std::to_string may die at the end of
        // the statement.
        gtk_tree_store_set(page.countsTS, &order_iter, INTERACTION_COLUMN, std::to_string(order.order).c_str(),
                           COUNTS_COLUMN, order.counts, -1);
      }
    }
  }
}

// Every spectrum the plot draws must be there: a record from the reader
// has them all, this only keeps a damaged one from being read past its end.
bool plottable(const qel_output &out) {
  // The tests run from the outside in, so each pointer is checked before it is followed.
  if (out.input == nullptr || out.input->detector == nullptr || out.input->detector->nchannels < 1) return false;
  if (out.ninteractions < 1 || out.channels_conv == nullptr || out.channels_unconv == nullptr) return false;
  // The arrays are indexed by order up to and including ninteractions: with 4 interactions and no
  // zero order, entries 1 to 4 are checked and entry 0 is left unread, just as show_results does.
  for (int i = out.use_zero_interactions ? 0 : 1; i <= out.ninteractions; i++)
    if (out.channels_conv[i] == nullptr || out.channels_unconv[i] == nullptr) return false;
  return true;
}

// Rebuilds the page from page.results, which must have passed plottable. The order of steps
// matters: the old rows and plot go first, then the limits are computed, then axes, curves and
// finally markers, which depend on those limits.
void show_results() {
  const qel_output &out = *page.results;
  const qel_detector &detector = *out.input->detector;
  const int n = out.ninteractions;
  const int nchannels = detector.nchannels;

  block_canvas_handlers(false);
  remove_every_child(page.spectra_button_box);
  // The hint was a child of the box just emptied, so the pointer would dangle.
  page.hint_label = nullptr;
  gtk_tree_store_clear(page.countsTS);
  remove_plot();
  new_plot();

  // The spectrum of the highest order sets the height, with a fifth to spare: a maximum of 1000
  // counts gives a limit of 1200.
  page.plot_ymax_conv = 1.2 * qel_maxval_double(out.channels_conv[n], nchannels);
  page.plot_ymax_unconv = 1.2 * qel_maxval_double(out.channels_unconv[n], nchannels);
  // A logarithmic axis cannot start at 0, so it starts at one count.
  page.plot_ymin = page.current_scale == 1 ? 1.0 : 0.0;
  page.plot_xmin = 0.0;
  // The upper end of the energy axis: 2048 channels with a gain of 0.02 and a zero of 0 give 40.96
  // keV, one channel width past the last point drawn at 40.94.
  page.plot_xmax = nchannels * detector.gain + detector.zero;

  const double ymax = plotted_ymax();
  gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_X, get_tickstep(0.0, page.plot_xmax), 5);
  if (page.current_scale == 0) gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_Y, get_tickstep(page.plot_ymin, ymax), 5);
  else gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_Y, 0.1, 1);
  gtk_plot_set_yscale(plot(), page.current_scale == 1 ? GTK_PLOT_SCALE_LOG10 : GTK_PLOT_SCALE_LINEAR);
  gtk_plot_set_range(plot(), page.plot_xmin, page.plot_xmax, page.plot_ymin, ymax);
  gtk_plot_clip_data(plot(), TRUE);
  style_axes();

  page.plot_child = gtk_plot_canvas_plot_new(plot());
  gtk_plot_canvas_put_child(GTK_PLOT_CANVAS(page.canvas), page.plot_child, 0.15, 0.05, 0.9, 0.85);
  gtk_widget_show(page.plot_window);
  // Lets the user drag a zoom box; init_results and empty_page turn this off while there is
  // nothing to select.
  gtk_plot_canvas_set_flags(GTK_PLOT_CANVAS(page.canvas), GTK_PLOT_CANVAS_CAN_SELECT);

  std::vector<double> energies(nchannels);
  for (int c = 0; c < nchannels; c++) energies[c] = c * detector.gain + detector.zero;
  // Moving the vector keeps its buffer, and later additions to the list do not move it either, so
  // x stays valid for all curves until remove_plot.
  page.plot_values.push_back(std::move(energies));
  const double *x = page.plot_values.back().data();

  const int first = out.use_zero_interactions ? 0 : 1;
  // Sized n + 1 so that an order is its own index; add_order fills the entries from first on.
  page.sds.assign(n + 1, nullptr);
  for (int i = first; i <= n; i++) add_order(i, first, x);

  // Shows the new rows; the curves are not in this box, so the hidden alternatives stay hidden.
  gtk_widget_show_all(page.spectra_button_box);
  repaint();
  set_page_buttons_sensitive(true);
  fill_line_table();
}

// --- Handlers ---------------------------------------------------------------

void spectrum_button_toggled_cb(GtkToggleButton *button, spectra_data *sd) {
  // Just the curve of the selected kind is switched. The other one is hidden already, and
  // radio_conv_changed_cb leaves it so for an unchecked order.
  GtkPlotData *curve = page.current_conv == QEL_PLOT_CONVOLUTED ? sd->dataset_conv : sd->dataset_unconv;
  const bool active = gtk_toggle_button_get_active(button);
  if (active) gtk_widget_show(GTK_WIDGET(curve));
  else gtk_widget_hide(GTK_WIDGET(curve));
  // A hidden spectrum cannot have its properties edited.
  gtk_widget_set_sensitive(sd->button, active);
  repaint();
}

void spectrum_button_clicked_cb(GtkButton *, spectra_data *sd) {
  page.spectra_properties_dataset_active = sd->dataset_conv;
  GtkPlotLineStyle style;
  GdkCapStyle cap;
  GdkJoinStyle join;
  gfloat width;
  GdkColor colour;
  gtk_plot_data_get_line_attributes(sd->dataset_conv, &style, &cap, &join, &width, &colour);
  // Setting the combo box and the spin button from code emits the same signals as a user's change.
  // Unblocked, they would write to the curve while the dialog is still being filled, for instance
  // a width rounded by the spin button.
  g_signal_handler_block(page.spectra_properties_linestyleW, page.spectra_properties_linestyleG);
  g_signal_handler_block(page.spectra_properties_widthW, page.spectra_properties_widthG);
  g_signal_handler_block(page.spectra_properties_colorW, page.spectra_properties_colorG);
  gtk_color_button_set_color(GTK_COLOR_BUTTON(page.spectra_properties_colorW), &colour);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(page.spectra_properties_widthW), width);
  // The combo box has no entry for other styles and then keeps its previous selection. Entry 0,
  // Solid, stands for GTK_PLOT_LINE_SOLID, hence the shift by one.
  if (style >= GTK_PLOT_LINE_SOLID && style <= GTK_PLOT_LINE_DOT_DASH_DASH)
    gtk_combo_box_set_active(GTK_COMBO_BOX(page.spectra_properties_linestyleW), style - 1);
  g_signal_handler_unblock(page.spectra_properties_linestyleW, page.spectra_properties_linestyleG);
  g_signal_handler_unblock(page.spectra_properties_widthW, page.spectra_properties_widthG);
  g_signal_handler_unblock(page.spectra_properties_colorW, page.spectra_properties_colorG);
  gtk_dialog_run(GTK_DIALOG(page.spectra_propertiesW));
  // Hidden rather than destroyed, because the same dialog and its widgets serve the next click.
  gtk_widget_hide(page.spectra_propertiesW);
}

// Replaces one of the active data set's line attributes by what change
// does to them.
template <typename Change>
void change_active_line(Change change) {
  GtkPlotData *data = page.spectra_properties_dataset_active;
  // Null until a properties button has been clicked, and again after the plot was removed.
  if (data == nullptr) return;
  GtkPlotLineStyle style;
  GdkCapStyle cap;
  GdkJoinStyle join;
  gfloat width;
  GdkColor colour;
  // The library sets the attributes together, so the current ones are read first; cap and join
  // pass through unchanged.
  gtk_plot_data_get_line_attributes(data, &style, &cap, &join, &width, &colour);
  change(style, width, colour);
  gtk_plot_data_set_line_attributes(data, style, cap, join, width, &colour);
  repaint();
}

// The reverse of the mapping in spectrum_button_clicked_cb: entry 2, Dashed, becomes style 3. No
// selection, reported as -1, means no line.
void spectra_linestyle_changed_cb(GtkComboBox *combo, gpointer) {
  const gint entry = gtk_combo_box_get_active(combo);
  change_active_line([&](GtkPlotLineStyle &style, gfloat &, GdkColor &) {
    style = entry < 0 ? GTK_PLOT_LINE_NONE : static_cast<GtkPlotLineStyle>(entry + 1);
  });
}

void spectra_width_changed_cb(GtkSpinButton *spin, gpointer) {
  const gfloat value = static_cast<gfloat>(gtk_spin_button_get_value(spin));
  change_active_line([&](GtkPlotLineStyle &, gfloat &width, GdkColor &) { width = value; });
}

void spectra_color_changed_cb(GtkColorButton *button, gpointer) {
  GdkColor chosen;
  gtk_color_button_get_color(button, &chosen);
  change_active_line([&](GtkPlotLineStyle &, gfloat &, GdkColor &colour) { colour = chosen; });
}

// Builds the dialog once; spectrum_button_clicked_cb fills and runs it for the chosen curve. The
// three change handlers apply an edit at once, so closing the dialog has nothing left to confirm.
void init_spectra_properties(GtkWidget *window) {
  page.spectra_propertiesW = gtk_dialog_new_with_buttons(
      "Spectrum properties", GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_STOCK_CLOSE,
      GTK_RESPONSE_ACCEPT, nullptr);
  // Closing by the window frame would otherwise destroy the dialog and leave the stored widget
  // pointers dangling.
  g_signal_connect(page.spectra_propertiesW, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  GtkWidget *table = gtk_table_new(3, 2, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(table), 5);
  gtk_table_set_row_spacings(GTK_TABLE(table), 3);
  gtk_table_set_col_spacings(GTK_TABLE(table), 5);
  page.spectra_properties_linestyleW = gtk_combo_box_text_new();
  // The order must follow GtkPlotLineStyle from GTK_PLOT_LINE_SOLID on, since both directions of
  // the mapping just add or subtract one.
  for (const char *style : {"Solid", "Dotted", "Dashed", "Dot - Dash", "Dot - Dot - Dash", "Dot - Dash - Dash"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(page.spectra_properties_linestyleW), style);
  // Widths run from 0.1 to 10 in steps of 0.1, starting at 1, shown with one decimal.
  page.spectra_properties_widthW = gtk_spin_button_new(
      GTK_ADJUSTMENT(gtk_adjustment_new(1, 0.1, 10, 0.1, 0.5, 0)), 0.1, 1);
  page.spectra_properties_colorW = gtk_color_button_new();
  gtk_color_button_set_use_alpha(GTK_COLOR_BUTTON(page.spectra_properties_colorW), FALSE);
  const char *labels[] = {"Line style", "Line width", "Line color"};
  GtkWidget *fields[] = {page.spectra_properties_linestyleW, page.spectra_properties_widthW,
                         page.spectra_properties_colorW};
  for (guint row = 0; row < 3; row++) {
    GtkWidget *label = gtk_label_new(labels[row]);
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), fields[row], 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  }
  gtk_widget_show_all(table);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(page.spectra_propertiesW))), table, TRUE, TRUE,
                     0);
  page.spectra_properties_linestyleG = g_signal_connect(page.spectra_properties_linestyleW, "changed",
                                                        G_CALLBACK(spectra_linestyle_changed_cb), nullptr);
  page.spectra_properties_widthG = g_signal_connect(page.spectra_properties_widthW, "value-changed",
                                                    G_CALLBACK(spectra_width_changed_cb), nullptr);
  page.spectra_properties_colorG = g_signal_connect(page.spectra_properties_colorW, "color-set",
                                                    G_CALLBACK(spectra_color_changed_cb), nullptr);
}

// Serves both title entries: which is 1 for the intensity axis and 0 for the energy axis. It runs
// at every edit of the text. The title is stored even without a plot, so that style_axes can use
// it for the next one.
void axis_title_changed_cb(GtkEntry *entry, gpointer which) {
  const bool y_axis = GPOINTER_TO_INT(which) == 1;
  (y_axis ? page.yaxis_title : page.xaxis_title) = gtk_entry_get_text(entry);
  if (page.plot_window == nullptr) return;
  GtkPlotAxis *axis = gtk_plot_get_axis(plot(), y_axis ? GTK_PLOT_AXIS_LEFT : GTK_PLOT_AXIS_BOTTOM);
  gtk_plot_axis_set_title(axis, gtk_entry_get_text(entry));
  repaint();
}

// The new scale and minimum are stored before zoom_out, which reads them for the range, the labels
// and the linear tick step. Switching the scale therefore also drops a zoom. Without a plot the
// choice is remembered and applied by show_results.
void scale_combo_changed_cb(GtkComboBox *combo, gpointer) {
  page.current_scale = gtk_combo_box_get_active(combo) == 1 ? 1 : 0;
  if (page.plot_window == nullptr) return;
  if (page.current_scale == 1) {
    gtk_plot_set_yscale(plot(), GTK_PLOT_SCALE_LOG10);
    page.plot_ymin = 1.0;
    gtk_plot_set_ticks(plot(), GTK_PLOT_AXIS_Y, 0.1, 1);
  } else {
    gtk_plot_set_yscale(plot(), GTK_PLOT_SCALE_LINEAR);
    page.plot_ymin = 0.0;
  }
  zoom_out();
}

// Connected to the convoluted button alone; picking the other radio button untoggles this one, so
// one handler sees both changes.
void radio_conv_changed_cb(GtkToggleButton *button, gpointer) {
  page.current_conv = gtk_toggle_button_get_active(button) ? QEL_PLOT_CONVOLUTED : QEL_PLOT_UNCONVOLUTED;
  for (spectra_data *sd : page.sds) {
    // Skips the empty entry for an undrawn order 0 and the unchecked orders, whose two curves are
    // both hidden; checking such an order later shows the kind selected then.
    if (sd == nullptr || !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sd->checkButton))) continue;
    const bool conv = page.current_conv == QEL_PLOT_CONVOLUTED;
    gtk_widget_hide(GTK_WIDGET(conv ? sd->dataset_unconv : sd->dataset_conv));
    gtk_widget_show(GTK_WIDGET(conv ? sd->dataset_conv : sd->dataset_unconv));
  }
  // The two kinds have different upper limits, so the full range is set anew, after current_conv
  // has changed.
  if (page.plot_window != nullptr) zoom_out();
}

GtkWidget *labelled_row(const char *text, GtkWidget *field) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(text), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), field, FALSE, FALSE, 0);
  return row;
}

// --- Canvas -----------------------------------------------------------------

void spectra_region_changed_cb(GtkPlotCanvas *canvas, gdouble x1, gdouble y1, gdouble x2, gdouble y2, gpointer) {
  if (page.plot_window == nullptr) return;
  // The box may be dragged in either direction, so the corners are sorted first; these are
  // canvas-relative coordinates with y growing downwards.
  const double xmin_rel = std::min(x1, x2), xmax_rel = std::max(x1, x2);
  const double ymin_rel = std::min(y1, y2), ymax_rel = std::max(y1, y2);
  gint px1, py1, px2, py2;
  gtk_plot_canvas_get_pixel(canvas, xmin_rel, ymin_rel, &px1, &py1);
  gtk_plot_canvas_get_pixel(canvas, xmax_rel, ymax_rel, &px2, &py2);
  // Measured in screen pixels, so a slight movement during a click does not zoom: a box 14 pixels
  // wide is ignored, one 15 wide and high is accepted.
  if (px2 - px1 <= smallest_zoom_box || py2 - py1 <= smallest_zoom_box) return;

  double xmin, xmax, ymin, ymax;
  gtk_plot_get_point(plot(), px1, py1, &xmin, &ymax);  // the upper corner: the larger intensity
  gtk_plot_get_point(plot(), px2, py2, &xmax, &ymin);
  const double data_ymax = plotted_ymax();
  // Keeps the zoom inside the full range; a box from 35 to 50 keV on a plot ending at 40.96 shows
  // 35 to 40.96.
  xmin = std::max(xmin, page.plot_xmin);
  xmax = std::min(xmax, page.plot_xmax);
  ymin = std::max(ymin, page.plot_ymin);
  ymax = std::min(ymax, data_ymax);
  // Rejects a box that lies outside the data. Written as a negated condition, it also rejects a
  // coordinate that is not a number, because comparisons with one are false.
  if (!(xmax >= page.plot_xmin && xmin <= page.plot_xmax && ymax >= page.plot_ymin && ymin <= data_ymax)) return;
  // Clamping a box beside the data leaves it inverted or empty.
  if (!(xmax > xmin && ymax > ymin)) return;
  // Energy labels get their decimals from the width of the zoomed range; zoom_out goes back to
  // none.
  show_range(xmin, xmax, ymin, ymax, qelvox_gui::energy_label_decimals(xmax - xmin));
}

// Single presses pass through untouched, and returning FALSE leaves the event to the canvas, which
// needs it for dragging a box.
gboolean spectra_region_double_clicked_cb(GtkWidget *, GdkEventButton *event, gpointer) {
  if (event->type == GDK_2BUTTON_PRESS) zoom_out();
  return FALSE;
}

gboolean spectra_region_mouse_moved_cb(GtkWidget *widget, GdkEventMotion *, coords_data *coords) {
  // Needs the plot to convert pixels and the record for the detector's calibration.
  if (page.plot_window == nullptr || page.results == nullptr) return FALSE;
  gint px, py;
  gtk_widget_get_pointer(widget, &px, &py);
  double x, y, xmin, xmax, ymin, ymax;
  gtk_plot_get_point(plot(), px, py, &x, &y);
  // The ranges come from the plot, not from the page, so that they are those of the current zoom.
  // Outside them the entries keep the last values shown.
  gtk_plot_get_xrange(plot(), &xmin, &xmax);
  gtk_plot_get_yrange(plot(), &ymin, &ymax);
  if (x < xmin || x > xmax || y < ymin || y > ymax) return FALSE;
  const qel_detector &detector = *page.results->input->detector;
  char text[64];
  std::snprintf(text, sizeof text, "%lg", x);
  gtk_entry_set_text(GTK_ENTRY(coords->xCoordW), text);
  // Channels were placed at c * gain + zero by show_results; the same zero and gain are passed
  // here to get from the energy back to a channel.
  std::snprintf(text, sizeof text, "%i", qelvox_gui::channel_of_energy(x, detector.zero, detector.gain));
  gtk_entry_set_text(GTK_ENTRY(coords->channelCoordW), text);
  std::snprintf(text, sizeof text, "%lg", y);
  gtk_entry_set_text(GTK_ENTRY(coords->yCoordW), text);
  return FALSE;
}

// Runs on every expose, so it returns at once unless the height has changed. A height of 1 or less
// means that the widget has not been given its place yet.
gboolean resize_canvas_cb(GtkWidget *widget, GdkEventExpose *, gpointer) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (allocation.height == page.canvas_height || allocation.height <= 1) return FALSE;
  // Stored before the repaint, so the exposes this causes find the height unchanged and do not
  // rescale again.
  page.canvas_height = allocation.height;
  // Height decides and width follows, which keeps the page's proportions: 476 pixels give 476 /
  // 595 = 0.8 and a requested width of 673.
  const double magnification = static_cast<double>(allocation.height) / canvas_height_full;
  gtk_plot_canvas_set_magnification(GTK_PLOT_CANVAS(widget), magnification);
  gtk_widget_set_size_request(widget, static_cast<gint>(canvas_width * magnification), -1);
  repaint();
  return FALSE;
}

// --- Line table -------------------------------------------------------------

void set_marker(GtkTreeIter *line_iter, bool shown) {
  gpointer marker = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(page.countsTS), line_iter, CHILD_COLUMN, &marker, -1);
  gtk_tree_store_set(page.countsTS, line_iter, SHOW_LINE_COLUMN, shown, -1);
  if (marker == nullptr) return;
  if (shown) gtk_widget_show(GTK_WIDGET(marker));
  else gtk_widget_hide(GTK_WIDGET(marker));
}

// Lists the check marks of an element's lines in row order, the form in which the model computes
// the element's own state; an element without lines gives an empty list.
std::vector<bool> lines_shown(GtkTreeIter *element_iter) {
  std::vector<bool> shown;
  GtkTreeIter child;
  GtkTreeModel *model = GTK_TREE_MODEL(page.countsTS);
  for (gboolean more = gtk_tree_model_iter_children(model, &child, element_iter); more;
       more = gtk_tree_model_iter_next(model, &child)) {
    gboolean value = FALSE;
    gtk_tree_model_get(model, &child, SHOW_LINE_COLUMN, &value, -1);
    shown.push_back(value);
  }
  return shown;
}

// A click on a line flips that line; a click on an element sets its lines to what the model
// decides from the element's present state. Either way element_iter ends up at the element row,
// whose own mark is then worked out from its lines.
void cell_active_toggle(GtkCellRendererToggle *, gchar *path_text, gpointer) {
  GtkTreeModel *model = GTK_TREE_MODEL(page.countsTS);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_from_string(model, &iter, path_text)) return;
  const int depth = gtk_tree_store_iter_depth(page.countsTS, &iter);
  GtkTreeIter element_iter;
  if (depth == 1) {
    gboolean shown = FALSE;
    gtk_tree_model_get(model, &iter, SHOW_LINE_COLUMN, &shown, -1);
    set_marker(&iter, !shown);
    gtk_tree_model_iter_parent(model, &element_iter, &iter);
  } else if (depth == 0) {
    element_iter = iter;
    gboolean shown = FALSE, consistent = TRUE;
    gtk_tree_model_get(model, &iter, SHOW_LINE_COLUMN, &shown, CONSISTENT_COLUMN, &consistent, -1);
    // One value per line, in row order, so the loop below can walk rows and values side by side.
    const std::vector<bool> now =
        qelvox_gui::lines_after_element_click({shown != FALSE, consistent != FALSE}, lines_shown(&iter).size());
    GtkTreeIter child;
    std::size_t k = 0;
    for (gboolean more = gtk_tree_model_iter_children(model, &child, &iter); more;
         more = gtk_tree_model_iter_next(model, &child))
      set_marker(&child, now[k++]);
  } else {
    return;
  }
  // Read back from the store after the change. The element's mark can be inconsistent when its
  // lines differ.
  const qelvox_gui::ElementShow state = qelvox_gui::element_show(lines_shown(&element_iter));
  gtk_tree_store_set(page.countsTS, &element_iter, SHOW_LINE_COLUMN, state.shown, CONSISTENT_COLUMN, state.consistent,
                     -1);
  repaint();
}

// One renderer draws the whole column, so each branch sets visible and activatable again;
// otherwise a row would inherit them from the row drawn before it. Rows at depth 2, the
// interaction orders, have no check box.
void cell_visible_toggle(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model, GtkTreeIter *iter,
                         gpointer) {
  const int depth = gtk_tree_store_iter_depth(GTK_TREE_STORE(model), iter);
  if (depth == 2) {
    g_object_set(renderer, "visible", FALSE, "activatable", FALSE, nullptr);
    return;
  }
  gboolean shown = FALSE, consistent = TRUE;
  gtk_tree_model_get(model, iter, SHOW_LINE_COLUMN, &shown, CONSISTENT_COLUMN, &consistent, -1);
  g_object_set(renderer, "visible", TRUE, "activatable", TRUE, "active", shown, "inconsistent", !consistent, nullptr);
}

// Formats a number column; the column index arrives as user data. Energy is meaningful for line
// rows alone, so it is blank at the other depths, where the store would otherwise show 0.
void cell_print_double(GtkTreeViewColumn *, GtkCellRenderer *renderer, GtkTreeModel *model, GtkTreeIter *iter,
                       gpointer column) {
  const int col = GPOINTER_TO_INT(column);
  if (col == ENERGY_COLUMN && gtk_tree_store_iter_depth(GTK_TREE_STORE(model), iter) != 1) {
    g_object_set(renderer, "text", "", nullptr);
    return;
  }
  double value = 0;
  gtk_tree_model_get(model, iter, col, &value, -1);
  char text[64];
  std::snprintf(text, sizeof text, "%lg", value);
  g_object_set(renderer, "text", text, nullptr);
}

// Creates the store and its view, and returns the scrolled window around them for the lower pane.
GtkWidget *new_line_table() {
  // The types must stand in the order of the column constants; CHILD_COLUMN is the plain pointer
  // and has no visible column.
  page.countsTS = gtk_tree_store_new(N_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_BOOLEAN,
                                     G_TYPE_BOOLEAN, G_TYPE_POINTER, G_TYPE_STRING, G_TYPE_DOUBLE);
  page.countsTV = gtk_tree_view_new_with_model(GTK_TREE_MODEL(page.countsTS));
  g_object_unref(page.countsTS);  // the view keeps it
  auto text_column = [](const char *title, int column, bool centred, bool as_double) {
    GtkCellRenderer *renderer = gtk_cell_renderer_text_new();
    if (centred) g_object_set(renderer, "xalign", 0.5, nullptr);
    GtkTreeViewColumn *col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, title);
    gtk_tree_view_column_pack_start(col, renderer, TRUE);
    // Numbers go through cell_print_double for their format and blanks; text is bound directly to
    // the store.
    if (as_double)
      gtk_tree_view_column_set_cell_data_func(col, renderer, cell_print_double, GINT_TO_POINTER(column), nullptr);
    else
      gtk_tree_view_column_add_attribute(col, renderer, "text", column);
    if (centred) gtk_tree_view_column_set_alignment(col, 0.5);
    gtk_tree_view_append_column(GTK_TREE_VIEW(page.countsTV), col);
  };
  text_column("Element", ELEMENT_COLUMN, true, false);
  text_column("XRF line", LINE_COLUMN, true, false);
  text_column("Energy", ENERGY_COLUMN, true, true);
  GtkCellRenderer *toggle = gtk_cell_renderer_toggle_new();
  gtk_cell_renderer_toggle_set_radio(GTK_CELL_RENDERER_TOGGLE(toggle), FALSE);
  g_object_set(toggle, "activatable", TRUE, nullptr);
  g_signal_connect(toggle, "toggled", G_CALLBACK(cell_active_toggle), nullptr);
  GtkTreeViewColumn *show = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(show, "Show line");
  gtk_tree_view_column_pack_start(show, toggle, TRUE);
  // The mark's state comes from the store at each drawing, so cell_active_toggle changes the store
  // and not the renderer.
  gtk_tree_view_column_set_cell_data_func(show, toggle, cell_visible_toggle, nullptr, nullptr);
  gtk_tree_view_column_set_alignment(show, 0.5);
  gtk_tree_view_append_column(GTK_TREE_VIEW(page.countsTV), show);
  text_column("# Interactions", INTERACTION_COLUMN, true, false);
  text_column("Intensity", COUNTS_COLUMN, false, true);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), page.countsTV);
  return scrolled;
}

// --- Rendering --------------------------------------------------------------

// Draws the canvas into a context whose user units span width x height,
// as large as fits without distorting it (a printed page's margins leave
// an area of another shape).
void render_canvas(cairo_t *cr, double width, double height) {
  cairo_save(cr);
  // The smaller ratio wins: an area of 421 by 400 gives min(0.5, 0.67) = 0.5, leaving part of the
  // height empty. Save and restore keep this scale from affecting what the caller draws later.
  const double scale = std::min(width / canvas_width, height / canvas_height_full);
  cairo_scale(cr, scale, scale);
  gtk_plot_canvas_export_cairo(GTK_PLOT_CANVAS(page.canvas), cr);
  cairo_restore(cr);
}

// GTK calls this for the single page set up in results_print.
void draw_page(GtkPrintOperation *, GtkPrintContext *context, gint, gpointer) {
  page.printed_width = gtk_print_context_get_width(context);
  page.printed_height = gtk_print_context_get_height(context);
  render_canvas(gtk_print_context_get_cairo_context(context), gtk_print_context_get_width(context),
                gtk_print_context_get_height(context));
  repaint();
}

// Not editable by the user, though the mouse handler can still set its text.
GtkWidget *coordinate_entry() {
  GtkWidget *entry = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  gtk_widget_set_size_request(entry, 100, -1);
  return entry;
}

}  // namespace

// --- Interface --------------------------------------------------------------

void zoom_out() {
  // Called from double clicks and from changes of scale or spectrum kind, after these have updated
  // the page state it reads.
  if (page.plot_window == nullptr) return;
  show_range(page.plot_xmin, page.plot_xmax, page.plot_ymin, plotted_ymax(), 0);
}

bool export_spectra(const char *filename, const char *filter_name) {
  // The first three characters of the filter name choose the format, so the names in
  // export_button_clicked_cb must start with EPS, PDF or PNG. Anything else returns false before a
  // file is created. filter_name must not be null.
  const std::string kind(filter_name, strnlen(filter_name, 3));
  const char *suffix = kind == "EPS" ? ".eps" : kind == "PDF" ? ".pdf" : kind == "PNG" ? ".png" : nullptr;
  if (suffix == nullptr) return false;
  const std::string path = qelvox_gui::with_suffix(filename, suffix);
  cairo_surface_t *surface = nullptr;
  if (kind == "EPS") {
    surface = cairo_ps_surface_create(path.c_str(), canvas_width, canvas_height_full);
    cairo_ps_surface_set_eps(surface, TRUE);
  } else if (kind == "PDF") {
    surface = cairo_pdf_surface_create(path.c_str(), canvas_width, canvas_height_full);
  } else {
    // PNG is drawn into memory at one pixel per point and written afterwards; the two other
    // surfaces write to the path themselves.
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvas_width, canvas_height_full);
  }
  cairo_t *cr = cairo_create(surface);
  render_canvas(cr, canvas_width, canvas_height_full);
  repaint();
  if (kind != "PNG") cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo records errors in the surface instead of returning them, so a path that cannot be opened
  // shows up here and not at creation.
  bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (kind == "PNG") written = written && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // Finishing writes out the rest of an EPS or PDF file, so the status is read once more
  // afterwards; it has to happen before the surface is destroyed.
  cairo_surface_finish(surface);
  written = written && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) std::fprintf(stderr, "%s could not be written\n", path.c_str());
  return written;
}

// Runs one print operation, with a dialog or, depending on action, straight to export_filename. A
// null export_filename leaves the destination to the action.
GtkPrintOperationResult results_print(GtkPrintOperationAction action, GtkWidget *window,
                                      const char *export_filename) {
  GtkPrintOperation *operation = gtk_print_operation_new();
  if (page.print_settings != nullptr) gtk_print_operation_set_print_settings(operation, page.print_settings);
  gtk_print_operation_set_default_page_setup(operation, page.page_setup);
  gtk_print_operation_set_show_progress(operation, TRUE);
  gtk_print_operation_set_track_print_status(operation, TRUE);
  gtk_print_operation_set_n_pages(operation, 1);
  if (export_filename != nullptr) gtk_print_operation_set_export_filename(operation, export_filename);
  g_signal_connect(operation, "draw-page", G_CALLBACK(draw_page), nullptr);
  GtkPrintOperationResult result = gtk_print_operation_run(operation, action, GTK_WINDOW(window), nullptr);
  if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
    if (page.print_settings != nullptr) g_object_unref(page.print_settings);
    // The operation lends its settings, so a reference is taken before it is released. Dropping
    // the page's old reference first does no harm even if both are the same object, as the
    // operation still holds its own.
    page.print_settings = GTK_PRINT_SETTINGS(g_object_ref(gtk_print_operation_get_print_settings(operation)));
  }
  g_object_unref(operation);
  return result;
}

void print_button_clicked_cb(GtkWidget *, gpointer window) {
  results_print(GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, GTK_WIDGET(window), nullptr);
}

void export_button_clicked_cb(GtkWidget *, gpointer window) {
  GtkWidget *chooser = gtk_file_chooser_dialog_new("Export spectra", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE,
                                                   GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // Starts in the folder of the record's output file; without one the chooser keeps its default
  // folder.
  if (page.results != nullptr && page.results->input->general->outputfile != nullptr) {
    gchar *folder = g_path_get_dirname(page.results->input->general->outputfile);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
    g_free(folder);
  }
  const char *filters[][2] = {{"*.eps", "EPS (Encapsulated PostScript)"},
                              {"*.pdf", "PDF (Adobe Portable Document Format)"},
                              {"*.png", "PNG (Portable Network Graphics)"}};
  for (const auto &f : filters) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, f[0]);
    gtk_file_filter_set_name(filter, f[1]);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The chooser returns a new string that has to be freed, while the filter and its name remain
    // the chooser's and are used before it is destroyed.
    gchar *filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    GtkFileFilter *filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
    const char *name = filter != nullptr ? gtk_file_filter_get_name(filter) : nullptr;
    if (filename != nullptr && name != nullptr) export_spectra(filename, name);
    g_free(filename);
  }
  gtk_widget_destroy(chooser);
}

// Builds a fresh dialog from the page state at each click. Changes take effect at once through the
// handlers, so the dialog's response is ignored.
void settings_button_clicked_cb(GtkWidget *, gpointer window) {
  GtkWidget *dialog = gtk_dialog_new_with_buttons(
      "Plot properties", GTK_WINDOW(window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_STOCK_CLOSE,
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_set_size_request(dialog, 350, -1);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 5);
  GtkWidget *box = gtk_vbox_new(FALSE, 5);
  GtkWidget *scale = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(scale), "Linear");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(scale), "Logarithmic");
  // The entry order above, Linear then Logarithmic, matches the values 0 and 1 of current_scale.
  gtk_combo_box_set_active(GTK_COMBO_BOX(scale), page.current_scale);
  gtk_box_pack_start(GTK_BOX(box), labelled_row("Y-axis scale", scale), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 0);
  GtkWidget *conv = gtk_radio_button_new_with_label(nullptr, "Use convoluted spectra");
  GtkWidget *unconv = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(conv), "Use unconvoluted spectra");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.current_conv == QEL_PLOT_CONVOLUTED ? conv : unconv), TRUE);
  gtk_box_pack_start(GTK_BOX(box), conv, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), unconv, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 0);
  GtkWidget *xtitle = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(xtitle), page.xaxis_title.c_str());
  GtkWidget *ytitle = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(ytitle), page.yaxis_title.c_str());
  gtk_box_pack_start(GTK_BOX(box), labelled_row("X-axis title", xtitle), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), labelled_row("Y-axis title", ytitle), FALSE, FALSE, 0);
  // Connected once filled: opening the dialog changes nothing.
  g_signal_connect(scale, "changed", G_CALLBACK(scale_combo_changed_cb), nullptr);
  g_signal_connect(conv, "toggled", G_CALLBACK(radio_conv_changed_cb), nullptr);
  g_signal_connect(xtitle, "changed", G_CALLBACK(axis_title_changed_cb), GINT_TO_POINTER(0));
  g_signal_connect(ytitle, "changed", G_CALLBACK(axis_title_changed_cb), GINT_TO_POINTER(1));
  gtk_widget_show_all(box);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Returns 1 when the file is on show and 0 when it could not be used, in which case the page is
// emptied. The old record is released before path is read, so path must not point into that
// record.
int plot_spectra_from_file(const char *path) {
  if (page.results != nullptr) qel_free_output(page.results);
  // Cleared at once, so a failed read leaves no pointer to the freed record. The old curves can
  // stay until they are replaced, because they draw from copies.
  page.results = nullptr;
  qel_output *output = nullptr;
  if (qel_read_output_xml(path, &output) == 0 || output == nullptr || !plottable(*output)) {
    // A read that failed or a record that cannot be plotted may still have left an allocated
    // record.
    if (output != nullptr) qel_free_output(output);
    std::fprintf(stderr, "%s could not be read\n", path);
    empty_page();
    return 0;
  }
  page.results = output;
  show_results();
  return 1;
}

// Builds the page and returns its outer scrolled window for the caller to place. Meant to run
// once, before a file is loaded: the other functions use the widgets and colours created here.
GtkWidget *init_results(GtkWidget *window) {
  page.window = window;
  allocate_colour(white_plot, "white");
  allocate_colour(blue_plot, "blue");
  allocate_colour(red_plot, "red");
  allocate_colour(green_plot, "green");
  allocate_colour(black_plot, "black");
  allocate_colour(purple_plot, "purple");
  allocate_colour(yellow_plot, "yellow");
  allocate_colour(pink_plot, "pink");

  page.canvas = gtk_plot_canvas_new(canvas_width, canvas_height_full, 0.75);
  gtk_plot_canvas_unset_flags(GTK_PLOT_CANVAS(page.canvas),
                              static_cast<GtkPlotCanvasFlags>(GTK_PLOT_CANVAS_CAN_SELECT | GTK_PLOT_CANVAS_CAN_SELECT_ITEM));
  gtk_plot_canvas_set_background(GTK_PLOT_CANVAS(page.canvas), &white_plot);
  page.coords.xCoordW = coordinate_entry();
  page.coords.channelCoordW = coordinate_entry();
  page.coords.yCoordW = coordinate_entry();
  page.spectra_region_changedG =
      g_signal_connect(page.canvas, "select-region", G_CALLBACK(spectra_region_changed_cb), nullptr);
  page.spectra_region_double_clickedG =
      g_signal_connect(page.canvas, "button-press-event", G_CALLBACK(spectra_region_double_clicked_cb), nullptr);
  page.spectra_region_mouse_movedG =
      g_signal_connect(page.canvas, "motion-notify-event", G_CALLBACK(spectra_region_mouse_moved_cb), &page.coords);
  // Blocked directly, because canvas_handlers_blocked starts out true and
  // block_canvas_handlers(true) would return without doing anything. The expose handler connected
  // below stays active, so the canvas scales even without a plot.
  g_signal_handler_block(page.canvas, page.spectra_region_changedG);
  g_signal_handler_block(page.canvas, page.spectra_region_double_clickedG);
  g_signal_handler_block(page.canvas, page.spectra_region_mouse_movedG);
  page.canvas_handlers_blocked = true;
  g_signal_connect(page.canvas, "expose-event", G_CALLBACK(resize_canvas_cb), nullptr);

  GtkWidget *column = gtk_vbox_new(FALSE, 5);
  page.spectra_button_box = gtk_vbox_new(TRUE, 3);
  show_hint();
  gtk_box_pack_start(GTK_BOX(column), page.spectra_button_box, TRUE, FALSE, 2);
  page.print_button = gtk_button_new_from_stock(GTK_STOCK_PRINT);
  page.export_button = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
  page.settings_button = gtk_button_new_from_stock(GTK_STOCK_PROPERTIES);
  g_signal_connect(page.print_button, "clicked", G_CALLBACK(print_button_clicked_cb), window);
  g_signal_connect(page.export_button, "clicked", G_CALLBACK(export_button_clicked_cb), window);
  g_signal_connect(page.settings_button, "clicked", G_CALLBACK(settings_button_clicked_cb), window);
  for (GtkWidget *button : {page.print_button, page.export_button, page.settings_button})
    gtk_box_pack_start(GTK_BOX(column), button, FALSE, FALSE, 2);
  // Possible from here on, as the three buttons now exist; show_results enables them once there is
  // a plot.
  set_page_buttons_sensitive(false);
  GtkWidget *coords = gtk_table_new(3, 2, FALSE);
  gtk_table_set_row_spacings(GTK_TABLE(coords), 3);
  gtk_table_set_col_spacings(GTK_TABLE(coords), 3);
  const char *labels[] = {"Energy (keV)", "Channel number", "Intensity"};
  GtkWidget *entries[] = {page.coords.xCoordW, page.coords.channelCoordW, page.coords.yCoordW};
  for (guint row = 0; row < 3; row++) {
    gtk_table_attach_defaults(GTK_TABLE(coords), gtk_label_new(labels[row]), 0, 1, row, row + 1);
    gtk_table_attach_defaults(GTK_TABLE(coords), entries[row], 1, 2, row, row + 1);
  }
  gtk_box_pack_start(GTK_BOX(column), coords, FALSE, FALSE, 2);

  GtkWidget *upper = gtk_hbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(upper), page.canvas, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(upper), column, FALSE, FALSE, 2);
  GtkWidget *frame = gtk_frame_new(nullptr);
  // The upper pane is packed without permission to shrink, so this request is the smallest height
  // the divider can leave it.
  gtk_widget_set_size_request(frame, -1, 148);
  gtk_container_add(GTK_CONTAINER(frame), upper);
  GtkWidget *paned = gtk_vpaned_new();
  gtk_paned_pack1(GTK_PANED(paned), frame, TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(paned), new_line_table(), TRUE, TRUE);
  // The canvas's width follows the upper pane's height (842/595 of it), so
  // the split starts low enough that canvas and column fit the main window's
  // default width; the user can still drag it.
  gtk_paned_set_position(GTK_PANED(paned), 450);

  page.print_settings = gtk_print_settings_new();
  // Orientation and paper are set both here and in the page setup below, so that the print dialog
  // and the page layout start from the same landscape A4 page.
  gtk_print_settings_set_orientation(page.print_settings, GTK_PAGE_ORIENTATION_LANDSCAPE);
  GtkPaperSize *a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_print_settings_set_paper_size(page.print_settings, a4);
  page.page_setup = gtk_page_setup_new();
  gtk_page_setup_set_orientation(page.page_setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
  gtk_page_setup_set_paper_size_and_default_margins(page.page_setup, a4);
  gtk_paper_size_free(a4);

  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_ALWAYS, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), paned);
  init_spectra_properties(window);
  return scrolled;
}

// Returns a snapshot: the numbers and flags are copies from the moment of the call, and
// plot_window and hint_label may be gone after the next load, so ask again then. The list of
// spectra is passed by address and stays current. The values must stand in the order of the
// members of ResultsPageWidgets.
ResultsPageWidgets qelvox_gui_results_widgets() {
  return {page.canvas,         page.plot_window,      page.spectra_button_box, page.hint_label,
          page.countsTS,       page.countsTV,         page.print_button,       page.export_button,
          page.settings_button, page.coords.xCoordW,  page.coords.yCoordW,     page.coords.channelCoordW,
          page.spectra_propertiesW, &page.sds,        page.plot_xmin,          page.plot_xmax,
          page.plot_ymin,      page.plot_ymax_conv,   page.plot_ymax_unconv,   page.current_conv,
          page.current_scale,  page.canvas_handlers_blocked, page.printed_width, page.printed_height};
}
