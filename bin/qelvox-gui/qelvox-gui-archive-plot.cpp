// The archive plot window. The numbers (element list, step values, floor,
// ranges, CSV) are the plain functions of model/archive_plot_values; this
// file holds the controls and the GtkExtra plot.
#include "qelvox-gui-archive-plot.h"

#include <gtkextra/gtkextra.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/archive_plot_values.h"
#include "model/export_names.h"
#include "model/tickstep.h"
#include "qel_pht.h"
#include "qelvox-gui-dialogs.h"
#include "qelvox-gui-results.h"

namespace {

constexpr int canvas_width = 842;
constexpr int canvas_height = 595;

// The state of one plot window, handed to its signal handlers as user data. launch_archive_plot
// allocates it and destroy_archive_plot deletes it together with the archive, so nothing may use
// it once the window is destroyed.
struct archive_plot_data {
  ArchivePlotWidgets w{};
  GtkWidget *roi_start_channel_labelW = nullptr, *roi_end_channel_labelW = nullptr;
  GtkWidget *roi_start_energy_labelW = nullptr, *roi_end_energy_labelW = nullptr;
  GtkWidget *roi_interactions_labelW = nullptr;
  GtkWidget *xrf_element_labelW = nullptr, *xrf_line_labelW = nullptr, *xrf_interactions_labelW = nullptr;
  GtkWidget *plot_window = nullptr;
  qel_archive *archive = nullptr;
  std::vector<qelvox_gui::FluorData> fd;
  // Handler ids from connect_handlers. A handler that adjusts another control blocks that
  // control's own handler by its id, so that one user action does not set off further redraws.
  gulong roi_start_channel_spinnerG = 0, roi_end_channel_spinnerG = 0;
  gulong roi_start_energy_spinnerG = 0, roi_end_energy_spinnerG = 0;
  gulong xrf_line_comboG = 0;
  // The draw functions pass the data() pointers of these vectors to the plot; as members they
  // outlive the call that draws. With two scanned values x and y are grid coordinates, filled once
  // by fill_axes, and z takes the values; with one, y is replaced at each redraw.
  std::vector<double> x, y, z;  // y: scanned values 2 (two values) or plotted values (one)
  std::vector<double> plotted;  // the plotted values of the last redraw
  // Source id of a redraw waiting in the main loop, 0 when none is waiting.
  guint idle = 0;
  int nchannels = 0;
  double gain = 1, zero = 0;
  bool two_values = false;
  int redraws = 0;
};

// The window launched last, or null once it is destroyed. The accessor functions at the end read
// the plot through it.
archive_plot_data *open_plot = nullptr;

// Stands for the whole archive where the window needs detector data, channel count or interaction
// count, so the archive must hold at least this one output.
const qel_output &first_output(const archive_plot_data &apd) { return *apd.archive->output[0][0]; }

bool active(GtkWidget *toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

// Reads the number from the entry's text, not from its position: a list that starts with "0" has
// order 2 at index 2, one that starts with "1" has it at index 1. With nothing selected the order
// is 1.
int combo_order(GtkWidget *combo) {
  gchar *text = gtk_combo_box_get_active_text(GTK_COMBO_BOX(combo));
  int order = text ? std::atoi(text) : 1;
  g_free(text);
  return order;
}

// Turns the present state of the controls into one value per scan point. The active main radio
// button decides which half of the controls is read; the other half has no influence.
std::vector<double> compute_values(archive_plot_data &apd) {
  const qel_archive &archive = *apd.archive;
  if (active(apd.w.roi_radioW)) {
    qelvox_gui::RegionSettings settings;
    settings.convoluted = active(apd.w.roi_conv_radioW);
    if (active(apd.w.roi_channel_radioW)) {
      settings.first_channel = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(apd.w.roi_start_channel_spinnerW));
      settings.last_channel = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(apd.w.roi_end_channel_spinnerW));
    } else {
      // Energies are converted to channels with the first output's gain and zero, so that
      // region_values gets a channel range from either pair of spinners.
      settings.first_channel =
          qelvox_gui::channel_of_energy(gtk_spin_button_get_value(GTK_SPIN_BUTTON(apd.w.roi_start_energy_spinnerW)),
                                        apd.gain, apd.zero, apd.nchannels);
      settings.last_channel = qelvox_gui::channel_of_energy(
          gtk_spin_button_get_value(GTK_SPIN_BUTTON(apd.w.roi_end_energy_spinnerW)), apd.gain, apd.zero, apd.nchannels);
    }
    settings.order = combo_order(apd.w.roi_interactions_comboW);
    settings.cumulative = active(apd.w.roi_cumulative_radioW);
    return qelvox_gui::region_values(archive, settings);
  }
  qelvox_gui::LineSettings settings;
  const int element = gtk_combo_box_get_active(GTK_COMBO_BOX(apd.w.xrf_element_comboW));
  // Entry 0 of both lists is "All", so entry n stands for element n - 1 of the vector behind it:
  // the third element is entry 3 and fd[2]. For "All", or with nothing selected, the fields of
  // settings keep their defaults.
  if (element > 0 && element <= static_cast<int>(apd.fd.size())) {
    const qelvox_gui::FluorData &chosen = apd.fd[element - 1];
    settings.atomic_number = chosen.atomic_number;
    const int line = gtk_combo_box_get_active(GTK_COMBO_BOX(apd.w.xrf_line_comboW));
    if (line > 0 && line <= static_cast<int>(chosen.line_types.size()))
      settings.line_type = chosen.line_types[line - 1];
  }
  settings.order = combo_order(apd.w.xrf_interactions_comboW);
  settings.cumulative = active(apd.w.xrf_cumulative_radioW);
  settings.variance_reduction_history = qelvox_gui::uses_variance_reduction_history(first_output(apd));
  return qelvox_gui::line_values(archive, settings);
}

GtkPlot *plot(archive_plot_data &apd) { return GTK_PLOT(apd.plot_window); }

