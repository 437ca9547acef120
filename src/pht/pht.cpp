// The one place that speaks to the atomic-data library (libxrl 4).
// Every libxrl routine takes a trailing error slot; passing NULL keeps the
// library silent, which is what the engine wants from many threads at once.

#include <xraylib/xraylib.h>

#define QEL_PHT_NO_RECORDS
#include "qel_pht.h"
#include "pht/photoionisation.h"

#include <cstdlib>
#include <cstring>

// Exported by libxrl.so.11 but declared in none of its installed headers.
extern "C" {
// With C linkage the argument list is no part of the symbol's name, so a wrong count or order here
// would still link and pass garbage at run time. The declarations sit at global scope, outside
// namespace pht, so that a leading :: reaches the library's function rather than the wrapper of
// the same name.
double ElectronConfig_Biggs(int Z, int shell, xrl_error **error);
// In this family the first double is the energy and the doubles after it are the cross sections of
// the shells further in. L1 has no other L shell before it, so the pure form takes the energy
// alone and the cascade forms add PK.
double PL1_pure_kissel(int, double, xrl_error **);
double PL1_rad_cascade_kissel(int, double, double, xrl_error **);
double PL1_auger_cascade_kissel(int, double, double, xrl_error **);
double PL1_full_cascade_kissel(int, double, double, xrl_error **);
double PL2_pure_kissel(int, double, double, xrl_error **);
double PL2_rad_cascade_kissel(int, double, double, double, xrl_error **);
double PL2_auger_cascade_kissel(int, double, double, double, xrl_error **);
double PL2_full_cascade_kissel(int, double, double, double, xrl_error **);
double PL3_pure_kissel(int, double, double, double, xrl_error **);
double PL3_rad_cascade_kissel(int, double, double, double, double, xrl_error **);
double PL3_auger_cascade_kissel(int, double, double, double, double, xrl_error **);
double PL3_full_cascade_kissel(int, double, double, double, double, xrl_error **);
// M1 repeats the pattern of L1: the pure form counts no feeding from K or L and takes the energy
// alone, while the cascade forms need PK, PL1, PL2 and PL3, five doubles with the energy.
double PM1_pure_kissel(int, double, xrl_error **);
double PM1_rad_cascade_kissel(int, double, double, double, double, double, xrl_error **);
double PM1_auger_cascade_kissel(int, double, double, double, double, double, xrl_error **);
double PM1_full_cascade_kissel(int, double, double, double, double, double, xrl_error **);
double PM2_pure_kissel(int, double, double, xrl_error **);
double PM2_rad_cascade_kissel(int, double, double, double, double, double, double, xrl_error **);
double PM2_auger_cascade_kissel(int, double, double, double, double, double, double, xrl_error **);
double PM2_full_cascade_kissel(int, double, double, double, double, double, double, xrl_error **);
double PM3_pure_kissel(int, double, double, double, xrl_error **);
double PM3_rad_cascade_kissel(int, double, double, double, double, double, double, double, xrl_error **);
double PM3_auger_cascade_kissel(int, double, double, double, double, double, double, double, xrl_error **);
double PM3_full_cascade_kissel(int, double, double, double, double, double, double, double, xrl_error **);
double PM4_pure_kissel(int, double, double, double, double, xrl_error **);
double PM4_rad_cascade_kissel(int, double, double, double, double, double, double, double, double, xrl_error **);
double PM4_auger_cascade_kissel(int, double, double, double, double, double, double, double, double, xrl_error **);
double PM4_full_cascade_kissel(int, double, double, double, double, double, double, double, double, xrl_error **);
double PM5_pure_kissel(int, double, double, double, double, double, xrl_error **);
double PM5_rad_cascade_kissel(int, double, double, double, double, double, double, double, double, double, xrl_error **);
double PM5_auger_cascade_kissel(int, double, double, double, double, double, double, double, double, double, xrl_error **);
// The longest list: the energy, PK, three L values and PM1 to PM4 make nine doubles. The pure form
// of M5 drops K and L and so takes five.
double PM5_full_cascade_kissel(int, double, double, double, double, double, double, double, double, double, xrl_error **);
}

