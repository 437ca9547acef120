// The import of PyMca fit files: good files of every layout read field by
// field, hostile ones refused with a clear message and nothing handed out.

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/pymca_fit_text.h"
#include "qel_pht.h"
#include "qel_pymca.h"
#include "support/test_files.h"

using pymca_test::FitText;

namespace {

// A small fit in the layout PyMca saves: configuration inside the result,
// three fitted elements (K, L and split K groups), two scatter peaks, three
// excitation energies of which two are flagged.
const char *const good_fit = R"([result]
fittedpar = 0.01, 0.02, 0.1, 0.12, 0.0, 5000.0
parameters = Zero, Gain, Noise, Fano, Sum, Fe K, Scatter Peak000, Scatter Peak001
ydata = [ 1.0 2.0 3.0 4.0 5.0 6.0 ]

[result.config.attenuators]
Matrix = 1, Glass, 2.5, 0.1, 45.0, 45.0, 0, 90.0
BeamFilter0 = 1, Al1, 2.7, 0.01, 1.0
BeamFilter1 = 0, -, 0.0, 0.0, 1.0
Detector = 1, Si1, 2.33, 0.5, 1.0
BeWindow = 1, Be, 1.848, 0.0025, 1.0
atmosphere = 0, Air, 0.0012, 1.0, 1.0

[result.config.materials.Glass]
CompoundList = Si1O2,  Ca1O1
CompoundFraction = 0.75, 0.25

[result.config.peaks]
Fe = K
Pb = L
Cu = Ka, Kb

[result.Fe K.KL3]
fitarea = 100.0

[result.Fe K.KL3 Si_KL3esc]
fitarea = 1.0

[result.Fe K.KL2]
fitarea = 50.0

[result.Fe K.KL2 Si_KM3esc]
fitarea = 0.5

[result.Fe K.KM3]
fitarea = 1000.0

[result.Pb L.L3M5*]
fitarea = 20.0

[result.Pb L.L3M4*]
fitarea = 2.0

[result.Cu Ka.KL3a]
fitarea = 30.0

[result.Scatter Peak000]
peaks = Scatter 000
escapepeaks = Scatter 000 Si_KL3

[result.Scatter Peak000.Scatter 000]
energy = 17.4
fitarea = 400.0

[result.Scatter Peak000.Scatter 000 Si_KL3esc]
fitarea = 10.0

[result.Scatter Peak001]
peaks = Scatter 001

[result.Scatter Peak001.Scatter 001]
energy = 20.0
fitarea = 300.0

[result.config.fit]
energy = 17.4, 20.0, 30.0
energyweight = 1.0, 3.0, 5.0
energyflag = 1, 1, 0
xmin = 1
xmax = 4

[result.config.concentrations]
area = 0.3
distance = 1.0
flux = 1e9
time = 2.0
usematrix = 0
reference = Auto

[result.config.detector]
gain = 0.03
zero = -0.1
fano = 0.11
noise = 0.09
detele = Si

[concentrations]
elements = Fe, Pb, Cu

[concentrations.mass fraction]
Fe K = 0.01
Pb L = 0.002
Cu K = 0.0

[xrfmc.setup]
layer = 1
histories = 5000
nmax_interaction = 2
pulse_width = 1e-05
source_sample_distance = 10.0
slit_distance = 9.0
slit_width_x = 0.001
slit_width_y = 0.002
p_polarisation = 0.0
collimator_height = 0.5
collimator_diameter = 0.2
source_size_x = 0.01
source_size_y = 0.02
source_diverg_x = 0.001
source_diverg_y = 0.002
ignore_elements = Pb
)";

// Mass fractions of a formula from the atomic weights.
std::map<int, double> fractions_of(const std::vector<std::pair<int, int>> &atoms) {
  // The molar mass must be complete before anything is divided by it, hence two passes over the
  // atoms. For Si1O2 it is about 28.09 + 2 x 16.00 = 60.08, which gives about 0.467 Si and 0.533
  // O.
  double molar_mass = 0.0;
  for (auto [Z, n] : atoms) molar_mass += n * pht::AtomicWeight(Z);
  std::map<int, double> fractions;
  // Adding instead of assigning lets an element that is listed twice collect both shares, so the
  // fractions still sum to 1.
  for (auto [Z, n] : atoms) fractions[Z] += n * pht::AtomicWeight(Z) / molar_mass;
  return fractions;
}

// 0.75 quartz and 0.25 lime.
std::map<int, double> glass_fractions() {
  // Oxygen occurs in both compounds, so the shares have to be added up per element. It ends at
  // about 0.75 x 0.533 + 0.25 x 0.285 = 0.471, next to about 0.351 Si and 0.179 Ca.
  std::map<int, double> glass;
  for (auto [Z, w] : fractions_of({{14, 1}, {8, 2}})) glass[Z] += 0.75 * w;
  for (auto [Z, w] : fractions_of({{20, 1}, {8, 1}})) glass[Z] += 0.25 * w;
  return glass;
}

// Everything one import hands back, owned by this object and released with it. The status starts
// at -1, which is neither the 1 of a good import nor the 0 of a refused one, so a status that was
// not written cannot pass for either.
struct Imported {
  int status = -1;
  qel_input *input = nullptr;
  qel_pymca *pymca = nullptr;
  std::string out;
  std::string err;