// plot_window is checked because plot() casts it and the canvas can be without a plot.
void repaint(archive_plot_data &apd) {
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(apd.w.canvas);
  gtk_plot_canvas_paint(canvas);
  gtk_widget_queue_draw(apd.w.canvas);
  gtk_plot_canvas_refresh(canvas);
  if (apd.plot_window) {
    gtk_plot_paint(plot(apd));
    gtk_plot_refresh(plot(apd), nullptr);
  }
}

// Left and right share one label style, top and bottom another. In a contour plot the "value" axis
// carries the second scanned value, since the intensities are shown by the colour gradient
// instead.
void label_axes(archive_plot_data &apd, bool value_axis_exponential, int value_decimals, int value_size,
                bool scan_exponential, int scan_decimals, int scan_size) {
  GtkPlot *p = plot(apd);
  for (GtkPlotAxisPos pos : {GTK_PLOT_AXIS_LEFT, GTK_PLOT_AXIS_RIGHT}) {
    GtkPlotAxis *axis = gtk_plot_get_axis(p, pos);
    gtk_plot_axis_set_labels_style(axis, value_axis_exponential ? GTK_PLOT_LABEL_EXP : GTK_PLOT_LABEL_FLOAT,
                                   value_decimals);
    gtk_plot_axis_set_labels_attributes(axis, "Helvetica", value_size, 0, nullptr, nullptr, TRUE,
                                        pos == GTK_PLOT_AXIS_LEFT ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT);
  }
  for (GtkPlotAxisPos pos : {GTK_PLOT_AXIS_TOP, GTK_PLOT_AXIS_BOTTOM}) {
    GtkPlotAxis *axis = gtk_plot_get_axis(p, pos);
    gtk_plot_axis_set_labels_style(axis, scan_exponential ? GTK_PLOT_LABEL_EXP : GTK_PLOT_LABEL_FLOAT, scan_decimals);
    gtk_plot_axis_set_labels_attributes(axis, "Helvetica", scan_size, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  }
  // The top axis is styled like the bottom one but shows no numbers, which would only repeat those
  // below.
  gtk_plot_axis_show_labels(gtk_plot_get_axis(p, GTK_PLOT_AXIS_TOP), GTK_PLOT_LABEL_NONE);
}

// Builds the plot for one scanned value. The values are taken by value because the logarithmic
// scale may raise some of them before they are stored and drawn.
void draw_curve(archive_plot_data &apd, std::vector<double> values) {
  // Each half of the controls has its own pair of scale buttons; the inner call picks the half in
  // use, the outer one reads its logarithmic button.
  const bool logarithmic = active(active(apd.w.roi_radioW) ? apd.w.roi_log10W : apd.w.xrf_log10W);
  // Zero and negative values have no logarithm, so the floor goes in before the ranges are worked
  // out and the points are set.
  if (logarithmic) qelvox_gui::apply_floor(values, qelvox_gui::logarithmic_floor(values));
  // Copied after the floor and before the move, so the CSV export and
  // qelvox_gui_archive_plot_values give the numbers as drawn, floor included on a logarithmic
  // scale.
  apd.plotted = values;
  apd.y = std::move(values);
  apd.plot_window = gtk_plot_new_with_size(nullptr, 0.65, 0.45);
  GtkPlot *p = plot(apd);
  gtk_plot_hide_legends(p);
  qelvox_gui::CurveRanges r = qelvox_gui::curve_ranges(apd.x, apd.y, logarithmic);
  // The major step follows the range: from 0 to 25, ten fits twice, so get_tickstep returns 10 / 2
  // = 5. The last argument is the number of minor ticks.
  gtk_plot_set_ticks(p, GTK_PLOT_AXIS_X, get_tickstep(r.xmin, r.xmax), 5);
  if (logarithmic) {
    gtk_plot_set_yscale(p, GTK_PLOT_SCALE_LOG10);
  } else {
    gtk_plot_set_ticks(p, GTK_PLOT_AXIS_Y, get_tickstep(r.ymin, r.ymax), 5);
    gtk_plot_set_yscale(p, GTK_PLOT_SCALE_LINEAR);
  }
  gtk_plot_set_range(p, r.xmin, r.xmax, r.ymin, r.ymax);
  gtk_plot_clip_data(p, TRUE);
  // Exponential labels are longer, so they get the smaller font size, 13 in place of 17. The two
  // axes are judged separately.
  const bool value_exp = qelvox_gui::needs_exponential_labels(r.ymin, r.ymax);
  const bool scan_exp = qelvox_gui::needs_exponential_labels(r.xmin, r.xmax);
  label_axes(apd, value_exp, value_exp ? 2 : 1, value_exp ? 13 : 17, scan_exp, scan_exp ? 1 : 2, scan_exp ? 13 : 17);
  gtk_plot_grids_set_visible(p, TRUE, FALSE, TRUE, FALSE);
  GtkPlotData *data = GTK_PLOT_DATA(gtk_plot_data_new());
  gtk_plot_add_data(p, data);
  // The point count comes from x alone, so y must hold at least as many values: compute_values has
  // to return one for each scan point.
  gtk_plot_data_set_numpoints(data, static_cast<gint>(apd.x.size()));
  gtk_plot_data_set_x(data, apd.x.data());
  gtk_plot_data_set_y(data, apd.y.data());
  gtk_plot_data_set_line_attributes(data, GTK_PLOT_LINE_SOLID, GDK_CAP_ROUND, GDK_JOIN_ROUND, 2, &blue_plot);
  gtk_plot_data_set_symbol(data, GTK_PLOT_SYMBOL_CIRCLE, GTK_PLOT_SYMBOL_FILLED, 5, 1, &red_plot, &red_plot);
  gtk_widget_show(GTK_WIDGET(data));
}

// Builds the plot for two scanned values: axes from the archive's scan limits, then a coloured
// surface over the grid in x and y with the values in z. The values are stored in plotted first,
// so an export works even when no surface is drawn.
void draw_contour(archive_plot_data &apd, std::vector<double> values) {
  const qel_archive &a = *apd.archive;
  apd.z = std::move(values);
  apd.plotted = apd.z;
  apd.plot_window = gtk_plot_new_with_size(nullptr, 1, 1);
  GtkPlot *p = plot(apd);
  double xmin = a.start_value1, xmax = a.end_value1, ymin = a.start_value2, ymax = a.end_value2;
  // A scan axis of zero width gets one of its own, and no surface divides
  // by it.
  const bool flat1 = a.nsteps1 <= 0 || xmin == xmax, flat2 = a.nsteps2 <= 0 || ymin == ymax;
  if (flat1) xmax = xmin + 1;
  if (flat2) ymax = ymin + 1;
  gtk_plot_set_ticks(p, GTK_PLOT_AXIS_X, get_tickstep(xmin, xmax), 5);
  gtk_plot_set_ticks(p, GTK_PLOT_AXIS_Y, get_tickstep(ymin, ymax), 5);
  // A scan may run downwards, while a plot range needs its lower limit first: a scan from 20 to 10
  // gives the range 10 to 20.
  gtk_plot_set_range(p, std::min(xmin, xmax), std::max(xmin, xmax), std::min(ymin, ymax), std::max(ymin, ymax));
  const bool y_exp = qelvox_gui::needs_exponential_labels(ymin, ymax);
  const bool x_exp = qelvox_gui::needs_exponential_labels(xmin, xmax);
  label_axes(apd, y_exp, 2, y_exp ? 13 : 17, x_exp, 2, x_exp ? 13 : 17);
  // A flat scan stops here with bare axes; the grid steps further down divide by the step counts,
  // which may be 0. The caller still adds titles and puts the plot on the canvas.
  if (flat1 || flat2) return;
  GtkWidget *surface = gtk_plot_csurface_new();
  // The grid has one point more than steps in each direction: 2 and 3 steps make 3 x 4 = 12
  // points. All three vectors must have that length and the order of fill_axes.
  gtk_plot_surface_set_points(GTK_PLOT_SURFACE(surface), apd.x.data(), apd.y.data(), apd.z.data(), nullptr, nullptr,
                              nullptr, a.nsteps1 + 1, a.nsteps2 + 1);
  // The distance between neighbouring grid points: 10 to 20 in 5 steps gives 2. The early return
  // above keeps the divisor positive.
  gtk_plot_surface_set_xstep(GTK_PLOT_SURFACE(surface), (a.end_value1 - a.start_value1) / a.nsteps1);
  gtk_plot_surface_set_ystep(GTK_PLOT_SURFACE(surface), (a.end_value2 - a.start_value2) / a.nsteps2);
  double zmin = *std::min_element(apd.z.begin(), apd.z.end());
  double zmax = *std::max_element(apd.z.begin(), apd.z.end());
  // A map of equal values would leave the gradient without any extent. The upper end is lifted by
  // a tenth of the value's size, so 50 gives 50 to 55, and a map of zeros gets 0 to 1.
  if (zmax == zmin) zmax = zmin + (zmin != 0 ? std::abs(zmin) * 0.1 : 1.0);
  gtk_plot_data_set_gradient(GTK_PLOT_DATA(surface), zmin, zmax, 4, 4);
  GtkPlotAxis *gradient = gtk_plot_data_gradient(GTK_PLOT_DATA(surface));
  // Plain decimals are used when the maximum lies from 10 to 10000; with two decimals, a maximum
  // such as 0.001 would read as 0.00, so it is shown with an exponent.
  const bool z_float = zmax >= 10 && zmax <= 10000;
  gtk_plot_axis_set_labels_style(gradient, z_float ? GTK_PLOT_LABEL_FLOAT : GTK_PLOT_LABEL_EXP, 2);
  gtk_plot_axis_set_title(gradient, "Intensity");
  gtk_plot_surface_set_transparent(GTK_PLOT_SURFACE(surface), TRUE);
  GTK_PLOT_SURFACE(surface)->show_mesh = FALSE;
  // The gradient names the levels; numbers on the lines would cover the map.
  gtk_plot_data_show_labels(GTK_PLOT_DATA(surface), FALSE);
  gtk_plot_csurface_set_projection(GTK_PLOT_CSURFACE(surface), GTK_PLOT_PROJECT_FULL);
  gtk_plot_add_data(p, GTK_PLOT_DATA(surface));
  gtk_widget_show(surface);
}

// Rebuilds the whole plot from the controls. It serves directly as handler for several signals,
// and since the widget argument is unused, other handlers call it with nullptr after doing their
// own part.
void plot_archive_data_cb(GtkWidget *, archive_plot_data *apd) {
  // The old plot leaves the canvas before the vectors change, because it was given pointers into
  // them. The loop takes the first child each time until the list is empty, and plot_window is
  // then cleared as it no longer names a plot on the canvas.
  GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(apd->w.canvas);
  while (canvas->childs) gtk_plot_canvas_remove_child(canvas, GTK_PLOT_CANVAS_CHILD(canvas->childs->data));
  apd->plot_window = nullptr;
  std::vector<double> values = compute_values(*apd);
  if (apd->two_values)
    draw_contour(*apd, std::move(values));
  else
    draw_curve(*apd, std::move(values));
  GtkPlot *p = plot(*apd);
  gtk_plot_set_background(p, &white_plot);
  for (GtkPlotAxisPos pos : {GTK_PLOT_AXIS_TOP, GTK_PLOT_AXIS_RIGHT})
    gtk_plot_axis_hide_title(gtk_plot_get_axis(p, pos));
  GtkPlotAxis *left = gtk_plot_get_axis(p, GTK_PLOT_AXIS_LEFT);
  GtkPlotAxis *bottom = gtk_plot_get_axis(p, GTK_PLOT_AXIS_BOTTOM);
  // Each redraw makes a new plot, so the titles are read from the entries again; that keeps what
  // the user typed across redraws.
  gtk_plot_axis_set_title(left, gtk_entry_get_text(GTK_ENTRY(apd->w.yaxis_titleW)));
  gtk_plot_axis_title_set_attributes(left, "Helvetica", 22, 90, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  gtk_plot_axis_set_title(bottom, gtk_entry_get_text(GTK_ENTRY(apd->w.xaxis_titleW)));
  gtk_plot_axis_title_set_attributes(bottom, "Helvetica", 22, 0, nullptr, nullptr, TRUE, GTK_JUSTIFY_CENTER);
  GtkPlotCanvasChild *child = gtk_plot_canvas_plot_new(p);
  // The corners are fractions of the canvas: on 842 x 595 pixels the plot runs from about 126 to
  // 758 across and from 30 to 506 down, which leaves room for the labels and titles on the left
  // and below.
  gtk_plot_canvas_put_child(canvas, child, 0.15, 0.05, 0.9, 0.85);
  gtk_widget_show(apd->plot_window);
  apd->redraws++;
  repaint(*apd);
}

// Runs a queued redraw once. The id is cleared first, since returning FALSE ends the source:
// destroy_archive_plot must not remove an id that is gone, and a later change must be able to
// queue again.
gboolean plot_archive_data_cb_helper(gpointer data) {
  auto *apd = static_cast<archive_plot_data *>(data);
  apd->idle = 0;
  plot_archive_data_cb(nullptr, apd);
  return FALSE;
}

// Merges changes that arrive before the main loop is idle, such as those from a held spinner
// arrow, into one redraw that reads the controls as they then stand.
void queue_redraw(archive_plot_data *apd) {
  if (!apd->idle) apd->idle = g_idle_add(plot_archive_data_cb_helper, apd);
}

// New titles need no new values, so just the axes and the painting are updated. Without a plot
// there is nothing to change, and the next full redraw reads the entries anyway.
void axis_title_changed_cb(GtkEditable *, archive_plot_data *apd) {
  if (!apd->plot_window) return;
  gtk_plot_axis_set_title(gtk_plot_get_axis(plot(*apd), GTK_PLOT_AXIS_LEFT),
                          gtk_entry_get_text(GTK_ENTRY(apd->w.yaxis_titleW)));
  gtk_plot_axis_set_title(gtk_plot_get_axis(plot(*apd), GTK_PLOT_AXIS_BOTTOM),
                          gtk_entry_get_text(GTK_ENTRY(apd->w.xaxis_titleW)));
  repaint(*apd);
}

// Enables one half of the controls and greys out the other. The two main radio buttons are not
// touched here, so the user can switch back.
void set_region_sensitivity(archive_plot_data &apd, bool region) {
  const bool channels = active(apd.w.roi_channel_radioW);
  for (GtkWidget *w : {apd.w.roi_channel_radioW, apd.w.roi_energy_radioW, apd.roi_start_channel_labelW,
                       apd.roi_end_channel_labelW, apd.roi_start_energy_labelW, apd.roi_end_energy_labelW,
                       apd.w.roi_conv_radioW, apd.w.roi_unconv_radioW, apd.roi_interactions_labelW,
                       apd.w.roi_interactions_comboW, apd.w.roi_cumulative_radioW, apd.w.roi_individual_radioW})
    gtk_widget_set_sensitive(w, region);
  // Within the region half just the spinners of the chosen kind are usable, the same pair that
  // compute_values reads.
  gtk_widget_set_sensitive(apd.w.roi_start_channel_spinnerW, region && channels);
  gtk_widget_set_sensitive(apd.w.roi_end_channel_spinnerW, region && channels);
  gtk_widget_set_sensitive(apd.w.roi_start_energy_spinnerW, region && !channels);
  gtk_widget_set_sensitive(apd.w.roi_end_energy_spinnerW, region && !channels);
  // The choice of scale is for curves alone; draw_contour does not read it, so it stays grey with
  // two scanned values.
  gtk_widget_set_sensitive(apd.w.roi_linearW, region && !apd.two_values);
  gtk_widget_set_sensitive(apd.w.roi_log10W, region && !apd.two_values);

  for (GtkWidget *w :
       {apd.xrf_element_labelW, apd.w.xrf_element_comboW, apd.xrf_line_labelW, apd.xrf_interactions_labelW,
        apd.w.xrf_interactions_comboW, apd.w.xrf_cumulative_radioW, apd.w.xrf_individual_radioW})
    gtk_widget_set_sensitive(w, !region);
  // A line can be chosen once a single element is selected; for "All" the line list holds nothing
  // but its own "All" entry.
  gtk_widget_set_sensitive(apd.w.xrf_line_comboW,
                           !region && gtk_combo_box_get_active(GTK_COMBO_BOX(apd.w.xrf_element_comboW)) > 0);
  gtk_widget_set_sensitive(apd.w.xrf_linearW, !region && !apd.two_values);
  gtk_widget_set_sensitive(apd.w.xrf_log10W, !region && !apd.two_values);
}

// Connected to one button of the group, this runs once for each switch: that button is toggled
// both when it is chosen and when the other one is.
void roi_xrf_toggled_cb(GtkToggleButton *, archive_plot_data *apd) {
  set_region_sensitivity(*apd, active(apd->w.roi_radioW));
  plot_archive_data_cb(nullptr, apd);
}

// Passing true is right here because the channel and energy buttons are sensitive only while the
// region half is in use.
void roi_channel_energy_toggled_cb(GtkToggleButton *, archive_plot_data *apd) {
  set_region_sensitivity(*apd, true);
  plot_archive_data_cb(nullptr, apd);
}

// Refills the line list for the chosen element. Clearing, filling and selecting would each be able
// to emit "changed" and redraw from a half-built list, so that handler is blocked until the list
// is complete and one redraw follows.
void xrf_element_changed_cb(GtkComboBox *combo, archive_plot_data *apd) {
  g_signal_handler_block(apd->w.xrf_line_comboW, apd->xrf_line_comboG);
  GtkTreeModel *model = gtk_combo_box_get_model(GTK_COMBO_BOX(apd->w.xrf_line_comboW));
  // Removal runs from the last entry down, so the remaining indexes stay valid, and stops before
  // entry 0, which is "All". A list of four entries loses 3, 2 and 1.
  for (int k = gtk_tree_model_iter_n_children(model, nullptr) - 1; k > 0; --k)
    gtk_combo_box_remove_text(GTK_COMBO_BOX(apd->w.xrf_line_comboW), k);
  const int element = gtk_combo_box_get_active(combo);
  if (element > 0 && element <= static_cast<int>(apd->fd.size())) {
    gtk_widget_set_sensitive(apd->w.xrf_line_comboW, TRUE);
    for (const std::string &line : apd->fd[element - 1].line_types)
      gtk_combo_box_append_text(GTK_COMBO_BOX(apd->w.xrf_line_comboW), line.c_str());
  } else {
    gtk_widget_set_sensitive(apd->w.xrf_line_comboW, FALSE);
  }
  // A new element starts with all its lines, since an index from the previous element's list would
  // mean a different line here.
  gtk_combo_box_set_active(GTK_COMBO_BOX(apd->w.xrf_line_comboW), 0);
  g_signal_handler_unblock(apd->w.xrf_line_comboW, apd->xrf_line_comboG);
  plot_archive_data_cb(nullptr, apd);
}

// Keeps the last channel from falling below the first by moving the lower limit of its spinner. If
// the first goes to 300 while the last is 200, the last becomes 300; its handler is blocked
// meanwhile, and the one redraw is queued here.
void roi_start_channel_changed_cb(GtkSpinButton *spinner, archive_plot_data *apd) {
  g_signal_handler_block(apd->w.roi_end_channel_spinnerW, apd->roi_end_channel_spinnerG);
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(apd->w.roi_end_channel_spinnerW), gtk_spin_button_get_value_as_int(spinner),
                            apd->nchannels - 1);
  g_signal_handler_unblock(apd->w.roi_end_channel_spinnerW, apd->roi_end_channel_spinnerG);
  queue_redraw(apd);
}

// The same rule for energies. The upper limit is the energy of the last channel: 1024 channels
// with gain 0.02 and zero 0 end at 1023 * 0.02 = 20.46.
void roi_start_energy_changed_cb(GtkSpinButton *spinner, archive_plot_data *apd) {
  g_signal_handler_block(apd->w.roi_end_energy_spinnerW, apd->roi_end_energy_spinnerG);
  gtk_spin_button_set_range(GTK_SPIN_BUTTON(apd->w.roi_end_energy_spinnerW), gtk_spin_button_get_value(spinner),
                            (apd->nchannels - 1) * apd->gain + apd->zero);
  g_signal_handler_unblock(apd->w.roi_end_energy_spinnerW, apd->roi_end_energy_spinnerG);
  queue_redraw(apd);
}

// The start spinner needs no adjustment, because the end spinner's lower limit already follows it.
void roi_end_changed_cb(GtkSpinButton *, archive_plot_data *apd) { queue_redraw(apd); }

void save_archive_plot(GtkButton *, archive_plot_data *apd) { export_canvas_image(apd->w.canvas, "Export plot as"); }

void info_dialog(GtkWidget *parent, GtkMessageType type, const std::string &text) {
  // The text goes in through "%s", so a percent sign in a file name is printed and not taken as a
  // format.
  GtkWidget *dialog = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Asks for a file name, then writes the values of the last redraw as CSV and reports the outcome.
// The chooser is destroyed on both ways out, and on acceptance its file name is copied out first.
void export_archive_plot(GtkButton *button, archive_plot_data *apd) {
  GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget *chooser =
      gtk_file_chooser_dialog_new("Select the filename of the CSV file", GTK_WINDOW(top), GTK_FILE_CHOOSER_ACTION_SAVE,
                                  GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_add_pattern(filter, "*.[cC][sS][vV]");
  gtk_file_filter_set_name(filter, "CSV files");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) != GTK_RESPONSE_ACCEPT) {
    gtk_widget_destroy(chooser);
    return;
  }
  gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  // GLib gives the name in the file system's encoding, while the dialogs need UTF-8. The call
  // returns a new string, so name and utf8 are both freed once path holds its copy.
  gchar *utf8 = name ? g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr) : nullptr;
  std::string path = qelvox_gui::with_suffix(utf8 ? utf8 : "", ".csv");
  g_free(utf8);
  g_free(name);
  gtk_widget_destroy(chooser);
  const qel_archive &a = *apd->archive;
  // With two scanned values the columns are both coordinates and the value; with one they are the
  // coordinate and the value, and the second step count is passed as 0.
  std::string text = apd->two_values
                         ? qelvox_gui::archive_csv_text(apd->x, apd->y, apd->plotted, a.nsteps1, a.nsteps2, true)
                         : qelvox_gui::archive_csv_text(apd->x, apd->plotted, {}, a.nsteps1, 0, false);
  std::string error;
  switch (qelvox_gui::write_text_file(path, text, error)) {
    case qelvox_gui::TextFileWrite::written:
      info_dialog(top, GTK_MESSAGE_INFO, "Successfully created CSV file " + path + ".");
      break;
    case qelvox_gui::TextFileWrite::not_opened:
      info_dialog(top, GTK_MESSAGE_ERROR, "Could not open " + path + " for writing.");
      break;
    case qelvox_gui::TextFileWrite::not_written:
      // A full disk or a failed close leaves no good file: said as such.
      info_dialog(top, GTK_MESSAGE_ERROR, "Could not write " + path + ": " + error + ".");
      break;
  }
}