namespace pht {

// The :: is needed here and below: inside pht the plain name finds the wrapper itself, which has
// no error slot. As the slot is null, a failure shows only in the return value, which is 0 for
// xraylib's numeric routines.
double AtomicWeight(int Z) { return ::AtomicWeight(Z, nullptr); }
double ElementDensity(int Z) { return ::ElementDensity(Z, nullptr); }
int SymbolToAtomicNumber(const char *symbol) { return ::SymbolToAtomicNumber(symbol, nullptr); }
// The library allocates the string, and the caller owns it and gives it back through phtFree.
char *AtomicNumberToSymbol(int Z) { return ::AtomicNumberToSymbol(Z, nullptr); }

// Lines and shells are given by xraylib's macros: line macros are negative (KL3_LINE is -3), shell
// macros count up from 0 at K_SHELL. Energies are in keV.
double LineEnergy(int Z, int line) { return ::LineEnergy(Z, line, nullptr); }
double RadRate(int Z, int line) { return ::RadRate(Z, line, nullptr); }
double EdgeEnergy(int Z, int shell) { return ::EdgeEnergy(Z, shell, nullptr); }
double FluorYield(int Z, int shell) { return ::FluorYield(Z, shell, nullptr); }
double JumpFactor(int Z, int shell) { return ::JumpFactor(Z, shell, nullptr); }
// Unlike its neighbours, this one binds to the hand-written declaration above, so a change in the
// library's signature has to be followed there.
double ElectronConfig_Biggs(int Z, int shell) { return ::ElectronConfig_Biggs(Z, shell, nullptr); }
double CosKronTransProb(int Z, int trans) { return ::CosKronTransProb(Z, trans, nullptr); }
double AugerRate(int Z, int auger_trans) { return ::AugerRate(Z, auger_trans, nullptr); }

// These four pass straight through and know nothing of the splice. CS_Total therefore keeps the
// library's own photoionisation and need not equal CS_Total_Kissel.
double CS_Total(int Z, double E) { return ::CS_Total(Z, E, nullptr); }
double CS_Photo(int Z, double E) { return ::CS_Photo(Z, E, nullptr); }
double CS_Rayl(int Z, double E) { return ::CS_Rayl(Z, E, nullptr); }
double CS_Compt(int Z, double E) { return ::CS_Compt(Z, E, nullptr); }

// Photoionisation goes through photoionisation.cpp, which mends Kissel's
// data beyond their end; every routine built on it agrees with it.
double CS_Total_Kissel(int Z, double E) { return photoionisation::total(Z, E) + CS_Rayl(Z, E) + CS_Compt(Z, E); }
// CS_Total_Kissel takes its photoionisation from the same function, so the two differ by exactly
// Rayleigh plus Compton on both sides of the end of the data. Calling the library directly here
// would break that.
double CS_Photo_Total(int Z, double E) { return photoionisation::total(Z, E); }
// The same partial is what vacancy_routine adds back beyond the end of the data, so a shell's
// primary cross section and its vacancy cross section change over at the same energy.
double CS_Photo_Partial(int Z, int shell, double E) { return photoionisation::partial(Z, shell, E); }

// Angles are in radians. The DCSP forms are for polarised radiation and so also need the azimuth
// phi.
double DCS_Rayl(int Z, double E, double theta) { return ::DCS_Rayl(Z, E, theta, nullptr); }
double DCS_Compt(int Z, double E, double theta) { return ::DCS_Compt(Z, E, theta, nullptr); }
double DCSP_Rayl(int Z, double E, double theta, double phi) { return ::DCSP_Rayl(Z, E, theta, phi, nullptr); }
double DCSP_Compt(int Z, double E, double theta, double phi) { return ::DCSP_Compt(Z, E, theta, phi, nullptr); }

double ComptonProfile(int Z, double pz) { return ::ComptonProfile(Z, pz, nullptr); }
double ComptonProfile_Partial(int Z, int shell, double pz) { return ::ComptonProfile_Partial(Z, shell, pz, nullptr); }

// Each Kissel vacancy routine: the caller's arguments after Z and E pass
// through, the energy is the splice's to choose.
#define QEL_EXPAND(...) __VA_ARGS__
// The lists come in parentheses so that their commas do not split the macro's arguments;
// QEL_EXPAND strips the parentheses again. Each non-empty list brings its own leading comma: (,
// double PK) adds a parameter and () adds nothing. params and args must name the same values in
// the same order. The lambda may run more than once, at different energies, and captures by
// reference because vacancy_routine finishes with it before returning.
#define QEL_KISSEL(name, shell, params, args)                                                 \
  double name(int Z, double E QEL_EXPAND params) {                                            \
    return photoionisation::vacancy_routine(                                                  \
        Z, shell, E, [&](double energy, xrl_error **error) { return ::name(Z, energy QEL_EXPAND args, error); }); \
  }
// The argument lists fix the caller's order of work, from K outwards, since a shell takes the
// results of those before it. Example beyond the end of the data: if the library refuses 150 keV
// and gives 12 at an end of 100 keV, 10 of it the shell's own, and the spliced shell value at 150
// keV is 4, the result is 12 - 10 + 4 = 6.
QEL_KISSEL(PL1_pure_kissel, L1_SHELL, (), ())
QEL_KISSEL(PL1_rad_cascade_kissel, L1_SHELL, (, double PK), (, PK))
QEL_KISSEL(PL1_auger_cascade_kissel, L1_SHELL, (, double PK), (, PK))
QEL_KISSEL(PL1_full_cascade_kissel, L1_SHELL, (, double PK), (, PK))
QEL_KISSEL(PL2_pure_kissel, L2_SHELL, (, double PL1), (, PL1))
QEL_KISSEL(PL2_rad_cascade_kissel, L2_SHELL, (, double PK, double PL1), (, PK, PL1))
QEL_KISSEL(PL2_auger_cascade_kissel, L2_SHELL, (, double PK, double PL1), (, PK, PL1))
QEL_KISSEL(PL2_full_cascade_kissel, L2_SHELL, (, double PK, double PL1), (, PK, PL1))
QEL_KISSEL(PL3_pure_kissel, L3_SHELL, (, double PL1, double PL2), (, PL1, PL2))
QEL_KISSEL(PL3_rad_cascade_kissel, L3_SHELL, (, double PK, double PL1, double PL2), (, PK, PL1, PL2))
QEL_KISSEL(PL3_auger_cascade_kissel, L3_SHELL, (, double PK, double PL1, double PL2), (, PK, PL1, PL2))
QEL_KISSEL(PL3_full_cascade_kissel, L3_SHELL, (, double PK, double PL1, double PL2), (, PK, PL1, PL2))
QEL_KISSEL(PM1_pure_kissel, M1_SHELL, (), ())
QEL_KISSEL(PM1_rad_cascade_kissel, M1_SHELL, (, double PK, double PL1, double PL2, double PL3), (, PK, PL1, PL2, PL3))
QEL_KISSEL(PM1_auger_cascade_kissel, M1_SHELL, (, double PK, double PL1, double PL2, double PL3), (, PK, PL1, PL2, PL3))
QEL_KISSEL(PM1_full_cascade_kissel, M1_SHELL, (, double PK, double PL1, double PL2, double PL3), (, PK, PL1, PL2, PL3))
QEL_KISSEL(PM2_pure_kissel, M2_SHELL, (, double PM1), (, PM1))
QEL_KISSEL(PM2_rad_cascade_kissel, M2_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1), (, PK, PL1, PL2, PL3, PM1))
QEL_KISSEL(PM2_auger_cascade_kissel, M2_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1), (, PK, PL1, PL2, PL3, PM1))
QEL_KISSEL(PM2_full_cascade_kissel, M2_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1), (, PK, PL1, PL2, PL3, PM1))
QEL_KISSEL(PM3_pure_kissel, M3_SHELL, (, double PM1, double PM2), (, PM1, PM2))
QEL_KISSEL(PM3_rad_cascade_kissel, M3_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2), (, PK, PL1, PL2, PL3, PM1, PM2))
QEL_KISSEL(PM3_auger_cascade_kissel, M3_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2), (, PK, PL1, PL2, PL3, PM1, PM2))
QEL_KISSEL(PM3_full_cascade_kissel, M3_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2), (, PK, PL1, PL2, PL3, PM1, PM2))
QEL_KISSEL(PM4_pure_kissel, M4_SHELL, (, double PM1, double PM2, double PM3), (, PM1, PM2, PM3))
QEL_KISSEL(PM4_rad_cascade_kissel, M4_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3), (, PK, PL1, PL2, PL3, PM1, PM2, PM3))
QEL_KISSEL(PM4_auger_cascade_kissel, M4_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3), (, PK, PL1, PL2, PL3, PM1, PM2, PM3))
QEL_KISSEL(PM4_full_cascade_kissel, M4_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3), (, PK, PL1, PL2, PL3, PM1, PM2, PM3))
QEL_KISSEL(PM5_pure_kissel, M5_SHELL, (, double PM1, double PM2, double PM3, double PM4), (, PM1, PM2, PM3, PM4))
QEL_KISSEL(PM5_rad_cascade_kissel, M5_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4), (, PK, PL1, PL2, PL3, PM1, PM2, PM3, PM4))
QEL_KISSEL(PM5_auger_cascade_kissel, M5_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4), (, PK, PL1, PL2, PL3, PM1, PM2, PM3, PM4))
QEL_KISSEL(PM5_full_cascade_kissel, M5_SHELL, (, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4), (, PK, PL1, PL2, PL3, PM1, PM2, PM3, PM4))
#undef QEL_KISSEL
#undef QEL_EXPAND