  // Declaring the copy constructor suppresses the implicit default constructor, so it is requested
  // here. Copy construction is deleted because two objects holding the same pointers would both
  // free them.
  Imported() = default;
  Imported(const Imported &) = delete;
  // Both pointers are still null after a refused import, so each is tested before anything is
  // reached through it. The arrays hang off the qel_pymca struct and have to go before the struct
  // itself; g_free ignores null, so an array that was left unset needs no test of its own.
  ~Imported() {
    if (input != nullptr) qel_free_input(input);
    if (pymca != nullptr) {
      for (void *array : {(void *)pymca->z_arr, (void *)pymca->k_alpha, (void *)pymca->l_alpha,
                          (void *)pymca->z_arr_quant, (void *)pymca->z_arr_pymca_conc,
                          (void *)pymca->weight_arr_pymca_conc, (void *)pymca->ignore_elements})
        g_free(array);
      g_free(pymca);
    }
  }
};

// The command line choices passed on to the import. Tests fill them by position, so the order of
// the fields matters: {0, 1, 0} turns on the ROI normalization and {0, 0, 1} the single run.
struct Switches {
  int matrix_override = 0;
  int roi_normalization = 0;
  int single_run = 0;
};

// Runs the import with both output streams captured, so that tests can look for messages in them.
// Capturing ends before the function returns, which keeps the output of later assertions visible.
// The result should be a fresh Imported, because nothing here frees what an earlier import left in
// it.
void import_file(const std::string &path, Imported &result, Switches switches = {}) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.status = qel_read_input_pymca(const_cast<char *>(path.c_str()), &result.input, &result.pymca,
                                       switches.matrix_override, switches.roi_normalization, switches.single_run);
  result.err = testing::internal::GetCapturedStderr();
  result.out = testing::internal::GetCapturedStdout();
}

// The import takes a path and not a string, so the text makes a detour through a file in the
// scratch directory.
void import_text(const std::string &text, Imported &result, Switches switches = {}) {
  const std::string path = qel_test::scratch_dir() + "/fit.fit";
  qel_test::write_file(path, text);
  import_file(path, result, switches);
}

// Copying pointer and length into a vector lets one EXPECT_EQ compare the length and all values
// together, and print both sides when they differ. A length of 0 gives an empty vector.
std::vector<int> ints(const int *values, int n) { return std::vector<int>(values, values + n); }
std::vector<double> doubles(const double *values, int n) { return std::vector<double>(values, values + n); }

// An element that occurred twice would keep its last weight here, so the map alone cannot reveal
// duplicates; expect_fractions checks the element count and the order separately.
std::map<int, double> layer_map(const qel_layer &layer) {
  std::map<int, double> elements;
  for (int i = 0; i < layer.n_elements; i++) elements[layer.Z[i]] = layer.weight[i];
  return elements;
}

// Equal counts, strictly rising atomic numbers and the presence of each expected element together
// mean that the layer holds exactly the expected elements, without duplicates. A failing ASSERT
// leaves this helper but not the test that called it.
void expect_fractions(const qel_layer &layer, const std::map<int, double> &expected) {
  ASSERT_EQ(layer.n_elements, static_cast<int>(expected.size()));
  for (int i = 1; i < layer.n_elements; i++) EXPECT_LT(layer.Z[i - 1], layer.Z[i]) << "elements sorted by Z";
  for (auto [Z, w] : expected) {
    // Presence is asserted before the weight is read, because at() throws for a missing key and
    // would hide which element was absent.
    ASSERT_EQ(layer_map(layer).count(Z), 1u) << Z;
    EXPECT_NEAR(layer_map(layer).at(Z), w, 1e-6) << Z;
  }
}

