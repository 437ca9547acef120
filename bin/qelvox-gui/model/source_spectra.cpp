/*
 * Builds excitation spectra for an X-ray tube or a radionuclide and prepares them for plotting and
 * text export. tube_spectrum takes numeric settings, runs the Ebel model and can weight the result
 * with rows obtained from read_efficiency_file; nuclide_spectrum scales catalogue lines by an
 * activity. Both finish with sort_and_merge, and tube_plot depends on that ascending order. The
 * lists are GLib allocations, because sort_and_merge may release them with g_free. The functions
 * hold no state of their own, but apply_efficiency switches off GSL's error handler for the whole
 * process.
 */
#include "model/source_spectra.h"

#include <glib.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "qel_pht.h"
#include "qel_tube.h"

namespace qelvox_gui {
namespace {

// Two energies closer than this are one energy for every excitation list.
constexpr double same_energy_kev = 1e-9;

// The radionuclide lines the simulation can use.
constexpr double lowest_line_kev = 1.0;
// Both limits are inclusive. This one also sets the axis of a nuclide plot without lines: 1.2 *
// 200 gives 240 keV.
constexpr double highest_line_kev = 200.0;

// Works in place and lowers n to the number of records kept; the array is not reallocated. The
// stable sort leaves records of equal energy in their earlier order, so the first of them survives
// with its other fields and only collects the intensities of the rest.
template <typename Record>
void sort_and_merge_records(Record *&records, int &n) {
  // An empty list ends as a null pointer with count 0, whatever was allocated for it; g_free
  // accepts null.
  if (records == nullptr || n <= 0) {
    g_free(records);
    records = nullptr;
    n = 0;
    return;
  }
  std::stable_sort(records, records + n, [](const Record &a, const Record &b) { return a.energy < b.energy; });
  int kept = 0;
  for (int i = 0; i < n; i++) {
    // The comparison is with the last record kept, not with the last one read. Energies of E, E +
    // 0.8e-9 and E + 1.6e-9 therefore give two records: the second joins the first, but the third
    // is too far from the first.
    if (kept > 0 && std::fabs(records[i].energy - records[kept - 1].energy) < same_energy_kev) {
      records[kept - 1].horizontal_intensity += records[i].horizontal_intensity;
      records[kept - 1].vertical_intensity += records[i].vertical_intensity;
    } else {
      records[kept++] = records[i];
    }
  }
  n = kept;
}

std::string trimmed(const char *text) {
  std::string s(text);
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// One element, mass fraction 1.
struct OneElementLayer {
  // layer stores the addresses of Z and weight in this same object. A copy would still point into
  // the original, so the object has to stay in place and alive while the model reads the layer.
  int Z;
  double weight = 1.0;
  qel_layer layer;
  OneElementLayer(int z, double density, double thickness) : Z(z), layer{1, &Z, &weight, density, thickness} {}
};

qel_energy_discrete line_of(double energy_kev, double intensity) {
  qel_energy_discrete line{};
  line.energy = energy_kev;
  line.horizontal_intensity = intensity / 2.0;
  line.vertical_intensity = intensity / 2.0;
  line.distribution_type = QEL_DISCRETE_MONOCHROMATIC;
  return line;
}

// The plot limits: ymax 1.2 times the largest
// value, the logarithmic bottom the smallest positive value but at least
// 1e-5 of ymax. A plot without any positive value gets the range 0 to 1,
// so that its axes keep a usable tick step.
void set_limits(SpectrumPlot &plot) {
  double largest = 0.0;
  for (double v : plot.y) largest = std::max(largest, v);
  plot.ymax = largest > 0.0 ? 1.2 * largest : 1.0;
  // Starting from ymax, the loop can only lower it. For values 0, 2 and 50 ymax is 60, the floor
  // is 6e-4 and the logarithmic bottom becomes 2.
  double smallest = plot.ymax;
  for (double v : plot.y)
    if (v > 0.0) smallest = std::min(smallest, v);
  plot.ymin_log10 = std::max(smallest, 1e-5 * plot.ymax);
  // Without a positive value smallest is still ymax, which would put the bottom of the logarithmic
  // axis at its top.
  if (largest <= 0.0) plot.ymin_log10 = 1e-5 * plot.ymax;
  plot.ymin_lin = 0.0;
}

}  // namespace

double becquerel_per_unit(int unit) {
  switch (unit) {
    case 0:
      return 3.7e7;
    case 1:
      return 3.7e10;
    case 2:
      return 1e9;
    case 3:
      return 1.0;
    default:
      return 0.0;
  }
}

// value is written only on success. The number uses a decimal point in any locale; leading blanks
// are skipped by the conversion, but a trailing one makes the field fail, as in "1.5 ".
bool parse_number_field(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  const double parsed = g_ascii_strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

// For x = y = d = 1 the argument is 1 / (2 * sqrt(6)), about 0.204, and the result about 0.805 sr.
// As d shrinks towards zero the result approaches 2 pi, the half space.
double slit_solid_angle(double x_cm, double y_cm, double d_cm) {
  return 4.0 * std::atan(x_cm * y_cm / (2.0 * d_cm * std::sqrt(x_cm * x_cm + y_cm * y_cm + 4.0 * d_cm * d_cm)));
}

void sort_and_merge(qel_excitation &excitation) {
  sort_and_merge_records(excitation.discrete, excitation.n_discrete);
  sort_and_merge_records(excitation.continuous, excitation.n_continuous);
}

EfficiencyRead read_efficiency_file(const std::string &path, double tube_voltage_kv,
                                    std::vector<EfficiencyRow> &rows, std::FILE *log) {
  // Rows accepted before a failure stay in the vector, so the caller has to go by the returned
  // status and not by whether rows is empty.
  rows.clear();
  std::FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return EfficiencyRead::cannot_open;
  std::fprintf(log, "Found transmission efficiency file\n");
  char *line = nullptr;
  size_t capacity = 0;
  bool malformed = false;
  // getline allocates the buffer and reuses it for later lines. A bad row leaves the loop instead
  // of returning, so the buffer and the file are released on that path too.
  while (!malformed && getline(&line, &capacity, file) != -1) {
    const std::string row = trimmed(line);
    if (row.empty()) continue;
    double energy = 0, efficiency = 0;
    // The row is read in the point form whatever the process locale.
    char *end = nullptr;
    energy = g_ascii_strtod(row.c_str(), &end);
    const bool first_number = end != row.c_str();
    const char *rest = end;
    // The second conversion starts where the first one stopped, and a blank or tab must stand
    // there: "1.5.2" would otherwise read as 1.5 and .2.
    efficiency = first_number ? g_ascii_strtod(rest, &end) : 0;
    const bool second_number = first_number && end != rest && (*rest == ' ' || *rest == '\t');
    // A NaN fails these comparisons and is refused. Energies must rise strictly because the spline
    // in apply_efficiency needs increasing x values.
    const bool accepted = second_number && energy >= 0.0 && efficiency >= 0.0 && efficiency <= 1.0 &&
                          (rows.empty() ? energy <= 1.0 : energy > rows.back().energy_kev);
    if (!accepted) {
      malformed = true;
      break;
    }
    rows.push_back({energy, efficiency});
    std::fprintf(log, "Efficiency: %f -> %f\n", energy, efficiency);
  }
  std::free(line);
  std::fclose(file);
  if (malformed) return EfficiencyRead::malformed;
  std::fprintf(log, "File closed. n_eff: %i\n", static_cast<int>(rows.size()));
  // The size test comes first, so back() is not called on an empty vector.
  if (rows.size() < 10 || rows.back().energy_kev < tube_voltage_kv) return EfficiencyRead::malformed;
  return EfficiencyRead::ok;
}

void apply_efficiency(qel_excitation &excitation, const std::vector<EfficiencyRow> &rows) {
  // GSL's cubic spline needs at least three points; with fewer the spectrum stays unweighted.
  if (rows.size() < 3) return;
  // A failing spline call must not end the program through GSL's own
  // handler; every value is checked here instead.
  gsl_set_error_handler_off();
  std::vector<double> x, y;
  for (const EfficiencyRow &row : rows) {
    x.push_back(row.energy_kev);
    y.push_back(row.efficiency);
  }
  // The smart pointers release both GSL objects on the early return below as well as at the end.
  std::unique_ptr<gsl_spline, decltype(&gsl_spline_free)> spline(gsl_spline_alloc(gsl_interp_cspline, x.size()),
                                                                 gsl_spline_free);
  std::unique_ptr<gsl_interp_accel, decltype(&gsl_interp_accel_free)> accel(gsl_interp_accel_alloc(),
                                                                            gsl_interp_accel_free);
  if (!spline || !accel || gsl_spline_init(spline.get(), x.data(), y.data(), x.size()) != GSL_SUCCESS) return;
  auto efficiency_at = [&](double energy) {
    // GSL reports an error outside the table, so an energy beyond either end takes the efficiency
    // of the nearest row. An evaluation that still fails counts as efficiency 0 and removes that
    // intensity.
    const double e = std::clamp(energy, x.front(), x.back());
    double value = 0.0;
    if (gsl_spline_eval_e(spline.get(), e, accel.get(), &value) != GSL_SUCCESS || !std::isfinite(value)) return 0.0;
    return std::clamp(value, 0.0, 1.0);
  };
  for (int i = 0; i < excitation.n_continuous; i++) {
    const double f = efficiency_at(excitation.continuous[i].energy);
    excitation.continuous[i].horizontal_intensity *= f;
    excitation.continuous[i].vertical_intensity *= f;
  }
  for (int i = 0; i < excitation.n_discrete; i++) {
    const double f = efficiency_at(excitation.discrete[i].energy);
    excitation.discrete[i].horizontal_intensity *= f;
    excitation.discrete[i].vertical_intensity *= f;
  }
}

std::optional<std::string> tube_field_error(const TubeFieldTexts &texts) {
  // Scratch space shared by both checks. The anode fields are looked at for a transmission tube
  // only, so leftover text in them does not block a reflection tube.
  double value = 0;
  auto above_zero = [&value](const std::string &text) { return parse_number_field(text, value) && value > 0.0; };
  auto not_negative = [&value](const std::string &text) { return parse_number_field(text, value) && value >= 0.0; };
  if (texts.transmission_tube && !above_zero(texts.anode_density))
    return "Invalid anode density: must be greater than zero";
  if (texts.transmission_tube && !above_zero(texts.anode_thickness))
    return "Invalid anode thickness: must be greater than zero";
  if (!not_negative(texts.filter_density)) return "Invalid filter density: must be greater than or equal to zero";
  if (!not_negative(texts.filter_thickness))
    return "Invalid filter thickness: must be greater than or equal to zero";
  if (!not_negative(texts.window_density)) return "Invalid window density: must be greater than or equal to zero";
  if (!not_negative(texts.window_thickness))
    return "Invalid window thickness: must be greater than or equal to zero";
  if (!above_zero(texts.solid_angle)) return "Invalid tube solid angle: must be greater than zero";
  return std::nullopt;
}

qel_excitation *tube_spectrum(const TubeSettings &s, const std::vector<EfficiencyRow> *efficiency) {
  // A reflection tube's anode has no density or thickness for the model.
  OneElementLayer anode(s.anode_Z, s.transmission_tube ? s.anode_rho : 0.0,
                        s.transmission_tube ? s.anode_thickness_cm : 0.0);
  OneElementLayer window(s.window_Z, s.window_rho, s.window_thickness_cm);
  OneElementLayer filter(s.filter_Z, s.filter_rho, s.filter_thickness_cm);
  // A window or filter with zero density or zero thickness counts as absent and is passed to the
  // model as null.
  const bool has_window = s.window_rho > 0.0 && s.window_thickness_cm > 0.0;
  const bool has_filter = s.filter_rho > 0.0 && s.filter_thickness_cm > 0.0;
  // The model stores into the slot without releasing what it held, so it
  // always gets an empty one.
  qel_excitation *spectrum = nullptr;
  qel_tube_ebel(&anode.layer, has_window ? &window.layer : nullptr, has_filter ? &filter.layer : nullptr,
                s.voltage_kv, s.current_ma, s.alpha_deg, s.beta_deg, s.interval_kev, s.solid_angle_sr,
                s.transmission_tube ? 1 : 0, &spectrum);
  if (spectrum == nullptr) return nullptr;
  if (efficiency != nullptr) apply_efficiency(*spectrum, *efficiency);
  sort_and_merge(*spectrum);
  return spectrum;
}

qel_excitation *nuclide_spectrum(int index, double activity_bq) {
  radioNuclideData *record = pht::GetRadioNuclideDataByIndex(index);
  if (record == nullptr) return nullptr;
  std::vector<qel_energy_discrete> lines;
  // The limits apply to X-ray and gamma lines alike. The intensities are multiplied by the
  // activity before they come here, and line_of splits them equally between the two polarisations.
  auto keep = [&lines](double energy, double intensity) {
    if (energy >= lowest_line_kev && energy <= highest_line_kev) lines.push_back(line_of(energy, intensity));
  };
  for (int i = 0; i < record->nXrays; i++)
    keep(pht::LineEnergy(record->Z_xray, record->XrayLines[i]), activity_bq * record->XrayIntensities[i]);
  for (int i = 0; i < record->nGammas; i++)
    keep(record->GammaEnergies[i], activity_bq * record->GammaIntensities[i]);
  pht::FreeRadioNuclideData(record);
  // The zeroed structure leaves the continuous list null with count 0, which sort_and_merge
  // accepts. The lines are copied into GLib memory because the vector ends with this function.
  auto *spectrum = g_new0(qel_excitation, 1);
  spectrum->n_discrete = static_cast<int>(lines.size());
  spectrum->discrete =
      lines.empty() ? nullptr
                    : static_cast<qel_energy_discrete *>(g_memdup2(lines.data(), lines.size() * sizeof(lines[0])));
  sort_and_merge(*spectrum);
  return spectrum;
}

SpectrumPlot tube_plot(const qel_excitation &excitation, double interval_kev) {
  SpectrumPlot plot;
  const int n = excitation.n_continuous;
  for (int j = 0; j < n; j++) {
    const qel_energy_continuous &point = excitation.continuous[j];
    plot.x.push_back(point.energy);
    // The continuous intensity is a density per keV; the interval width turns it into photons per
    // interval.
    plot.y.push_back((point.horizontal_intensity + point.vertical_intensity) * interval_kev);
  }
  for (int i = 0; i < excitation.n_discrete && n > 1; i++) {
    const qel_energy_discrete &line = excitation.discrete[i];
    // Finds the first point above the line and adds to the one before it: with points at 10.0,
    // 10.1 and 10.2 a line at 10.15 goes to 10.1. A line at or above the last point is not drawn.
    for (int j = 1; j < n; j++) {
      if (plot.x[j] > line.energy) {
        plot.y[j - 1] += line.horizontal_intensity + line.vertical_intensity;
        break;
      }
    }
  }
  plot.xmax = n > 0 ? plot.x.back() : 1.0;
  if (!(plot.xmax > 0.0)) plot.xmax = 1.0;
  set_limits(plot);
  return plot;
}

SpectrumPlot nuclide_plot(const qel_excitation &excitation) {
  constexpr int bins = 1000;
  SpectrumPlot plot;
  double highest = 0.0;
  for (int i = 0; i < excitation.n_discrete; i++) highest = std::max(highest, excitation.discrete[i].energy);
  // Without a line the axis spans the range lines are taken from.
  plot.xmax = 1.2 * (highest > 0.0 ? highest : highest_line_kev);
  plot.y.assign(bins, 0.0);
  for (int i = 0; i < bins; i++) plot.x.push_back(i * plot.xmax / (bins - 1));
  for (int i = 0; i < excitation.n_discrete; i++) {
    const qel_energy_discrete &line = excitation.discrete[i];
    // With a highest line of 100 keV xmax is 120, and that line falls at 100 * 999 / 120 = 832.5,
    // so in bin 832.
    const int bin = static_cast<int>(std::floor(line.energy * (bins - 1) / plot.xmax));
    if (bin >= 0 && bin < bins) plot.y[bin] += line.horizontal_intensity + line.vertical_intensity;
  }
  set_limits(plot);
  return plot;
}

bool write_spectrum_text(const std::string &path, const qel_excitation &excitation) {
  std::FILE *file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (int i = 0; i < excitation.n_continuous; i++) {
    const qel_energy_continuous &p = excitation.continuous[i];
    std::fprintf(file, "%g     %g\n", p.energy, p.horizontal_intensity + p.vertical_intensity);
  }
  for (int i = 0; i < excitation.n_discrete; i++) {
    const qel_energy_discrete &l = excitation.discrete[i];
    std::fprintf(file, "%g     %g\n", l.energy, l.horizontal_intensity + l.vertical_intensity);
  }
  // Buffered output may fail only when it is flushed, so the result of fclose decides.
  return std::fclose(file) == 0;
}

}  // namespace qelvox_gui
