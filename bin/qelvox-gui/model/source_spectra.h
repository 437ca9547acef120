// Excitation spectra of physical sources, as the X-ray sources window
// makes them: an X-ray tube after the Ebel model, optionally weighted by a
// transmission-efficiency curve, and the lines of a radionuclide at an
// activity; with the values and limits of their plots and their text
// export. Plain functions, no widgets.
#ifndef QELVOX_GUI_MODEL_SOURCE_SPECTRA_H
#define QELVOX_GUI_MODEL_SOURCE_SPECTRA_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

// Becquerel per unit of the activity-unit combo (mCi, Ci, GBq, Bq in this
// order); 0 for another index.
double becquerel_per_unit(int unit);

// A number field: not empty and a number to its very end.
bool parse_number_field(const std::string &text, double &value);

// The solid angle (sr) of a slit rectangle x by y (cm) seen from a point d
// (cm) in front of its centre: 4 atan(x y / (2 d sqrt(x^2 + y^2 + 4 d^2))).
double slit_solid_angle(double x_cm, double y_cm, double d_cm);

// Sorts both lists of an excitation by energy and merges entries whose
// energies lie within 1e-9 keV of the one before by adding their
// intensities: the order and uniqueness every excitation list relies on.
void sort_and_merge(qel_excitation &excitation);

// One row of a transmission-efficiency file: energy (keV) and efficiency.
struct EfficiencyRow {
  double energy_kev;
  double efficiency;
};
enum class EfficiencyRead { ok, cannot_open, malformed };
// Reads the file by its rules (two numbers a row, blank lines skipped,
// efficiency within [0, 1], first energy within [0, 1] keV, energies
// rising, at least 10 rows, the last at or above the tube voltage),
// reporting each accepted row on log.
EfficiencyRead read_efficiency_file(const std::string &path, double tube_voltage_kv,
                                    std::vector<EfficiencyRow> &rows, std::FILE *log = stdout);

// Multiplies the intensities of every line and point by the natural cubic
// spline through rows at its energy, held within [0, 1]: between two rows
// the spline may overshoot, and a negative intensity would make the input
// invalid.
void apply_efficiency(qel_excitation &excitation, const std::vector<EfficiencyRow> &rows);

// The checks of the tube page's fields, first failure's message or none.
struct TubeFieldTexts {
  bool transmission_tube;
  std::string anode_density, anode_thickness;
  std::string filter_density, filter_thickness;
  std::string window_density, window_thickness;
  std::string solid_angle;
};
std::optional<std::string> tube_field_error(const TubeFieldTexts &texts);

struct TubeSettings {
  double voltage_kv, current_ma, alpha_deg, beta_deg, interval_kev, solid_angle_sr;
  int anode_Z;
  double anode_rho, anode_thickness_cm;
  int window_Z;
  double window_rho, window_thickness_cm;
  int filter_Z;
  double filter_rho, filter_thickness_cm;
  bool transmission_tube;
};
// The tube's spectrum, weighted by efficiency when given, sorted and
// merged; none when the model refuses the settings. The caller owns it.
qel_excitation *tube_spectrum(const TubeSettings &settings, const std::vector<EfficiencyRow> *efficiency);

// The lines of the catalogue's index-th radionuclide between 1 and 200
// keV at activity_bq, sorted and merged; none for an unknown index.
qel_excitation *nuclide_spectrum(int index, double activity_bq);

// A page's plot: x values, plot values and the limits of both axes.
struct SpectrumPlot {
  std::vector<double> x, y;
  double xmax = 0, ymax = 0, ymin_lin = 0, ymin_log10 = 0;
};
// Photons per second in each continuous interval, each line added to the
// interval it falls in.
SpectrumPlot tube_plot(const qel_excitation &excitation, double interval_kev);
// 1000 bins from 0 to 1.2 times the highest line.
SpectrumPlot nuclide_plot(const qel_excitation &excitation);

// The text export: every point, then every line, as "%g     %g" of energy
// and total intensity. False when the file cannot be written.
bool write_spectrum_text(const std::string &path, const qel_excitation &excitation);

}  // namespace qelvox_gui

#endif