// Runs when the window is destroyed, by its OK button or otherwise. A waiting redraw is removed
// first, since it would run later with the deleted state.
void destroy_archive_plot(GtkWidget *, archive_plot_data *apd) {
  if (apd->idle) g_source_remove(apd->idle);
  // Compared before clearing, so that closing an earlier window leaves the pointer to a later one
  // alone.
  if (open_plot == apd) open_plot = nullptr;
  // Releases the contents and the record itself, once.
  qel_free_archive(apd->archive);
  delete apd;
}

// ---------------------------------------------------------------- building

GtkWidget *indented(GtkWidget *child) {
  GtkWidget *alignment = gtk_alignment_new(0, 0.5, 1, 1);
  gtk_alignment_set_padding(GTK_ALIGNMENT(alignment), 0, 0, 20, 0);
  gtk_container_add(GTK_CONTAINER(alignment), child);
  return alignment;
}

GtkWidget *bold_radio(GSList *group, const char *markup) {
  GtkWidget *radio = gtk_radio_button_new(group);
  // The label is made by hand because it needs markup for the bold text; the button then holds it
  // as its child.
  GtkWidget *label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  gtk_container_add(GTK_CONTAINER(radio), label);
  return radio;
}

// Returns the finished row and hands the label back through the pointer, so that
// set_region_sensitivity can grey it out along with its control.
GtkWidget *labelled_row(GtkWidget **label, const char *text, GtkWidget *control) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  *label = gtk_label_new(text);
  gtk_box_pack_start(GTK_BOX(row), *label, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(row), control, FALSE, FALSE, 0);
  return indented(row);
}

