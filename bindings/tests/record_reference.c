/* libxrl called directly from C: the reference values of the photabs test
 * for the routines that take strings or return records. Every function
 * copies what it got into the caller's buffers and releases the library's
 * memory itself; errors are not reported (NULL error argument). */
#include <stdlib.h>
#include <string.h>
#include <xraylib/xraylib.h>

/* Clears the whole buffer, then copies at most out_len - 1 characters, so the text is terminated
   even when cut: "Water" with out_len 4 gives "Wat". A null name leaves an empty string. out_len
   must be at least 1, since 0 would turn the copy length into a huge size_t. */
static void copy_name(const char *name, char *out, int out_len)
{
  memset(out, 0, (size_t)out_len);
  if (name)
    strncpy(out, name, (size_t)out_len - 1);
}

/* Returns 1 when the library has a symbol for Z; otherwise 0, with out set to the empty string. */
int ref_symbol(int Z, char *out, int out_len)
{
  char *symbol = AtomicNumberToSymbol(Z, NULL);
  copy_name(symbol, out, out_len);
  xrlFree(symbol);
  return symbol != NULL;
}

/* Passes the library's answer through; an unknown symbol gives 0. */
int ref_symbol_to_z(const char *symbol)
{
  return SymbolToAtomicNumber(symbol, NULL);
}

/* Returns 1 when the formula parses; at most cap elements are copied. */
int ref_compound(const char *formula, int cap, int *n, double *n_atoms_all,
                 int *elements, double *fractions)
{
  struct compoundData *cd = CompoundParser(formula, NULL);
  /* On failure none of the outputs is touched, so the caller must test the result before reading
     them. */
  if (!cd)
    return 0;
  *n = cd->nElements;
  *n_atoms_all = cd->nAtomsAll;
  /* The count stored above is the full one, so a caller can tell that its arrays were too short:
     H2SO4 with cap 2 reports 3 elements but fills two entries. */
  for (int i = 0; i < cd->nElements && i < cap; i++) {
    elements[i] = cd->Elements[i];
    fractions[i] = cd->massFractions[i];
  }
  FreeCompoundData(cd);
  return 1;
}

/* Takes over the record and frees it, so both lookups below can pass their result straight in. A
   null record returns 0 and leaves every output unchanged. */
static int copy_nist(struct compoundDataNIST *cdn, int cap, char *name, int name_len,
                     int *n, int *elements, double *fractions, double *density)
{
  if (!cdn)
    return 0;
  /* The name belongs to the record and has to be copied before the record is freed. */
  copy_name(cdn->name, name, name_len);
  *n = cdn->nElements;
  /* As for compounds, n holds the full count while at most cap entries are written. */
  for (int i = 0; i < cdn->nElements && i < cap; i++) {
    elements[i] = cdn->Elements[i];
    fractions[i] = cdn->massFractions[i];
  }
  *density = cdn->density;
  FreeCompoundDataNIST(cdn);
  return 1;
}

/* The lookup result goes unchecked to copy_nist, which handles null and frees the record. */
int ref_nist_by_index(int index, int cap, char *name, int name_len, int *n,
                      int *elements, double *fractions, double *density)
{
  return copy_nist(GetCompoundDataNISTByIndex(index, NULL), cap, name, name_len,
                   n, elements, fractions, density);
}

int ref_nist_by_name(const char *compound, int cap, char *name, int name_len, int *n,
                     int *elements, double *fractions, double *density)
{
  return copy_nist(GetCompoundDataNISTByName(compound, NULL), cap, name, name_len,
                   n, elements, fractions, density);
}

/* Takes over the list and its strings. An index outside 0..count-1, such as -1, leaves name
   untouched and still returns the count, so a caller can ask for the length first. */
static int copy_list(char **list, int count, int index, char *name, int name_len)
{
  if (index >= 0 && index < count)
    copy_name(list[index], name, name_len);
  /* Each string is a separate allocation and must go before the array that holds its pointer. */
  for (int i = 0; i < count; i++)
    xrlFree(list[i]);
  xrlFree(list);
  return count;
}

/* The number of names in the list; the name at index copied when in range. */
int ref_nist_list(int index, char *name, int name_len)
{
  /* Starting from 0 keeps the release loop from running if the library returns no list and sets no
     count. */
  int count = 0;
  char **list = GetCompoundDataNISTList(&count, NULL);
  return copy_list(list, count, index, name, name_len);
}

int ref_radionuclide_list(int index, char *name, int name_len)
{
  int count = 0;
  char **list = GetRadioNuclideDataList(&count, NULL);
  return copy_list(list, count, index, name, name_len);
}