compoundData *CompoundParser(const char *formula) { return ::CompoundParser(formula, nullptr); }
// Both records are copied by value, but their arrays are still those of the caller, who goes on
// owning them. The library's routine has no error slot. The sum is a new record, to be released
// with FreeCompoundData.
compoundData *add_compound_data(compoundData A, double weightA, compoundData B, double weightB) {
  return ::add_compound_data(A, weightA, B, weightB);
}
// Releases the record together with its arrays; phtFree would give back the outer block alone.
void FreeCompoundData(compoundData *record) { ::FreeCompoundData(record); }
compoundDataNIST *GetCompoundDataNISTByName(const char *name) { return ::GetCompoundDataNISTByName(name, nullptr); }
// The caller owns both the array and the strings in it, and frees the strings first, then the
// array, with phtFree.
char **GetCompoundDataNISTList(int *n_compounds) { return ::GetCompoundDataNISTList(n_compounds, nullptr); }
void FreeCompoundDataNIST(compoundDataNIST *record) { ::FreeCompoundDataNIST(record); }
char **GetRadioNuclideDataList(int *n_radionuclides) { return ::GetRadioNuclideDataList(n_radionuclides, nullptr); }
radioNuclideData *GetRadioNuclideDataByIndex(int index) { return ::GetRadioNuclideDataByIndex(index, nullptr); }
void FreeRadioNuclideData(radioNuclideData *record) {
  // A null record, such as a failed lookup returns, is accepted and ignored.
  if (record != nullptr) ::FreeRadioNuclideData(record);
}
// Memory allocated by the library goes back through the library's own release function, so that
// allocation and release use the same C runtime.
void phtFree(void *pointer) { ::xrlFree(pointer); }
// Does nothing, whatever the argument: the null error slots already keep the library silent.
// Callers such as the database builder may still call it.
void SetErrorMessages(int) {}

// The version of the headers at compile time, which need not be that of the shared library loaded
// at run time.
int version_major() { return XRAYLIB_MAJOR; }
int version_minor() { return XRAYLIB_MINOR; }

}  // namespace pht