// The first button starts a new group and is therefore the active one at the start. This is what
// makes convoluted spectra, cumulative contributions and the linear scale the defaults.
void radio_pair(GtkWidget *column, GtkWidget **a, const char *a_text, GtkWidget **b, const char *b_text) {
  *a = gtk_radio_button_new_with_label(nullptr, a_text);
  *b = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(*a), b_text);
  gtk_box_pack_start(GTK_BOX(column), indented(*a), FALSE, FALSE, 1);
  gtk_box_pack_start(GTK_BOX(column), indented(*b), FALSE, FALSE, 1);
}

// Lists the interaction orders and selects the highest. With 3 interactions and the zero entry the
// list is "0" to "3" and index 3 is selected; without it, "1" to "3" and index 2.
GtkWidget *order_combo(const qel_output &first, bool with_zero) {
  GtkWidget *combo = gtk_combo_box_new_text();
  int entries = 0;
  if (with_zero && first.use_zero_interactions) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(combo), "0");
    ++entries;
  }
  // entries counts the rows added, the optional "0" included, so entries - 1 is the index of the
  // last one. An empty list gets -1, meaning no selection.
  for (int k = 1; k <= first.ninteractions; ++k, ++entries)
    gtk_combo_box_append_text(GTK_COMBO_BOX(combo), std::to_string(k).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), entries - 1);
  return combo;
}