/* numbers: Z, A, N, Z_xray, nXrays, nGammas. */
static int copy_radionuclide(struct radioNuclideData *rnd, int cap, char *name,
                             int name_len, int *numbers, int *lines,
                             double *xray_intensities, double *gamma_energies,
                             double *gamma_intensities)
{
  /* The same contract as copy_nist: null gives 0 with untouched outputs, and any other record is
     freed here. */
  if (!rnd)
    return 0;
  copy_name(rnd->name, name, name_len);
  numbers[0] = rnd->Z;
  numbers[1] = rnd->A;
  numbers[2] = rnd->N;
  numbers[3] = rnd->Z_xray;
  numbers[4] = rnd->nXrays;
  numbers[5] = rnd->nGammas;
  /* X-ray lines and gammas are limited separately by the same cap, so each of the four arrays
     needs room for cap entries. numbers[4] and numbers[5] keep the full counts. */
  for (int i = 0; i < rnd->nXrays && i < cap; i++) {
    lines[i] = rnd->XrayLines[i];
    xray_intensities[i] = rnd->XrayIntensities[i];
  }
  for (int i = 0; i < rnd->nGammas && i < cap; i++) {
    gamma_energies[i] = rnd->GammaEnergies[i];
    gamma_intensities[i] = rnd->GammaIntensities[i];
  }
  FreeRadioNuclideData(rnd);
  return 1;
}

/* Differs from the lookup by name only in how the record is found; copying and release are shared. */
int ref_radionuclide_by_index(int index, int cap, char *name, int name_len, int *numbers,
                              int *lines, double *xray_intensities,
                              double *gamma_energies, double *gamma_intensities)
{
  return copy_radionuclide(GetRadioNuclideDataByIndex(index, NULL), cap, name, name_len,
                           numbers, lines, xray_intensities, gamma_energies,
                           gamma_intensities);
}

int ref_radionuclide_by_name(const char *nuclide, int cap, char *name, int name_len,
                             int *numbers, int *lines, double *xray_intensities,
                             double *gamma_energies, double *gamma_intensities)
{
  return copy_radionuclide(GetRadioNuclideDataByName(nuclide, NULL), cap, name,
                           name_len, numbers, lines, xray_intensities, gamma_energies,
                           gamma_intensities);
}

/* lattice: a, b, c, alpha, beta, gamma, volume; atoms: Zatom, fraction, x, y, z
 * per atom (Zatom as a double). */
int ref_crystal(const char *material, int cap, double *lattice, int *n_atom,
                double *atoms)
{
  /* A null array argument makes xraylib search its built-in crystals. */
  Crystal_Struct *cs = Crystal_GetCrystal(material, NULL, NULL);
  if (!cs)
    return 0;
  const double values[7] = {cs->a, cs->b, cs->c, cs->alpha, cs->beta, cs->gamma,
                            cs->volume};
  /* Copies seven doubles, so lattice must have room for all of them. */
  memcpy(lattice, values, sizeof values);
  *n_atom = cs->n_atom;
  /* Each atom takes five consecutive doubles, so atoms needs 5 * cap of them; atom 2 starts at
     index 10. n_atom again holds the full count. */
  for (int i = 0; i < cs->n_atom && i < cap; i++) {
    atoms[5 * i] = cs->atom[i].Zatom;
    atoms[5 * i + 1] = cs->atom[i].fraction;
    atoms[5 * i + 2] = cs->atom[i].x;
    atoms[5 * i + 3] = cs->atom[i].y;
    atoms[5 * i + 4] = cs->atom[i].z;
  }
  Crystal_Free(cs);
  return 1;
}

/* The crystal routines on one of the library's crystals.
 * results: dSpacing, UnitCellVolume, Bragg_angle, Q_scattering_amplitude,
 * F_H re, F_H im, F_H partial re, F_H partial im. */
int ref_crystal_routines(const char *material, double energy, int h, int k, int l,
                         double debye_factor, double rel_angle, int f0_flag,
                         int f_prime_flag, int f_prime2_flag, double *results)
{
  /* One crystal record serves all the calls below and is freed after the last of them. When it is
     not found, results stays untouched. */
  Crystal_Struct *cs = Crystal_GetCrystal(material, NULL, NULL);
  if (!cs)
    return 0;
  results[0] = Crystal_dSpacing(cs, h, k, l, NULL);
  results[1] = Crystal_UnitCellVolume(cs, NULL);
  results[2] = Bragg_angle(cs, energy, h, k, l, NULL);
  results[3] = Q_scattering_amplitude(cs, energy, h, k, l, rel_angle, NULL);
  xrlComplex f = Crystal_F_H_StructureFactor(cs, energy, h, k, l, debye_factor,
                                             rel_angle, NULL);
  /* Stored at once because f is reused for the partial structure factor. */
  results[4] = f.re;
  results[5] = f.im;
  /* The three flags affect only this call, and so only results[6] and results[7]. */
  f = Crystal_F_H_StructureFactor_Partial(cs, energy, h, k, l, debye_factor, rel_angle,
                                          f0_flag, f_prime_flag, f_prime2_flag, NULL);
  results[6] = f.re;
  results[7] = f.im;
  Crystal_Free(cs);
  return 1;
}

/* The complex number comes back by value, so there is nothing to free; both parts are written
   whatever the outcome. */
void ref_refractive_index(const char *compound, double energy, double density,
                          double *re, double *im)
{
  xrlComplex n = Refractive_Index(compound, energy, density, NULL);
  *re = n.re;
  *im = n.im;
}

/* The library writes the three factors straight to the caller's pointers, and its status is
   returned unchanged. */
int ref_atomic_factors(int Z, double energy, double q, double debye_factor, double *f0,
                       double *f_primep, double *f_prime2)
{
  return Atomic_Factors(Z, energy, q, debye_factor, f0, f_primep, f_prime2, NULL);
}