// The reference case for the other tests: they edit the same text and check what changes. Values
// in the text are mostly chosen to differ from each other, so that a field filled from the wrong
// key shows up.
TEST(PymcaImport, GoodFitReadFieldByField) {
  Imported r;
  import_text(good_fit, r);
  // The references below dereference both pointers, which a refused import leaves null, so the
  // test has to stop here on failure.
  ASSERT_EQ(r.status, 1) << r.err;
  const qel_input &in = *r.input;
  const qel_pymca &p = *r.pymca;

  EXPECT_FLOAT_EQ(in.general->version, 1.0f);
  EXPECT_STREQ(in.general->outputfile, "");
  EXPECT_EQ(in.general->n_photons_interval, 100000);
  // This is the histories key of xrfmc.setup. The count per interval above has no key in the text
  // and shows the default.
  EXPECT_EQ(in.general->n_photons_line, 5000);
  EXPECT_EQ(in.general->n_interactions_trajectory, 2);

  ASSERT_EQ(in.composition->n_layers, 1);
  EXPECT_EQ(in.composition->reference_layer, 1);
  expect_fractions(in.composition->layers[0], glass_fractions());
  EXPECT_DOUBLE_EQ(in.composition->layers[0].density, 2.5);
  EXPECT_DOUBLE_EQ(in.composition->layers[0].thickness, 0.1);

  // Incidence and take-off at 45 degrees, detector 1 cm away.
  const qel_geometry &g = *in.geometry;
  // At 45 degrees the sine and the cosine are both sqrt(0.5), which makes the sample normal a unit
  // vector. The detector window lies at y = -1, the configured distance of 1 cm, and its normal
  // points along +y, back towards the beam axis.
  const double half = std::sqrt(0.5);
  const double expected_vectors[3][3] = {{0, half, half}, {0, -1, 10}, {0, 1, 0}};
  const double *vectors[3] = {g.n_sample_orientation, g.p_detector_window, g.n_detector_orientation};
  for (int v = 0; v < 3; v++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(vectors[v][c], expected_vectors[v][c], 1e-12) << v << "," << c;
  EXPECT_DOUBLE_EQ(g.d_sample_source, 10.0);
  EXPECT_DOUBLE_EQ(g.area_detector, 0.3);
  EXPECT_DOUBLE_EQ(g.collimator_height, 0.5);
  EXPECT_DOUBLE_EQ(g.collimator_diameter, 0.2);
  EXPECT_DOUBLE_EQ(g.d_source_slit, 9.0);
  EXPECT_DOUBLE_EQ(g.slit_size_x, 0.001);
  EXPECT_DOUBLE_EQ(g.slit_size_y, 0.002);

  // Flux 1e9 unpolarised over the flagged weights 1 and 3.
  const qel_excitation &e = *in.excitation;
  // The third energy, 30.0, has flag 0, so neither the line nor its weight of 5 may enter the
  // result.
  ASSERT_EQ(e.n_discrete, 2);
  EXPECT_EQ(e.n_continuous, 0);
  // The weights 1 and 3 sum to 4, so the lines get 1e9 x 1/4 = 2.5e8 and 1e9 x 3/4 = 7.5e8. With
  // p_polarisation 0 each is split evenly between the horizontal and vertical parts, giving 1.25e8
  // and 3.75e8.
  const double energies[] = {17.4, 20.0}, intensities[] = {1.25e8, 3.75e8};
  for (int i = 0; i < 2; i++) {
    EXPECT_DOUBLE_EQ(e.discrete[i].energy, energies[i]);
    EXPECT_DOUBLE_EQ(e.discrete[i].horizontal_intensity, intensities[i]);
    EXPECT_DOUBLE_EQ(e.discrete[i].vertical_intensity, intensities[i]);
    // The source size and divergence are single values in xrfmc.setup and are repeated for each
    // line.
    EXPECT_DOUBLE_EQ(e.discrete[i].sigma_x, 0.01);
    EXPECT_DOUBLE_EQ(e.discrete[i].sigma_y, 0.02);
    EXPECT_DOUBLE_EQ(e.discrete[i].sigma_xp, 0.001);
    EXPECT_DOUBLE_EQ(e.discrete[i].sigma_yp, 0.002);
    EXPECT_EQ(e.discrete[i].distribution_type, QEL_DISCRETE_MONOCHROMATIC);
  }

  // BeamFilter0 is active and ends up on the excitation side; BeamFilter1 has a leading 0 and is
  // dropped, so its placeholder name "-" is not refused as a compound.
  ASSERT_EQ(in.absorbers->n_exc_layers, 1);
  expect_fractions(in.absorbers->exc_layers[0], {{13, 1.0}});
  EXPECT_DOUBLE_EQ(in.absorbers->exc_layers[0].thickness, 0.01);
  ASSERT_EQ(in.absorbers->n_det_layers, 1) << "the inactive atmosphere is no absorber";
  expect_fractions(in.absorbers->det_layers[0], {{4, 1.0}});
  EXPECT_DOUBLE_EQ(in.absorbers->det_layers[0].density, 1.848);

  // The fitted calibration wins over the configured one.
  const qel_detector &d = *in.detector;
  EXPECT_EQ(d.detector_type, 0);
  // The first four numbers of fittedpar are read in the order zero, gain, noise, fano. The
  // configured values are -0.1, 0.03, 0.09 and 0.11, so a fallback or a swap of noise and fano
  // would be noticed.
  EXPECT_DOUBLE_EQ(d.zero, 0.01);
  EXPECT_DOUBLE_EQ(d.gain, 0.02);
  EXPECT_DOUBLE_EQ(d.noise, 0.1);
  EXPECT_DOUBLE_EQ(d.fano, 0.12);
  EXPECT_DOUBLE_EQ(d.live_time, 2.0);
  EXPECT_DOUBLE_EQ(d.pulse_width, 1e-5);
  // The 20 is the highest flagged energy; the unflagged 30.0 does not widen the spectrum. In
  // numbers, 19.99 x 1.1 / 0.02 = 1099.45, cut to 1099.
  EXPECT_EQ(d.nchannels, 1099);  // trunc((20 - 0.01) * 1.1 / 0.02)
  // The Detector row of the attenuators becomes the crystal and is not counted among the absorbers
  // above.
  ASSERT_EQ(d.n_crystal_layers, 1);
  expect_fractions(d.crystal_layers[0], {{14, 1.0}});
  EXPECT_DOUBLE_EQ(d.crystal_layers[0].thickness, 0.5);

  // The elements come out sorted by atomic number although the peaks group lists Fe, Pb, Cu. The
  // two intensity arrays below run parallel to this one, with 0.0 where an element has no lines of
  // that group.
  EXPECT_EQ(ints(p.z_arr, p.n_peaks), (std::vector<int>{26, 29, 82}));
  // Fe adds KL3, KL2 and their escape peaks: 100 + 1 + 50 + 0.5 = 151.5. The KM3 area of 1000 is K
  // beta and large enough to stand out if it slipped in. Cu is fitted as separate Ka and Kb groups
  // and takes its 30 from the Ka group.
  EXPECT_EQ(doubles(p.k_alpha, p.n_peaks), (std::vector<double>{151.5, 30.0, 0.0}));
  // Pb adds its L3M5 and L3M4 areas, 20 + 2, whose names carry a trailing asterisk in the fit.
  EXPECT_EQ(doubles(p.l_alpha, p.n_peaks), (std::vector<double>{0.0, 0.0, 22.0}));
  // The layer key in xrfmc.setup counts from 1, this index from 0.
  EXPECT_EQ(p.ilay_pymca, 0);
  EXPECT_EQ(ints(p.z_arr_quant, p.n_z_arr_quant), (std::vector<int>{26, 29})) << "Pb is ignored";
  EXPECT_EQ(ints(p.ignore_elements, p.n_ignore_elements), std::vector<int>{82});
  // The flags are indexed by atomic number and mark the elements of the quantified layer, here the
  // O, Si and Ca of the glass.
  for (int Z = 0; Z < 100; Z++) EXPECT_EQ(p.flags[Z], Z == 8 || Z == 14 || Z == 20) << Z;
  // Energy and intensity come from Scatter Peak000, whose escape peak is included: 400 + 10 = 410.
  // The 300 of Scatter Peak001 at 20.0 keV must not be added.
  EXPECT_DOUBLE_EQ(p.scatter_energy, 17.4);
  EXPECT_DOUBLE_EQ(p.scatter_intensity, 410.0);
  // Cu has a mass fraction of 0.0 and is left out, so this list can be shorter than z_arr and
  // needs its own array of atomic numbers. Pb stays in, although it is ignored in the
  // quantification.
  EXPECT_EQ(ints(p.z_arr_pymca_conc, p.n_z_arr_pymca_conc), (std::vector<int>{26, 82}));
  EXPECT_EQ(doubles(p.weight_arr_pymca_conc, p.n_z_arr_pymca_conc), (std::vector<double>{0.01, 0.002}));
  EXPECT_EQ(p.xmin, 1);
  EXPECT_EQ(p.xmax, 4);
  // The first value of ydata belongs to channel xmin, so the sum takes the first xmax - xmin + 1 =
  // 4 values: 1 + 2 + 3 + 4 = 10.
  EXPECT_DOUBLE_EQ(p.sum_xmin_xmax, 10.0) << "channels 1 to 4 of the fit region";
  EXPECT_EQ(p.usematrix, 0);
  // The word Auto in the fit is stored as 0, which is no atomic number.
  EXPECT_EQ(p.reference, 0);
}

// The older layout: configuration at the top, and a fit without more than
// four fitted parameters.
TEST(PymcaImport, TopLevelConfigurationGroups) {
  FitText fit(good_fit);
  for (const char *group : {"attenuators", "detector", "fit"})
    fit.rename_group(std::string("result.config.") + group, group);
  // The fit group was renamed just before, so the edits have to use its new name. The fractional
  // xmax checks that the channel is read as a real number before the margin of 1.1 is applied.
  fit.remove("fit", "xmin").remove("fit", "xmax").set("fit", "xmax", "1200.4");
  for (const char *key : {"area", "distance", "flux", "time"}) fit.remove("result.config.concentrations", key);
  fit.set("concentrations", "area", "0.5").set("concentrations", "distance", "2.0");
  fit.set("concentrations", "flux", "2e9").set("concentrations", "time", "3.0");
  fit.rename_group("result.config.materials.Glass", "materials.Glass");
  // Four values are not enough for the fitted calibration to be used. Each is 0.5, which matches
  // none of the configured values, so taking them by mistake would fail the checks on the
  // detector.
  fit.set("result", "fittedpar", "0.5, 0.5, 0.5, 0.5");
  Imported r;
  import_text(fit.text(), r);
  ASSERT_EQ(r.status, 1) << r.err;
  const qel_detector &d = *r.input->detector;
  EXPECT_DOUBLE_EQ(d.gain, 0.03);
  EXPECT_DOUBLE_EQ(d.zero, -0.1);
  EXPECT_DOUBLE_EQ(d.fano, 0.11);
  EXPECT_DOUBLE_EQ(d.noise, 0.09);
  EXPECT_DOUBLE_EQ(d.live_time, 3.0);
  // 1.1 x 1200.4 = 1320.44 is cut to 1320. The highest flagged energy would need just (20 + 0.1) x
  // 1.1 / 0.03 = 737 channels, and the larger number counts.
  EXPECT_EQ(d.nchannels, 1320) << "trunc(1.1 x 1200.4) beats the excitation's channel";
  EXPECT_DOUBLE_EQ(r.input->geometry->area_detector, 0.5);
  EXPECT_NEAR(r.input->geometry->p_detector_window[1], -2.0, 1e-12);
  // The flux is now 2e9, so the second line gets 2e9 x 3/4 / 2 = 7.5e8 in each direction.
  EXPECT_DOUBLE_EQ(r.input->excitation->discrete[1].horizontal_intensity, 7.5e8);
  expect_fractions(r.input->composition->layers[0], glass_fractions());
  // The fit region is read from the result's configuration only.
  EXPECT_EQ(r.pymca->xmin, 0);
  // With both limits at 0 the region is one channel wide, so the sum below is the first value of
  // ydata, 1.0.
  EXPECT_EQ(r.pymca->xmax, 0);
  EXPECT_DOUBLE_EQ(r.pymca->sum_xmin_xmax, 1.0);
}

// Follows how layer numbers shift when inactive rows drop out: Layer0 and Layer2 of the fit become
// the first and second layer of the input, and the layer key counts in that shortened list.
TEST(PymcaImport, MultilayerQuantifiesTheChosenLayer) {
  FitText fit(good_fit);
  fit.set("result.config.attenuators", "Matrix", "1, MULTILAYER, 0.0, 0.0, 45.0, 45.0, 0, 90.0");
  fit.set("result.config.multilayer", "ReferenceLayer", "Layer2");
  fit.set("result.config.multilayer", "Layer0", "1, Fe1, 7.87, 0.001");
  fit.set("result.config.multilayer", "Layer1", "0, Cu1, 8.9, 0.002");
  // The doubled blank before Glass checks that the name is trimmed before it is looked up among
  // the materials.
  fit.set("result.config.multilayer", "Layer2", "1,  Glass, 2.5, 0.1");
  // The unused rows are written out as inactive ones; the missing_multilayer_key case below shows
  // that an import without Layer0 is refused.
  for (int i = 3; i < 10; i++) fit.set("result.config.multilayer", "Layer" + std::to_string(i), "0, -, 0.0, 0.0");
  fit.set("xrfmc.setup", "layer", "2");
  Imported r;
  import_text(fit.text(), r);
  ASSERT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.input->composition->n_layers, 2) << "inactive layers are left out";
  EXPECT_EQ(r.input->composition->reference_layer, 1);
  expect_fractions(r.input->composition->layers[0], {{26, 1.0}});
  EXPECT_DOUBLE_EQ(r.input->composition->layers[0].density, 7.87);
  expect_fractions(r.input->composition->layers[1], glass_fractions());
  // The layer key 2 means the second active layer, the glass, which has index 1.
  EXPECT_EQ(r.pymca->ilay_pymca, 1);
  for (int Z : {8, 14, 20}) EXPECT_EQ(r.pymca->flags[Z], 1);
  EXPECT_EQ(r.pymca->flags[26], 0);
  // Cu is still quantified although Layer1 is made of it, because that layer is inactive. Pb is
  // missing because ignore_elements names it.
  EXPECT_EQ(ints(r.pymca->z_arr_quant, r.pymca->n_z_arr_quant), std::vector<int>{29})
      << "Fe is part of another layer";

  // A reference naming an inactive layer falls back to the first.
  fit.set("result.config.multilayer", "ReferenceLayer", "Layer1");
  // The first result still owns its structures, so the second import gets an object of its own.
  Imported inactive;
  import_text(fit.text(), inactive);
  ASSERT_EQ(inactive.status, 1) << inactive.err;
  // This is a warning: the text goes to stderr while the import still succeeds.
  EXPECT_NE(inactive.err.find("ReferenceLayer was not active... Assuming first layer\n"), std::string::npos);
  EXPECT_EQ(inactive.input->composition->reference_layer, 1);
}