GtkWidget *spinner(double min, double max, double step, int digits, double value) {
  // The upper limit can fall below the lower one: with 2 channels and a zero of -0.1, the highest
  // first energy works out as -0.1 against a minimum of 0. The range then shrinks to the single
  // value min.
  if (max < min) max = min;
  GtkWidget *spin = gtk_spin_button_new_with_range(min, max, step);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), digits);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
  gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(spin), GTK_UPDATE_IF_VALID);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
  return spin;
}

// Creates the controls for integrating a region and stores them in apd. It has to run before
// line_controls, which joins its main button to the group started here.
GtkWidget *region_controls(archive_plot_data &apd) {
  ArchivePlotWidgets &w = apd.w;
  GtkWidget *column = gtk_vbox_new(FALSE, 2);
  w.roi_radioW = bold_radio(nullptr, "<b>Region of interest integration</b>");
  gtk_box_pack_start(GTK_BOX(column), w.roi_radioW, FALSE, FALSE, 2);
  const double last_energy = (apd.nchannels - 1) * apd.gain + apd.zero;
  // The start spinner stops one channel short of the end, and the initial values cover the whole
  // spectrum. launch_archive_plot makes nchannels at least 2, so these limits do not go below 0.
  w.roi_start_channel_spinnerW = spinner(0, apd.nchannels - 2, 1, 0, 0);
  w.roi_end_channel_spinnerW = spinner(1, apd.nchannels - 1, 1, 0, apd.nchannels - 1);
  w.roi_start_energy_spinnerW = spinner(0, (apd.nchannels - 2) * apd.gain + apd.zero, 0.01, 2, 0);
  w.roi_end_energy_spinnerW = spinner(apd.gain, last_energy, 0.01, 2, last_energy);
  struct KindRow {
    GtkWidget **radio, **label1;
    const char *text1;
    GtkWidget *spin1, **label2;
    const char *text2;
    GtkWidget *spin2;
  };
  // The table stores the spinners by value, so they must be created above it; the radio buttons
  // and labels are given as addresses and filled in by the loop. The channel row comes first
  // because the energy button joins its group.
  const KindRow kinds[] = {
      {&w.roi_channel_radioW, &apd.roi_start_channel_labelW, "First channel", w.roi_start_channel_spinnerW,
       &apd.roi_end_channel_labelW, "Last channel", w.roi_end_channel_spinnerW},
      {&w.roi_energy_radioW, &apd.roi_start_energy_labelW, "First energy", w.roi_start_energy_spinnerW,
       &apd.roi_end_energy_labelW, "Last energy", w.roi_end_energy_spinnerW}};
  for (const KindRow &kind : kinds) {
    auto [radio, label1, text1, spin1, label2, text2, spin2] = kind;
    *radio = radio == &w.roi_channel_radioW ? gtk_radio_button_new(nullptr)
                                            : gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(w.roi_channel_radioW));
    GtkWidget *table = gtk_table_new(2, 2, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 5);
    *label1 = gtk_label_new(text1);
    *label2 = gtk_label_new(text2);
    gtk_misc_set_alignment(GTK_MISC(*label1), 0, 0.5);
    gtk_misc_set_alignment(GTK_MISC(*label2), 0, 0.5);
    gtk_table_attach_defaults(GTK_TABLE(table), *label1, 0, 1, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(table), spin1, 1, 2, 0, 1);
    gtk_table_attach_defaults(GTK_TABLE(table), *label2, 0, 1, 1, 2);
    gtk_table_attach_defaults(GTK_TABLE(table), spin2, 1, 2, 1, 2);
    // The spinners sit beside their radio, not inside it, so that they
    // get their own clicks.
    GtkWidget *line = gtk_hbox_new(FALSE, 2);
    gtk_box_pack_start(GTK_BOX(line), *radio, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(line), table, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), indented(line), FALSE, FALSE, 1);
  }
  radio_pair(column, &w.roi_conv_radioW, "Use convoluted spectra", &w.roi_unconv_radioW, "Use unconvoluted spectra");
  w.roi_interactions_comboW = order_combo(first_output(apd), true);
  gtk_box_pack_start(GTK_BOX(column),
                     labelled_row(&apd.roi_interactions_labelW, "Number of interactions", w.roi_interactions_comboW),
                     FALSE, FALSE, 1);
  radio_pair(column, &w.roi_cumulative_radioW, "Cumulative interaction contributions", &w.roi_individual_radioW,
             "Individual interaction contributions");
  radio_pair(column, &w.roi_linearW, "Linear", &w.roi_log10W, "Logarithmic");
  return column;
}

