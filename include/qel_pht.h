#ifndef QEL_PHT_H
#define QEL_PHT_H

/* The atomic-data library as the system sees it: element data, line and
 * edge energies, yields, rates, cross sections and the compound parser.
 * Energies in keV, angles in radians, cross sections in cm2/g (per sr for
 * differential ones), momenta in atomic units. Line codes are negative
 * (KL1 -1 ... P3P5 -383); shells: K 0, L1 1, L2 2, L3 3, M1 4 ... M5 8.
 * Every routine may be called from several threads at once. */

#include "qel_export.h"

#ifndef QEL_PHT_NO_RECORDS
QEL_EXTERN_C_BEGIN
/* Records of the atomic-data library, laid out exactly as it lays them
 * out; release them only with pht::FreeCompoundData and friends. */
struct compoundData {
  int nElements;
  double nAtomsAll;
  int *Elements;
  double *massFractions;
  double *nAtoms;
  double molarMass;
};
typedef struct compoundData compoundData;

struct compoundDataNIST {
  char *name;
  int nElements;
  int *Elements;
  double *massFractions;
  double density;
};
typedef struct compoundDataNIST compoundDataNIST;

/* One radionuclide of the catalogue: X-ray lines of element Z_xray with
 * their photons per decay, then gamma energies (keV) with theirs. */
struct radioNuclideData {
  char *name;
  int Z;
  int A;
  int N;
  int Z_xray;
  int nXrays;
  int *XrayLines;
  double *XrayIntensities;
  int nGammas;
  double *GammaEnergies;
  double *GammaIntensities;
};
typedef struct radioNuclideData radioNuclideData;
QEL_EXTERN_C_END
#endif

#ifdef __cplusplus
namespace pht {

QEL_API double AtomicWeight(int Z);
/* g/cm3; 0 for an unknown Z. */
QEL_API double ElementDensity(int Z);
QEL_API int SymbolToAtomicNumber(const char *symbol);
/* New string, released with phtFree; NULL for an unknown Z. */
QEL_API char *AtomicNumberToSymbol(int Z);

QEL_API double LineEnergy(int Z, int line);
QEL_API double RadRate(int Z, int line);
QEL_API double EdgeEnergy(int Z, int shell);
QEL_API double FluorYield(int Z, int shell);
QEL_API double JumpFactor(int Z, int shell);
QEL_API double ElectronConfig_Biggs(int Z, int shell);
QEL_API double CosKronTransProb(int Z, int trans);
QEL_API double AugerRate(int Z, int auger_trans);

QEL_API double CS_Total(int Z, double E);
QEL_API double CS_Total_Kissel(int Z, double E);
QEL_API double CS_Photo(int Z, double E);
QEL_API double CS_Photo_Total(int Z, double E);
QEL_API double CS_Rayl(int Z, double E);
QEL_API double CS_Compt(int Z, double E);
QEL_API double CS_Photo_Partial(int Z, int shell, double E);

QEL_API double DCS_Rayl(int Z, double E, double theta);
QEL_API double DCS_Compt(int Z, double E, double theta);
QEL_API double DCSP_Rayl(int Z, double E, double theta, double phi);
QEL_API double DCSP_Compt(int Z, double E, double theta, double phi);

QEL_API double ComptonProfile(int Z, double pz);
QEL_API double ComptonProfile_Partial(int Z, int shell, double pz);

/* Shell photoionisation of Kissel, pure or with cascade effects; the
 * arguments after E are the cross sections already obtained for the
 * higher shells (cascade variants start with the K shell). */
QEL_API double PL1_pure_kissel(int Z, double E);
QEL_API double PL1_rad_cascade_kissel(int Z, double E, double PK);
QEL_API double PL1_auger_cascade_kissel(int Z, double E, double PK);
QEL_API double PL1_full_cascade_kissel(int Z, double E, double PK);
QEL_API double PL2_pure_kissel(int Z, double E, double PL1);
QEL_API double PL2_rad_cascade_kissel(int Z, double E, double PK, double PL1);
QEL_API double PL2_auger_cascade_kissel(int Z, double E, double PK, double PL1);
QEL_API double PL2_full_cascade_kissel(int Z, double E, double PK, double PL1);
QEL_API double PL3_pure_kissel(int Z, double E, double PL1, double PL2);
QEL_API double PL3_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2);
QEL_API double PL3_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2);
QEL_API double PL3_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2);
QEL_API double PM1_pure_kissel(int Z, double E);
QEL_API double PM1_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3);
QEL_API double PM1_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3);
QEL_API double PM1_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3);
QEL_API double PM2_pure_kissel(int Z, double E, double PM1);
QEL_API double PM2_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1);
QEL_API double PM2_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1);
QEL_API double PM2_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1);
QEL_API double PM3_pure_kissel(int Z, double E, double PM1, double PM2);
QEL_API double PM3_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2);
QEL_API double PM3_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2);
QEL_API double PM3_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2);
QEL_API double PM4_pure_kissel(int Z, double E, double PM1, double PM2, double PM3);
QEL_API double PM4_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3);
QEL_API double PM4_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3);
QEL_API double PM4_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3);
QEL_API double PM5_pure_kissel(int Z, double E, double PM1, double PM2, double PM3, double PM4);
QEL_API double PM5_rad_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4);
QEL_API double PM5_auger_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4);
QEL_API double PM5_full_cascade_kissel(int Z, double E, double PK, double PL1, double PL2, double PL3, double PM1, double PM2, double PM3, double PM4);

/* New record, NULL when the formula does not parse. */
QEL_API compoundData *CompoundParser(const char *formula);
QEL_API compoundData *add_compound_data(compoundData A, double weightA, compoundData B, double weightB);
QEL_API void FreeCompoundData(compoundData *record);
/* NIST compound catalogue: new record or NULL; list of names, NULL-terminated,
 * each entry and the list released with phtFree. */
QEL_API compoundDataNIST *GetCompoundDataNISTByName(const char *name);
QEL_API char **GetCompoundDataNISTList(int *n_compounds);
QEL_API void FreeCompoundDataNIST(compoundDataNIST *record);
/* Radionuclide names, NULL-terminated, released like the NIST list. */
QEL_API char **GetRadioNuclideDataList(int *n_radionuclides);
/* New record of the catalogue's index-th radionuclide, NULL when there is
 * none; released with FreeRadioNuclideData. */
QEL_API radioNuclideData *GetRadioNuclideDataByIndex(int index);
QEL_API void FreeRadioNuclideData(radioNuclideData *record);
QEL_API void phtFree(void *pointer);
/* The library prints nothing of its own as long as errors are not asked
 * for, so this is kept only for its callers' sake. */
QEL_API void SetErrorMessages(int status);

/* Version of the atomic-data library, for the version text. */
QEL_API int version_major();
QEL_API int version_minor();

}  // namespace pht
#endif

#endif
