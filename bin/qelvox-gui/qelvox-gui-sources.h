// The X-ray sources window: an excitation spectrum generated from an X-ray
// tube or a radionuclide, plotted, exported as text or image and handed to
// the input page as one undoable change. The spectra themselves come from
// model/source_spectra.h.
#ifndef QELVOX_GUI_SOURCES_H
#define QELVOX_GUI_SOURCES_H

#include <gtk/gtk.h>

#include "model/preferences.h"
#include "model/source_spectra.h"
#include "qel_data_structs.h"

// The one record of an open sources window, user data of its handlers.
struct generate {
  qel_excitation *excitation_tube;
  qel_excitation *excitation_nuclide;
  GtkWidget *tubeVoltageW, *transmissionW, *anodeMaterialW, *anodeThicknessW, *anodeDensityW, *filterMaterialW,
      *filterThicknessW, *filterDensityW, *windowMaterialW, *windowThicknessW, *windowDensityW, *alphaElectronW,
      *alphaXrayW, *deltaEnergyW, *tubeCurrentW, *tubeSolidAngleW, *transmissionEffW, *transmissionEffFileW;
  GtkWidget *canvas_tube;
  GtkWidget *linear_tubeW, *log10_tubeW;
  double plot_xmin_tube, plot_xmax_tube, plot_ymax_tube, plot_ymin_lin_tube, plot_ymin_log10_tube;
  GtkWidget *plot_window_tube;
  GtkWidget *canvas_nuclide, *linear_nuclideW, *log10_nuclideW;
  double plot_xmin_nuclide, plot_xmax_nuclide, plot_ymax_nuclide, plot_ymin_lin_nuclide, plot_ymin_log10_nuclide;
  GtkWidget *plot_window_nuclide;
  GtkWidget *notebook;
  GtkWidget *radioNuclideW, *activityW, *activityUnitW;
  // The window itself, the anode density and thickness entries that follow
  // "Transmission tube", and the values each page's plot draws.
  GtkWidget *window;
  GtkWidget *transmission_data[2];
  qelvox_gui::SpectrumPlot *plot_tube, *plot_nuclide;
};

void xray_sources_button_clicked_cb(GtkWidget *widget, gpointer main_window);

// The window while it is open, else none.
GtkWidget *qelvox_gui_sources_window();
generate *qelvox_gui_sources_record();

void generate_tube_spectrum(generate *gen);
void generate_nuclide_spectrum(generate *gen);
void generate_button_clicked_cb(GtkButton *button, generate *gen);
void linear_log10_toggled_cb(GtkToggleButton *button, generate *gen);

qel_ebel_parameters *get_ebel_parameters(generate *gen);
qel_nuclide_parameters *get_nuclide_parameters(generate *gen);

#endif
