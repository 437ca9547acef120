// Boone's tube models. Their coefficient tables are published with the
// models; of them this build holds only the rows listed below, so the
// public routines refuse to make spectra from the incomplete tables
// instead of returning wrong ones. The evaluation itself is complete and
// serves any full table given to it.

#include "engine/source/tube_boone.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/source/tube_spectrum.h"
#include "qel_tube.h"

namespace qelvox_boone {

namespace {

// Whatever is not assigned here stays zero from the value-initialisation, so a bin without known
// coefficients evaluates to 0. The cleared complete flag is what makes qel_tube_boone_1661 refuse
// this table.
TungstenTable make_tungsten_table() {
  TungstenTable t{};
  // Term counts: bins 0..9 and 141..150 zero, 10 with 3 terms, 11..82
  // with 4, 83..122 with 3; those of 123..140 (2 or 1) are not known here.
  t.nn[10] = 3;
  for (int e = 11; e <= 82; e++) t.nn[e] = 4;
  for (int e = 83; e <= 122; e++) t.nn[e] = 3;
  t.nn[140] = 1;
  // Bin 10 has three terms; its fourth entry is padding, since nn[10] ends the sum before it.
  const double bin10[4] = {-2.470985, 0.07522494, 0.0001601297, 0.0};
  const double bin11[4] = {-54.6852, 2.825971, -0.03702585, 0.000168545};
  for (int j = 0; j < 4; j++) {
    t.aa[10][j] = bin10[j];
    t.aa[11][j] = bin11[j];
  }
  t.aa[140][0] = 171.8605;
  t.complete = false;
  return t;
}

MammographyTable make_mammography_table(double first_energy, int known_row, const double known[4]) {
  MammographyTable t{};
  // Rows are 0.5 keV apart, so first_energy and known_row must agree: row 20 from 0.5 lies at 10.5
  // keV, row 40 from 0.2 at 20.2 keV.
  for (int i = 0; i < 90; i++) t.energy[i] = first_energy + 0.5 * i;
  for (int j = 0; j < 4; j++) t.aa[known_row][j] = known[j];
  t.complete = false;
  return t;
}

// Rows known here: molybdenum at 10.5 keV, rhodium at 20.2 keV, tungsten
// at 20.5 keV (and the all-zero rows of the lowest energies).
const double molybdenum_10_5[4] = {-16800200, 1840469, -38305.91, 379.3459};
const double rhodium_20_2[4] = {300339600, -30753910, 933964.4, -7017.946};
const double tungsten_20_5[4] = {-67408210, 5686414, -144113.4, 1340.266};

// Photons per mAs of each tube type, the models' normalisation.
const double mammography_divisor[3] = {26.0, 24.0, 37.0};

}  // namespace

const TungstenTable &tungsten_table() {
  static const TungstenTable table = make_tungsten_table();
  return table;
}

// The index is not checked here, so a caller must first rule out types outside 0..2, as
// qel_tube_boone_1863 does through mamspec. The tables are built once, on the first call.
const MammographyTable &mammography_table(int tube_type) {
  static const MammographyTable tables[3] = {make_mammography_table(0.5, 20, molybdenum_10_5),
                                             make_mammography_table(0.2, 40, rhodium_20_2),
                                             make_mammography_table(0.5, 40, tungsten_20_5)};
  return tables[tube_type];
}

void dc_spectral_model(const TungstenTable &table, double kvolt, double spec[151]) {
  for (int e = 0; e <= 150; e++) spec[e] = 0.0;
  const int ikv = static_cast<int>(kvolt);
  if (ikv <= 6) return;
  // The truncated voltage only picks the last bin, while the polynomial takes the full value: 30.7
  // kV fills bins 10 to 33. The cap at 149 keeps e inside nn, which has 150 entries, so spec[150]
  // stays 0.
  for (int e = 10; e <= std::min(ikv + 3, 149); e++) {
    double value = 0.0, power = 1.0;
    // A bin with a term count of 0 still gets its constant term, which is 0 where the table has no
    // coefficient.
    for (int j = 0; j < std::max(table.nn[e], 1); j++) {
      value += table.aa[e][j] * power;
      power *= kvolt;
    }
    spec[e] = value > 0.0 ? value : 0.0;
  }
}

void genspec1(const TungstenTable &table, double kvolt, double ripple, double spec[151]) {
  if (ripple == 0.0) {
    dc_spectral_model(table, kvolt, spec);
    return;
  }
  for (int e = 0; e <= 150; e++) spec[e] = 0.0;
  const double rv = kvolt * ripple * 0.01;
  double one[151];
  for (int j = 1; j <= 20; j++) {
    dc_spectral_model(table, kvolt - rv + rv * std::fabs(std::sin(j * 0.157079632675)), one);
    // Samples at 6 kV or less add nothing but still count among the 20, so a large ripple lowers
    // the mean. No reset of one is needed, as dc_spectral_model clears it on each call.
    for (int e = 0; e <= 150; e++) spec[e] += one[e] / 20.0;
  }
}

// On failure en and aspec are left unwritten, so callers must test the result before reading them.
int mamspec(const MammographyTable &table, int itube, double en[90], double aspec[90], double xkv) {
  if (xkv < 18.0 || xkv > 42.0) {
    std::fprintf(stderr, "X-ray tube voltage must be between 18 and 42 keV\n");
    return 0;
  }
  if (itube < 0 || itube > 2) {
    std::fprintf(stderr, "Unknown tube type detected\n");
    return 0;
  }
  for (int i = 0; i < 90; i++) {
    en[i] = table.energy[i];
    const double *a = table.aa[i];
    // Horner form of the cubic. The molybdenum row at 10.5 keV gives about 1.418e7 at 30 kV.
    const double value = a[0] + xkv * (a[1] + xkv * (a[2] + xkv * a[3]));
    // Energies above the tube voltage are cut, since no photon can exceed it; the negated test
    // turns NaN into 0 as well as negative values.
    aspec[i] = en[i] == 0.0 || en[i] > xkv || !(value > 0.0) ? 0.0 : value;
  }
  return 1;
}

qel_excitation *boone_1661_spectrum(const TungstenTable &table, const qel_layer *window, const qel_layer *filter,
                                    double ripple, double voltage, double current, double solid_angle) {
  double spec[151];
  genspec1(table, voltage, ripple, spec);
  std::vector<qel_energy_continuous> points;
  for (int i = 0; i <= 149; i++) {
    if (spec[i] == 0.0) continue;
    // The table value per mm2 becomes one per steradian, then is scaled to the requested solid
    // angle and current.
    double N = spec[i] / mm_square_to_sterad * solid_angle * current;
    N *= qelvox_tube::layer_transmission(window, i) * qelvox_tube::layer_transmission(filter, i);
    if (N > 0.0) points.push_back(qelvox_tube::continuum_entry(i, N));
  }
  return qelvox_tube::new_excitation({}, points);
}

qel_excitation *boone_1863_spectrum(const MammographyTable &table, int tube_type, const qel_layer *window,
                                    const qel_layer *filter, double voltage, double current, double solid_angle) {
  double en[90], aspec[90];
  // This also guards the mammography_divisor lookup below, which would otherwise be indexed with
  // an unchecked type.
  if (mamspec(table, tube_type, en, aspec, voltage) == 0) return nullptr;
  std::vector<qel_energy_continuous> points;
  for (int i = 0; i < 90; i++) {
    if (aspec[i] == 0.0) continue;
    double N = aspec[i] / mm_square_to_sterad * 0.25 * solid_angle * current / mammography_divisor[tube_type];
    N *= qelvox_tube::layer_transmission(window, en[i]) * qelvox_tube::layer_transmission(filter, en[i]);
    if (N > 0.0) points.push_back(qelvox_tube::continuum_entry(en[i], N));
  }
  return qelvox_tube::new_excitation({}, points);
}

}  // namespace qelvox_boone

