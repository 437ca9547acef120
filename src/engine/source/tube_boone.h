#pragma once
// Boone's interpolating-polynomial tube models: the tungsten model of
// J. M. Boone and J. A. Seibert, Med. Phys. 24 (1997) 1661, in 1 keV bins
// with generator ripple, and the molybdenum, rhodium and tungsten
// mammography models of J. M. Boone, T. R. Fewell and R. J. Jennings,
// Med. Phys. 24 (1997) 1863. The evaluation takes its coefficient table as
// an argument, so that it can serve any complete table.

#include "qel_data_structs.h"

namespace qelvox_boone {

// Solid angle (sr) of a 1 mm x 1 mm square seen from 1000 mm,
// 4 arcsin(1/4000001): the tables give values per mm2 there.
constexpr double mm_square_to_sterad = 9.99999750000073e-7;

// Per bin e (keV) the polynomial sum of aa[e][j] kV^j, j < nn[e].
struct TungstenTable {
  int nn[150];
  double aa[151][4];
  bool complete;  // every coefficient of the model present
};

// Per tabulated energy the cubic a0 + a1 kV + a2 kV^2 + a3 kV^3.
struct MammographyTable {
  double energy[90];
  double aa[90][4];
  bool complete;
};

enum { mammography_molybdenum = 0, mammography_rhodium = 1, mammography_tungsten = 2 };

// The tables built into the library.
const TungstenTable &tungsten_table();
const MammographyTable &mammography_table(int tube_type);

// The 151 bins at one voltage: zero up to 6 kV, else bins 10 to
// trunc(kV) + 3 evaluated, negative values (and NaN) made 0.
void dc_spectral_model(const TungstenTable &table, double kvolt, double spec[151]);
// The bins averaged over a ripple (percent) of the voltage.
void genspec1(const TungstenTable &table, double kvolt, double ripple, double spec[151]);
// Energies and values at one voltage; 0 with a message for a voltage
// outside 18..42 kV or an unknown type.
int mamspec(const MammographyTable &table, int itube, double en[90], double aspec[90], double xkv);

// The spectra of the public routines from the given table, without the
// range checks (made by the callers).
qel_excitation *boone_1661_spectrum(const TungstenTable &table, const qel_layer *window, const qel_layer *filter,
                                    double ripple, double voltage, double current, double solid_angle);
qel_excitation *boone_1863_spectrum(const MammographyTable &table, int tube_type, const qel_layer *window,
                                    const qel_layer *filter, double voltage, double current, double solid_angle);

}  // namespace qelvox_boone