TEST(PymcaImport, MatrixReferenceElementIsNotQuantified) {
  FitText fit(good_fit);
  // The reference has to be part of the glass, and Ca is; the matrix_reference_elsewhere case
  // below shows Fe being refused.
  fit.set("result.config.concentrations", "usematrix", "1").set("result.config.concentrations", "reference", "Ca");
  fit.set("result.config.peaks", "Ca", "K").set("result.Ca K.KL3", "fitarea", "70.0");
  Imported r;
  // The ROI normalization is accepted here because usematrix is 1; the same switch with the
  // unchanged fit is the roi_without_matrix case below.
  import_text(fit.text(), r, {0, 1, 0});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.pymca->usematrix, 1);
  EXPECT_EQ(r.pymca->reference, 20);
  // Ca has fitted lines and therefore appears among the peaks, but its weight comes from the
  // matrix, so it is absent from the quantified elements on the next line.
  EXPECT_EQ(ints(r.pymca->z_arr, r.pymca->n_peaks), (std::vector<int>{20, 26, 29, 82}));
  EXPECT_EQ(ints(r.pymca->z_arr_quant, r.pymca->n_z_arr_quant), (std::vector<int>{26, 29}));
}

// Quantified elements inside the quantified layer are replaced by one
// element of similar atomic number at half their weight.
TEST(PymcaImport, MatrixOverrideReplacesQuantifiedElements) {
  FitText fit(good_fit);
  fit.set("result.config.attenuators", "Matrix", "1, Fe2O3, 5.2, 0.1, 45.0, 45.0, 0, 90.0");
  // The same text is imported first without the override, so the two results differ by that switch
  // alone.
  Imported without;
  import_text(fit.text(), without);
  ASSERT_EQ(without.status, 1) << without.err;
  EXPECT_EQ(ints(without.pymca->z_arr_quant, without.pymca->n_z_arr_quant), std::vector<int>{29})
      << "without the override Fe stays matrix";

  Imported r;
  import_text(fit.text(), r, {1, 0, 0});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ints(r.pymca->z_arr_quant, r.pymca->n_z_arr_quant), (std::vector<int>{26, 29}));
  const auto fe2o3 = fractions_of({{26, 2}, {8, 3}});
  const qel_layer &layer = r.input->composition->layers[0];
  ASSERT_EQ(layer.n_elements, 2);
  EXPECT_EQ(layer.Z[0], 8);
  EXPECT_NEAR(layer.weight[0], fe2o3.at(8), 1e-9);
  EXPECT_EQ(layer.Z[1], 27) << "Fe (26) is replaced by Co, the nearest element not quantified";
  // Fe makes up about 0.699 of Fe2O3, so Co gets about 0.350 and the layer sums to about 0.65, not
  // 1. The composition step does not rely on a sum of 1, since it normalises the matrix itself.
  EXPECT_NEAR(layer.weight[1], 0.5 * fe2o3.at(26), 1e-9);
  EXPECT_NE(r.out.find("Matrix element start value: 26\n"), std::string::npos);
  EXPECT_NE(r.out.find("Matrix adjusted with one element: 27\n"), std::string::npos);
}