GtkWidget *line_controls(archive_plot_data &apd) {
  ArchivePlotWidgets &w = apd.w;
  GtkWidget *column = gtk_vbox_new(FALSE, 2);
  // Taking the group of the region button makes the two main buttons exclude each other across the
  // two halves.
  w.xrf_radioW =
      bold_radio(gtk_radio_button_get_group(GTK_RADIO_BUTTON(w.roi_radioW)), "<b>X-ray fluorescence lines</b>");
  gtk_box_pack_start(GTK_BOX(column), w.xrf_radioW, FALSE, FALSE, 2);
  w.xrf_element_comboW = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(w.xrf_element_comboW), "All");
  // Entries are added in the order of fd, after "All". compute_values and xrf_element_changed_cb
  // rely on this when they turn an entry into an index.
  for (const qelvox_gui::FluorData &fd : apd.fd) {
    // Without a symbol the atomic number is shown in its place. The symbol is released with the
    // library's own function after the list has taken the text.
    char *symbol = pht::AtomicNumberToSymbol(fd.atomic_number);
    gtk_combo_box_append_text(GTK_COMBO_BOX(w.xrf_element_comboW),
                              symbol ? symbol : std::to_string(fd.atomic_number).c_str());
    if (symbol) pht::phtFree(symbol);
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(w.xrf_element_comboW), 0);
  gtk_box_pack_start(GTK_BOX(column), labelled_row(&apd.xrf_element_labelW, "Element", w.xrf_element_comboW), FALSE,
                     FALSE, 1);
  // Starts with "All" alone; xrf_element_changed_cb adds the lines when an element is chosen.
  w.xrf_line_comboW = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(w.xrf_line_comboW), "All");
  gtk_combo_box_set_active(GTK_COMBO_BOX(w.xrf_line_comboW), 0);
  gtk_box_pack_start(GTK_BOX(column), labelled_row(&apd.xrf_line_labelW, "XRF line", w.xrf_line_comboW), FALSE, FALSE,
                     1);
  // No zero entry in this list: the orders for fluorescence lines start at 1.
  w.xrf_interactions_comboW = order_combo(first_output(apd), false);
  gtk_box_pack_start(GTK_BOX(column),
                     labelled_row(&apd.xrf_interactions_labelW, "Number of interactions", w.xrf_interactions_comboW),
                     FALSE, FALSE, 1);
  radio_pair(column, &w.xrf_cumulative_radioW, "Cumulative interaction contributions", &w.xrf_individual_radioW,
             "Individual interaction contributions");
  radio_pair(column, &w.xrf_linearW, "Linear", &w.xrf_log10W, "Logarithmic");
  return column;
}