extern "C" int qel_tube_boone_1661(qel_layer *tube_window, qel_layer *tube_filter, double tube_ripple,
                                   double tube_voltage, double tube_current, double tube_solid_angle,
                                   qel_excitation **boone_spectrum) {
  using namespace qelvox_boone;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; the
  // ripple test does the same.
  if (!(tube_voltage >= 30.0 && tube_voltage <= 140.0)) {
    std::fprintf(stderr,
                 "Illegal tube voltage detected in genspec1\nOnly values between 30.0 and 140.0 keV are accepted\n");
    return 0;
  }
  if (!(tube_ripple >= 0.0 && tube_ripple <= 100.0)) {
    std::fprintf(stderr,
                 "Illegal generator ripple value detected in genspec1\nOnly values between 0.0 and 100.0 are "
                 "accepted\n");
    return 0;
  }
  if (!tungsten_table().complete) {
    std::fprintf(stderr, "The coefficients of Boone's tungsten tube model are not part of this build\n");
    return 0;
  }
  // Each return of 0 leaves the caller's pointer untouched; on success the caller owns the new
  // record.
  if (boone_spectrum == nullptr) return 0;
  *boone_spectrum = boone_1661_spectrum(tungsten_table(), tube_window, tube_filter, tube_ripple, tube_voltage,
                                        tube_current, tube_solid_angle);
  return 1;
}

extern "C" int qel_tube_boone_1863(int tube_type, qel_layer *tube_window, qel_layer *tube_filter,
                                   double tube_voltage, double tube_current, double tube_solid_angle,
                                   qel_excitation **boone_spectrum) {
  using namespace qelvox_boone;
  double en[90], aspec[90];
  // The range checks first, with the model's own messages.
  static const MammographyTable no_table{};
  // Only the return value matters here: the zero table yields zeros that are dropped. The call
  // must precede mammography_table, which indexes its array by tube_type.
  if (mamspec(no_table, tube_type, en, aspec, tube_voltage) == 0) return 0;
  if (!mammography_table(tube_type).complete) {
    std::fprintf(stderr, "The coefficients of Boone's mammography tube models are not part of this build\n");
    return 0;
  }
  if (boone_spectrum == nullptr) return 0;
  *boone_spectrum = boone_1863_spectrum(mammography_table(tube_type), tube_type, tube_window, tube_filter,
                                        tube_voltage, tube_current, tube_solid_angle);
  return 1;
}