TEST(PymcaImport, OptionalSectionsMayBeMissing) {
  // No concentrations computed by PyMca: the quantification starts from
  // its own default weights.
  FitText fit(good_fit);
  // Both groups go, because one lists the elements and the other holds their fractions.
  fit.remove_group("concentrations").remove_group("concentrations.mass fraction");
  fit.remove("xrfmc.setup", "histories").remove("xrfmc.setup", "ignore_elements");
  Imported r;
  import_text(fit.text(), r);
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("No concentrations were calculated by PyMca... Using default values\n"), std::string::npos);
  EXPECT_EQ(r.pymca->n_z_arr_pymca_conc, 0);
  // A missing histories key falls back to 100000, whereas an explicit 0 is refused, as the
  // no_histories case below shows.
  EXPECT_EQ(r.input->general->n_photons_line, 100000);
  // Pb is back in the list because ignore_elements was removed above.
  EXPECT_EQ(ints(r.pymca->z_arr_quant, r.pymca->n_z_arr_quant), (std::vector<int>{26, 29, 82}));

  // One run of the spectrometer needs neither a layer choice nor peaks nor
  // a fit region.
  FitText single(good_fit);
  // Without the single run switch the loss of any one of these three is an error: see
  // no_layer_choice, no_peaks and no_ydata below.
  single.remove("xrfmc.setup", "layer").remove_group("result.config.peaks").remove("result", "ydata");
  Imported s;
  import_text(single.text(), s, {0, 0, 1});
  ASSERT_EQ(s.status, 1) << s.err;
  EXPECT_NE(s.input, nullptr);
  EXPECT_EQ(s.input->composition->n_layers, 1);
}