GtkWidget *title_row(const char *label, GtkWidget **entry, const char *text) {
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  *entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(*entry), text);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), *entry, TRUE, TRUE, 2);
  return row;
}

// Connects the controls after they have their starting values, so that building the window does
// not redraw. From here on, changing a connected control in code acts like a change by the user
// unless its handler is blocked.
void connect_handlers(archive_plot_data *apd) {
  ArchivePlotWidgets &w = apd->w;
  g_signal_connect(w.roi_radioW, "toggled", G_CALLBACK(roi_xrf_toggled_cb), apd);
  g_signal_connect(w.roi_channel_radioW, "toggled", G_CALLBACK(roi_channel_energy_toggled_cb), apd);
  g_signal_connect(w.xrf_element_comboW, "changed", G_CALLBACK(xrf_element_changed_cb), apd);
  apd->roi_start_channel_spinnerG =
      g_signal_connect(w.roi_start_channel_spinnerW, "value-changed", G_CALLBACK(roi_start_channel_changed_cb), apd);
  apd->roi_start_energy_spinnerG =
      g_signal_connect(w.roi_start_energy_spinnerW, "value-changed", G_CALLBACK(roi_start_energy_changed_cb), apd);
  apd->roi_end_channel_spinnerG =
      g_signal_connect(w.roi_end_channel_spinnerW, "value-changed", G_CALLBACK(roi_end_changed_cb), apd);
  apd->roi_end_energy_spinnerG =
      g_signal_connect(w.roi_end_energy_spinnerW, "value-changed", G_CALLBACK(roi_end_changed_cb), apd);
  // One button of each pair is enough: it is toggled whichever of the two the user picks, and
  // connecting both would redraw twice.
  for (GtkWidget *toggle :
       {w.roi_conv_radioW, w.roi_cumulative_radioW, w.roi_linearW, w.xrf_cumulative_radioW, w.xrf_linearW})
    g_signal_connect(toggle, "toggled", G_CALLBACK(plot_archive_data_cb), apd);
  g_signal_connect(w.roi_interactions_comboW, "changed", G_CALLBACK(plot_archive_data_cb), apd);
  apd->xrf_line_comboG = g_signal_connect(w.xrf_line_comboW, "changed", G_CALLBACK(plot_archive_data_cb), apd);
  g_signal_connect(w.xrf_interactions_comboW, "changed", G_CALLBACK(plot_archive_data_cb), apd);
  g_signal_connect(w.xaxis_titleW, "changed", G_CALLBACK(axis_title_changed_cb), apd);
  g_signal_connect(w.yaxis_titleW, "changed", G_CALLBACK(axis_title_changed_cb), apd);
  // The swapped form passes the window to gtk_widget_destroy in place of the button. That emits
  // "destroy", so the OK button and the window's close button end in the same cleanup.
  g_signal_connect_swapped(w.okButton, "clicked", G_CALLBACK(gtk_widget_destroy), w.window);
  g_signal_connect(w.imageButton, "clicked", G_CALLBACK(save_archive_plot), apd);
  g_signal_connect(w.exportButton, "clicked", G_CALLBACK(export_archive_plot), apd);
  g_signal_connect(w.window, "destroy", G_CALLBACK(destroy_archive_plot), apd);
}

