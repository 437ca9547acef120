// The rules of the energy edit windows: which texts make a valid discrete
// line or continuous point, which entries are shown red, and the record
// that valid texts stand for.
#ifndef QELVOX_GUI_MODEL_ENERGY_FIELDS_H
#define QELVOX_GUI_MODEL_ENERGY_FIELDS_H

#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

// The highest excitation energy the simulation handles, keV.
constexpr double qel_max_excitation_energy_kev = 200.0;

// A finite real number that begins the text (leading blanks allowed);
// what follows it is not examined.
std::optional<double> parse_leading_real(const std::string &text);

// How an intensity text reads: empty, not a finite number at its start or
// a negative one, zero (the whole text), or above zero (at its start).
enum class IntensityText { empty, invalid, zero, positive };
IntensityText classify_intensity(const std::string &text, double *value);

// The paint of an entry after a check: red, normal, or left as it was.
enum class EntryPaint { normal, red, keep };

// The texts of one edit window. kind 0 discrete, 1 continuous; the
// distribution type (0 monochromatic, 1 Gaussian, 2 Lorentzian) and the
// scale parameter belong to the discrete window only.
struct EnergyTexts {
  int kind = 0;
  std::string energy, horizontal, vertical, sigma_x, sigma_y, sigma_xp, sigma_yp;
  int distribution_type = 0;
  std::string scale_parameter;
};

// The entries in check order.
enum EnergyEntry {
  ENTRY_ENERGY,
  ENTRY_HORIZONTAL,
  ENTRY_VERTICAL,
  ENTRY_SIGMA_X,
  ENTRY_SIGMA_Y,
  ENTRY_SIGMA_XP,
  ENTRY_SIGMA_YP,
  ENTRY_SCALE_PARAMETER,
  N_ENERGY_ENTRIES
};

struct EnergyCheck {
  bool valid[N_ENERGY_ENTRIES] = {};
  // The two intensities are judged together; their paint comes from here.
  EntryPaint horizontal_paint = EntryPaint::normal;
  EntryPaint vertical_paint = EntryPaint::normal;
  bool all_valid = false;
  // Filled when all_valid: the line (discrete) or the point's first seven
  // fields (continuous, in line.energy ... line.sigma_yp).
  qel_energy_discrete line{};
};

EnergyCheck check_energy_texts(const EnergyTexts &texts);

// Whether a list already holds an energy within the library's tolerance
// (1e-9 keV).
bool discrete_energy_exists(const qel_energy_discrete *lines, int n, double energy);
bool continuous_energy_exists(const qel_energy_continuous *points, int n, double energy);

// The scale factor dialog: the whole text a finite number above 0.
std::optional<double> parse_scale_factor(const std::string &text);

#endif