// One fit that has to be refused. The message is searched for as a part of the output, so it may
// leave out what surrounds it. Fields omitted at the end of an entry are zero, meaning no switches
// and a message on stderr.
struct Hostile {
  const char *name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; the text
  // is built when the test runs, not when the table is initialised.
  FitText (*make)();  // nullptr: a text that is no key file at all
  const char *message;
  Switches switches;
  bool on_stdout;
};

// Each call starts from the unchanged text, so the edits of one case cannot leak into another.
FitText good() { return FitText(good_fit); }

// Each entry departs from the good fit in one respect, so the message it provokes can be tied to
// that change. Where a limit is involved the numbers sit beyond it: short_ydata asks for channels
// 1 to 8, which is 8 values where ydata holds 6, and energy_lists_differ gives two flags for three
// energies. A new case needs a name of its own made of letters, digits and underscores, as it
// becomes part of the test name.
const Hostile hostile_fits[] = {
    {"unknown_peak_symbol", [] { return good().set("result.config.peaks", "Xx", "K"); },
     "Invalid chemical symbol Xx found in result.config.peaks"},
    {"peak_beyond_94", [] { return good().set("result.config.peaks", "Cf", "L"); },
     "Invalid chemical symbol Cf found in result.config.peaks"},
    {"compound_beyond_94",
     [] { return good().set("result.config.attenuators", "Matrix", "1, Cf1O2, 2.5, 0.1, 45.0, 45.0"); },
     "Element 98 of Cf1O2 is not supported"},
    {"window_beyond_94", [] { return good().set("result.config.attenuators", "BeWindow", "1, Es1, 1.0, 0.1"); },
     "Element 99 of Es1 is not supported"},
    {"unparsable_compound", [] { return good().set("result.config.materials.Glass", "CompoundList", "Si1O2, Qq2"); },
     "Could not parse compound Qq2\n"},
    {"compound_lists_differ",
     [] { return good().set("result.config.materials.Glass", "CompoundFraction", "0.75, 0.2, 0.05"); },
     "CompoundList and CompoundFractions have different lengths\n"},
    {"unknown_ignored_element", [] { return good().set("xrfmc.setup", "ignore_elements", "Pb, Zz"); },
     "Invalid chemical symbol Zz found in ignore_elements\n"},
    {"unknown_concentration_element", [] { return good().set("concentrations", "elements", "Fe, Qx"); },
     "Invalid chemical symbol Qx found in concentrations"},
    {"no_interactions", [] { return good().remove("xrfmc.setup", "nmax_interaction"); },
     "Maximum number of interactions must be at least one... Fatal error\n"},
    {"no_histories", [] { return good().set("xrfmc.setup", "histories", "0"); },
     "histories key in xrfmc.setup must be a strictly positive integer... Fatal error\n"},
    {"no_matrix", [] { return good().remove("result.config.attenuators", "Matrix"); },
     "No Matrix reference found in model... Fatal error\n"},
    {"short_matrix", [] { return good().set("result.config.attenuators", "Matrix", "1, Glass, 2.5, 0.1"); },
     "Matrix has 4 items where at least 6 are needed"},
    {"short_window", [] { return good().set("result.config.attenuators", "BeWindow", "1, Be"); },
     "BeWindow has 2 items where at least 4 are needed"},
    {"inactive_matrix", [] { return good().set("result.config.attenuators", "Matrix", "0, Glass, 2.5, 0.1, 45, 45"); },
     "Matrix layer inactive... Fatal error\n"},
    {"no_crystal", [] { return good().set("result.config.attenuators", "Detector", "0, Si1, 2.33, 0.5"); },
     "Detector contains no detector crystal. Define a Detector layer in PyMCA\n"},
    {"no_detector_element", [] { return good().remove("result.config.detector", "detele"); },
     "Could not find detele key in inputfile... Aborting\n"},
    {"germanium_only_by_name", [] { return good().set("result.config.detector", "detele", "Ge1"); },
     "Unsupported detector element detected. Choose either Si or Ge... Fatal error\n"},
    {"no_gain", [] { return good().remove("result", "fittedpar").remove("result.config.detector", "gain"); },
     "Could not find gain key in inputfile... Aborting\n"},
    {"zero_gain", [] { return good().set("result", "fittedpar", "0.0, 0.0, 0.1, 0.12, 0.0"); },
     "Detector gain must be positive"},
    {"energy_lists_differ", [] { return good().set("result.config.fit", "energyflag", "1, 1"); },
     "Inconsistency detected in energy arrays length... Fatal error\n"},
    {"energy_above_200", [] { return good().set("result.config.fit", "energy", "17.4, 250.0, 30.0"); },
     "Excitation energy 250 keV is above the supported maximum of 200 keV"},
    {"duplicate_energy", [] { return good().set("result.config.fit", "energy", "20.0, 20.0, 30.0"); },
     "Duplicate excitation energy 20 keV"},
    {"no_flagged_weight", [] { return good().set("result.config.fit", "energyflag", "0, 0, 0"); },
     "Sum of flagged energy weights must be strictly positive... Fatal error\n"},
    {"negative_energy", [] { return good().set("result.config.fit", "energy", "-1.0, 20.0, 30.0"); },
     "A flagged energy turned out to be negative or zero... Fatal error\n"},
    {"no_flux", [] { return good().set("result.config.concentrations", "flux", "0.0"); },
     "Flux must be a positive value... Fatal error\n"},
    {"no_area", [] { return good().remove("result.config.concentrations", "area"); },
     "Could not find reference for area... Aborting\n"},
    {"negative_angle",
     [] { return good().set("result.config.attenuators", "Matrix", "1, Glass, 2.5, 0.1, -45.0, 45.0"); },
     "The incoming and outgoing angles must be positive... Fatal error\n"},
    {"no_source_distance", [] { return good().remove("xrfmc.setup", "source_sample_distance"); },
     "Sample-source distance must be positive... Fatal error\n"},
    {"k_and_ka", [] { return good().set("result.config.peaks", "Fe", "K, Ka"); },
     "Invalid combination of K-lines detected for element Fe\n"},
    {"l1_l2_without_l3", [] { return good().set("result.config.peaks", "Pb", "L1, L2"); },
     "Invalid combination of L-lines detected for element Pb\n"},
    {"l2_alone", [] { return good().set("result.config.peaks", "Pb", "L2"); },
     "Invalid combination of L-lines detected for element Pb\n"},
    {"element_without_peaks", [] { return good().set("result.config.peaks", "Fe", ""); },
     "Element Fe appears to have no peaks configured although mentioned in result.config.peaks\n"},
    {"no_peaks", [] { return good().remove_group("result.config.peaks"); },
     "No peaks were configured for the fit: aborting\n"},
    {"no_ydata", [] { return good().remove("result", "ydata"); }, "Could not find ydata key in result"},
    {"short_ydata", [] { return good().set("result.config.fit", "xmax", "8"); },
     "ydata in result holds fewer values than the fit region from channel 1 to 8"},
    {"reversed_region", [] { return good().set("result.config.fit", "xmin", "5"); },
     "Invalid fit region in result.config.fit: xmin 5, xmax 4"},
    {"no_parameters", [] { return good().remove("result", "parameters"); },
     "Could not find parameters tag in pymca fit file\nAborting\n"},
    {"scatter_without_peaks", [] { return good().remove("result.Scatter Peak001", "peaks"); },
     "Scatter Peak found but no peaks were defined\nAborting\n"},
    {"no_layer_choice", [] { return good().remove("xrfmc.setup", "layer"); },
     "Found invalid value for xrfmc.setup:layer\nMust be greater or equal to 1\n", {}, true},
    {"layer_beyond_matrix", [] { return good().set("xrfmc.setup", "layer", "2"); },
     "Invalid value for xrfmc.setup.layer found\nMust be less or equal than the number of layers in Matrix\n"},
    {"missing_multilayer_key",
     [] { return good().set("result.config.attenuators", "Matrix", "1, MULTILAYER, 0, 0, 45, 45"); },
     "Could not find key Layer0 in multilayer... Fatal error"},
    {"roi_without_matrix", [] { return good(); },
     "Inconsistency detected: --enable-roi-normalization requires the option \"From matrix composition\"", {0, 1, 0}},
    {"matrix_without_reference",
     [] { return good().set("result.config.concentrations", "usematrix", "1").remove("result.config.concentrations",
                                                                                    "reference"); },
     "The matrix reference element is missing"},
    {"matrix_reference_auto", [] { return good().set("result.config.concentrations", "usematrix", "1"); },
     "has to be different from Auto\n"},
    {"matrix_reference_unknown",
     [] { return good().set("result.config.concentrations", "usematrix", "1").set("result.config.concentrations",
                                                                                 "reference", "Qq"); },
     "Invalid Matrix reference element detected.\n"},
    {"matrix_reference_elsewhere",
     [] { return good().set("result.config.concentrations", "usematrix", "1").set("result.config.concentrations",
                                                                                 "reference", "Fe"); },
     "Reference element Fe is not part of the matrix composition\n"},
    {"not_a_key_file", nullptr, "Could not parse file"},
};