// Fills the scan coordinates once for the life of the window. With two scanned values the second
// runs fastest: 1, 2 against 10, 20, 30 gives x = 1 1 1 2 2 2 and y = 10 20 30 10 20 30.
void fill_axes(archive_plot_data &apd) {
  const qel_archive &a = *apd.archive;
  std::vector<double> first = qelvox_gui::scan_axis(a.start_value1, a.end_value1, a.nsteps1);
  if (!apd.two_values) {
    apd.x = first;
    return;
  }
  std::vector<double> second = qelvox_gui::scan_axis(a.start_value2, a.end_value2, a.nsteps2);
  for (int i = 0; i <= a.nsteps1; ++i)
    for (int j = 0; j <= a.nsteps2; ++j) {
      // The index is held at the last element, so an axis with fewer values than steps + 1 repeats
      // its last value and the grid keeps its full size. Both axes must have at least one value.
      apd.x.push_back(first[std::min<std::size_t>(i, first.size() - 1)]);
      apd.y.push_back(second[std::min<std::size_t>(j, second.size() - 1)]);
    }
}

}  // namespace

// Builds the window and draws the first plot. The window takes over the archive and frees it when
// destroyed, so the caller must not free it as well.
void launch_archive_plot(qel_archive *archive, GtkWidget *main_window) {
  auto *apd = new archive_plot_data;
  open_plot = apd;
  apd->archive = archive;
  // The presence of a second path decides between curve and contour plot for the whole life of the
  // window.
  apd->two_values = archive->xpath2 != nullptr;
  const qel_output &first = first_output(*apd);
  // At least 2, so that the spinners always have a first and a last channel to offer.
  apd->nchannels = std::max(2, qelvox_gui::output_nchannels(first));
  apd->gain = first.input->detector->gain;
  apd->zero = first.input->detector->zero;
  apd->fd = qelvox_gui::archive_element_list(*archive);
  fill_axes(*apd);

  ArchivePlotWidgets &w = apd->w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "Batch mode plot");
  gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
  gtk_window_set_modal(GTK_WINDOW(w.window), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(main_window));
  gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(w.window), 5);
  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(w.window), row);

  GtkWidget *controls = gtk_vbox_new(FALSE, 2);
  gtk_box_pack_start(GTK_BOX(controls), region_controls(*apd), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(controls), line_controls(*apd), FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(controls), gtk_hseparator_new(), FALSE, FALSE, 3);
  GtkWidget *buttons = gtk_hbox_new(TRUE, 2);
  w.okButton = gtk_button_new_from_stock(GTK_STOCK_OK);
  w.imageButton = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
  update_button_text(w.imageButton, "Save image");
  w.exportButton = gtk_button_new_from_stock(GTK_STOCK_SAVE_AS);
  update_button_text(w.exportButton, "Export as CSV");
  for (GtkWidget *b : {w.okButton, w.imageButton, w.exportButton})
    gtk_box_pack_start(GTK_BOX(buttons), b, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(controls), buttons, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), controls, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), gtk_vseparator_new(), FALSE, FALSE, 2);

  GtkWidget *plot_column = gtk_vbox_new(FALSE, 2);
  w.canvas = gtk_plot_canvas_new(canvas_width, canvas_height, 1.0);
  gtk_plot_canvas_set_background(GTK_PLOT_CANVAS(w.canvas), &white_plot);
  // Turns off selecting on the canvas, so that clicks do not pick the plot or its items.
  GTK_PLOT_CANVAS_UNSET_FLAGS(GTK_PLOT_CANVAS(w.canvas), GTK_PLOT_CANVAS_CAN_SELECT);
  GTK_PLOT_CANVAS_UNSET_FLAGS(GTK_PLOT_CANVAS(w.canvas), GTK_PLOT_CANVAS_CAN_SELECT_ITEM);
  gtk_box_pack_start(GTK_BOX(plot_column), w.canvas, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(plot_column), title_row("X-axis title", &w.xaxis_titleW, archive->xpath1), FALSE, FALSE,
                     2);
  gtk_box_pack_start(GTK_BOX(plot_column),
                     title_row("Y-axis title", &w.yaxis_titleW, apd->two_values ? archive->xpath2 : "Intensity"), FALSE,
                     FALSE, 2);
  gtk_box_pack_start(GTK_BOX(row), plot_column, FALSE, FALSE, 2);

  // Set before connect_handlers, so the fluorescence half is chosen without a redraw; for the same
  // reason the sensitivity has to be set by hand in the next call.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.xrf_radioW), TRUE);
  set_region_sensitivity(*apd, false);
  connect_handlers(apd);
  // With elements present the fluorescence plot is drawn once the window is shown. Otherwise the
  // switch to the region half, now connected, runs roi_xrf_toggled_cb, which sets the sensitivity
  // and draws; a further call would draw twice.
  if (!apd->fd.empty()) {
    gtk_widget_show_all(w.window);
    plot_archive_data_cb(nullptr, apd);
  } else {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.roi_radioW), TRUE);
    // With no elements to list, the fluorescence half cannot be chosen at all.
    gtk_widget_set_sensitive(w.xrf_radioW, FALSE);
    gtk_widget_show_all(w.window);
  }
}

// Gives a copy of the widget pointers, or a value-initialised set when no plot is open. The
// pointers are of use only while that window exists.
ArchivePlotWidgets qelvox_gui_archive_plot_widgets() { return open_plot ? open_plot->w : ArchivePlotWidgets{}; }

// The pointer leads into the stored vector, so it holds until the next redraw or until the window
// is destroyed. With no open plot the result is null and the count 0.
const double *qelvox_gui_archive_plot_values(int *count) {
  if (!open_plot) {
    *count = 0;
    return nullptr;
  }
  *count = static_cast<int>(open_plot->plotted.size());
  return open_plot->plotted.data();
}

// The count starts at 0 for each window and rises by one with every full redraw; a change of
// titles alone does not add to it.
int qelvox_gui_archive_plot_redraws() { return open_plot ? open_plot->redraws : 0; }