// GoogleTest finds this overload because it shares the namespace of the type; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const Hostile &hostile, std::ostream *out) { *out << hostile.name; }

// The fixture carries no state of its own; it names the suite and sets the parameter type for
// TEST_P.
class HostileFit : public testing::TestWithParam<Hostile> {};

TEST_P(HostileFit, IsRefusedWithItsReason) {
  const Hostile &h = GetParam();
  Imported r;
  // The group header is never closed, so GLib's key file parser rejects the text before any key is
  // looked up.
  const std::string text = h.make != nullptr ? h.make().text() : "[result\nthis is no key file\n";
  import_text(text, r, h.switches);
  // The value must be exactly 0, since Imported starts at -1. The null pointers checked next also
  // keep the destructor from freeing anything.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.input, nullptr) << "nothing half-built is handed out";
  EXPECT_EQ(r.pymca, nullptr);
  const std::string &stream = h.on_stdout ? r.out : r.err;
  // Both streams are printed on failure, so a message that went to the other stream is easy to
  // spot.
  EXPECT_NE(stream.find(h.message), std::string::npos) << "stdout: " << r.out << "\nstderr: " << r.err;
}

// The generator puts the name of the case into the test name in place of a running number, so a
// single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Files, HostileFit, testing::ValuesIn(hostile_fits),
                         [](const testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

// The fit that PyMca itself made of a simulated glass (see
// make_fit_fixtures.py): the import finds the numbers PyMca's own reader
// finds in it.
TEST(PymcaImport, FitMadeByPymca) {
  // QEL_TEST_SOURCE_DIR must be defined by the build as a string with the directory of the tests,
  // so the fixtures are found from any working directory.
  const std::string fixtures = std::string(QEL_TEST_SOURCE_DIR) + "/files/fixtures/pymca";
  std::map<std::string, std::map<int, double>> per_element;
  std::map<std::string, double> scalars;
  std::ifstream expected(fixtures + "/glass-expected.txt");
  std::string line;
  while (std::getline(expected, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    int Z = 0;
    double value = 0.0;
    // These keys have an atomic number between key and value, as in "key Z value"; other lines are
    // "key value". A per-element key missing from this condition would have its Z stored as the
    // value.
    if (key == "k_alpha" || key == "pymca_fraction" || key == "known_fraction") {
      fields >> Z >> value;
      per_element[key][Z] = value;
    } else {
      fields >> value;
      scalars[key] = value;
    }
  }
  // A missing expectation file raises no error by itself: the loop simply reads nothing. This
  // count stops the test then, before values are compared with defaults of 0.
  ASSERT_EQ(per_element["k_alpha"].size(), 3u);

  Imported r;
  import_file(fixtures + "/glass.fit", r);
  ASSERT_EQ(r.status, 1) << r.err;
  const qel_pymca &p = *r.pymca;
  ASSERT_EQ(ints(p.z_arr, p.n_peaks), (std::vector<int>{26, 29, 30}));
  for (int i = 0; i < p.n_peaks; i++) {
    // Peak areas can be large, so the tolerance is relative, one part in 1e9. An element absent
    // from the expectations would be looked up as 0 and fail.
    EXPECT_NEAR(p.k_alpha[i], per_element["k_alpha"][p.z_arr[i]], 1e-9 * p.k_alpha[i]) << p.z_arr[i];
    EXPECT_EQ(p.l_alpha[i], 0.0);
  }
  EXPECT_EQ(ints(p.z_arr_quant, p.n_z_arr_quant), (std::vector<int>{26, 29, 30}));
  ASSERT_EQ(p.n_z_arr_pymca_conc, 3);
  for (int i = 0; i < p.n_z_arr_pymca_conc; i++)
    EXPECT_NEAR(p.weight_arr_pymca_conc[i], per_element["pymca_fraction"][p.z_arr_pymca_conc[i]], 1e-12);
  EXPECT_NEAR(p.scatter_energy, scalars["scatter_energy"], 1e-9);
  EXPECT_NEAR(p.scatter_intensity, scalars["scatter_intensity"], 1e-9 * p.scatter_intensity);
  EXPECT_EQ(p.xmin, 150);
  EXPECT_EQ(p.xmax, 1000);
  EXPECT_DOUBLE_EQ(p.sum_xmin_xmax, scalars["sum_xmin_xmax"]);

  const qel_detector &d = *r.input->detector;
  // The names are paired with the fields so that a failure tells which parameter is off. The
  // tolerance uses the absolute value because zero may be negative, and a negative tolerance could
  // never be met.
  for (const auto &[key, field] : std::map<std::string, double>{{"zero", d.zero}, {"gain", d.gain},
                                                                 {"noise", d.noise}, {"fano", d.fano}})
    EXPECT_NEAR(field, scalars[key], 1e-9 * std::fabs(scalars[key])) << key;
  // This matches 1.1 x 1000, the margin above xmax that TopLevelConfigurationGroups also checks.
  EXPECT_EQ(d.nchannels, 1100);
  // Unlike the good fit above, this beam is polarised: the two parts add up to 1e10 and differ by
  // 9e9, a degree of 0.9 in favour of the horizontal one.
  EXPECT_DOUBLE_EQ(r.input->excitation->discrete[0].horizontal_intensity, 9.5e9);
  EXPECT_DOUBLE_EQ(r.input->excitation->discrete[0].vertical_intensity, 5e8);
  expect_fractions(r.input->composition->layers[0], fractions_of({{14, 1}, {8, 2}}));
}

}  // namespace
