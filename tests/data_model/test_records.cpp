// Input records: defaults, validation per section, comparison, copies;
// output and archive records built from engine arrays.

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "qel_aux.h"
#include "qel_data_structs.h"
#include "qel_lines.h"
#include "qel_pht.h"

namespace {

// Owns one engine record and frees it when the scope ends, so an ASSERT that leaves a test early
// still releases it. The member p is handed to the C functions as a borrowed pointer.
struct InputPtr {
  qel_input *p;
  explicit InputPtr(qel_input *input) : p(input) {}
  ~InputPtr() { qel_free_input(p); }
  qel_input *operator->() const { return p; }
  // The library allocates the duplicate and hands it back through c. The new InputPtr then owns it
  // separately from this one, so each record is freed once.
  InputPtr copy() const {
    qel_input *c = nullptr;
    qel_copy_input(p, &c);
    return InputPtr(c);
  }
};

// The number of elements is taken from Z alone, so w must have the same length. The vectors end
// with the call. The layer therefore gets heap copies, which qel_free_input() can release with the
// rest of the record.
void set_layer(qel_layer &layer, std::vector<int> Z, std::vector<double> w, double density, double thickness) {
  layer.n_elements = static_cast<int>(Z.size());
  layer.Z = static_cast<int *>(g_memdup2(Z.data(), Z.size() * sizeof(int)));
  layer.weight = static_cast<double *>(g_memdup2(w.data(), w.size() * sizeof(double)));
  layer.density = density;
  layer.thickness = thickness;
}

// A valid input: two sample layers, a beam absorber, one continuous pair.
InputPtr valid_input() {
  // Starting from the library defaults leaves geometry, detector and general settings as they
  // come. Only what validation asks for, and what the tests alter, is filled in here.
  InputPtr input(qel_init_empty_input());
  // The record owns its output name, so the default string is released before another takes its
  // place.
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup("out.qlvo");
  input->composition->n_layers = 2;
  input->composition->layers = g_new0(qel_layer, 2);
  set_layer(input->composition->layers[0], {26, 28}, {0.7, 0.3}, 7.9, 0.01);
  set_layer(input->composition->layers[1], {8, 14}, {0.53, 0.47}, 2.2, 0.5);
  input->absorbers->n_exc_layers = 1;
  input->absorbers->exc_layers = g_new0(qel_layer, 1);
  set_layer(input->absorbers->exc_layers[0], {13}, {1.0}, 2.7, 0.01);
  input->excitation->n_continuous = 2;
  input->excitation->continuous = g_new0(qel_energy_continuous, 2);
  // Both points carry intensity. Two neighbouring points with a total of 0 would be refused, and
  // every test that starts from this input would fail with them.
  input->excitation->continuous[0] = {10.0, 1e9, 1e9, 0, 0, 0, 0};
  input->excitation->continuous[1] = {20.0, 1e9, 1e9, 0, 0, 0, 0};
  return input;
}

}  // namespace

// The section flags are bits joined with OR. Comparing the whole value therefore shows that the
// other sections of the default record are valid as well as that these two are not.
TEST(InputRecord, DefaultsNeedAnOutputFileAndALayer) {
  InputPtr input(qel_init_empty_input());
  EXPECT_EQ(qel_validate_input(input.p), QEL_SECTION_GENERAL | QEL_SECTION_COMPOSITION);
  EXPECT_EQ(input->detector->nchannels, 2048);
  EXPECT_EQ(input->absorbers->det_layers[0].Z[0], 4);
  EXPECT_DOUBLE_EQ(input->excitation->discrete[0].energy, 28.0);
  // The temporary record lives until the end of the full expression, so its pointer stays valid
  // during the validation call.
  EXPECT_EQ(qel_validate_input(valid_input().p), 0);
}

// One row of the table below: spoil breaks a single rule of a valid input in place, and flag is
// the complete value that validation must then return.
struct ValidationCase {
  const char *name;
  std::function<void(qel_input *)> spoil;
  int flag;
  const char *message;  // the one rule broken, as the readers report it
};

TEST(InputRecord, ValidationRefusesEachInvalidSectionWithItsFlag) {
  const std::vector<ValidationCase> cases = {
      {"no photons per line", [](qel_input *i) { i->general->n_photons_line = 0; }, QEL_SECTION_GENERAL, "general: n_photons_line must be above 0"},
      {"no interactions", [](qel_input *i) { i->general->n_interactions_trajectory = 0; }, QEL_SECTION_GENERAL, "general: n_interactions_trajectory must be above 0"},
      {"empty output file", [](qel_input *i) { i->general->outputfile[0] = '\0'; }, QEL_SECTION_GENERAL, "general: outputfile must not be empty"},
      {"weight above 1", [](qel_input *i) { i->composition->layers[0].weight[0] = 1.2; }, QEL_SECTION_COMPOSITION, "composition, layer 1: mass fraction 1.2 of element 26 must be from 0 to 1"},
      {"negative weight", [](qel_input *i) { i->composition->layers[0].weight[1] = -0.1; }, QEL_SECTION_COMPOSITION, "composition, layer 1: mass fraction -0.1 of element 28 must be from 0 to 1"},
      {"Z 95", [](qel_input *i) { i->composition->layers[1].Z[1] = 95; }, QEL_SECTION_COMPOSITION, "composition, layer 2: atomic number 95 must be from 1 to 94"},
      {"Z 0", [](qel_input *i) { i->composition->layers[1].Z[0] = 0; }, QEL_SECTION_COMPOSITION, "composition, layer 2: atomic number 0 must be from 1 to 94"},
      {"repeated element", [](qel_input *i) { i->composition->layers[0].Z[1] = 26; }, QEL_SECTION_COMPOSITION, "composition, layer 1: element 26 must appear only once"},
      {"reference layer 3", [](qel_input *i) { i->composition->reference_layer = 3; }, QEL_SECTION_COMPOSITION, "composition: reference_layer 3 must be from 1 to the number of layers (2)"},
      {"zero density", [](qel_input *i) { i->composition->layers[1].density = 0; }, QEL_SECTION_COMPOSITION, "composition, layer 2: density must be above 0"},
      {"zero area", [](qel_input *i) { i->geometry->area_detector = 0; }, QEL_SECTION_GEOMETRY, "geometry: area_detector must be above 0"},
      {"negative collimator", [](qel_input *i) { i->geometry->collimator_height = -1; }, QEL_SECTION_GEOMETRY, "geometry: collimator_height must not be negative"},
      {"zero sample normal",
       [](qel_input *i) {
         // The loop variable must be a reference, since a copy would leave the normal unchanged.
         // All three components are cleared because the rule refuses just the zero vector.
         for (double &c : i->geometry->n_sample_orientation) c = 0;
       },
       QEL_SECTION_GEOMETRY, "geometry: n_sample_orientation must not be the zero vector"},
      {"zero detector normal",
       [](qel_input *i) {
         for (double &c : i->geometry->n_detector_orientation) c = 0;
       },
       QEL_SECTION_GEOMETRY, "geometry: n_detector_orientation must not be the zero vector"},
      {"one continuous point", [](qel_input *i) { i->excitation->n_continuous = 1; }, QEL_SECTION_EXCITATION, "excitation: a continuous spectrum needs at least two points, not one"},
      {"gaussian without width",
       [](qel_input *i) { i->excitation->discrete[0].distribution_type = QEL_DISCRETE_GAUSSIAN; },
       QEL_SECTION_EXCITATION, "excitation, discrete line 1: scale_parameter must be above 0 for a broadened line"},
      {"two dark continuous points",
       [](qel_input *i) {
         // The rule concerns a pair of neighbours, so both points are darkened in both
         // polarisations. The message names the later point first, hence point 2 and then point 1.
         for (int k = 0; k < 2; k++)
           i->excitation->continuous[k].horizontal_intensity = i->excitation->continuous[k].vertical_intensity = 0;
       },
       QEL_SECTION_EXCITATION, "excitation, continuous point 2: it and point 1 must not both have a total intensity of 0"},
      {"absorber without thickness", [](qel_input *i) { i->absorbers->exc_layers[0].thickness = 0; },
       QEL_SECTION_ABSORBERS, "absorbers, excitation path layer 1: thickness must be above 0"},
      {"9 channels", [](qel_input *i) { i->detector->nchannels = 9; }, QEL_SECTION_DETECTOR, "detector: nchannels 9 must be at least 10"},
      {"no fano", [](qel_input *i) { i->detector->fano = 0; }, QEL_SECTION_DETECTOR, "detector: fano must be above 0"},
  };
  // Each case gets a fresh input, so the damage of one row can't leak into the flags or messages
  // of the next.
  for (const ValidationCase &c : cases) {
    InputPtr input = valid_input();
    c.spoil(input.p);
    // Equality instead of a bit test also catches a spoiled value that makes a second section
    // fail.
    EXPECT_EQ(qel_validate_input(input.p), c.flag) << c.name;
    char *messages = qel_validate_input_messages(input.p);
    // Each message ends with a newline. Comparing the complete text means that a second complaint,
    // even one from the same section, would fail the case.
    EXPECT_STREQ(messages, (std::string(c.message) + "\n").c_str()) << c.name;
    // The caller owns the message text and gives it back with qel_free().
    qel_free(messages);
  }
  // With no rule broken the result is a null pointer, not an empty string, so there is nothing to
  // free here.
  EXPECT_EQ(qel_validate_input_messages(valid_input().p), nullptr);
}

// Every broken rule of every section is named, in section order.
TEST(InputRecord, ValidationNamesEveryBrokenRule) {
  InputPtr input = valid_input();
  // The rules are broken in a different order from the one expected in the messages: detector
  // first here but last there. Within layer 2 the thickness is spoiled before the atomic number,
  // yet is reported after it.
  input->detector->gain = -1;
  input->composition->layers[1].thickness = 0;
  input->composition->layers[1].Z[0] = 99;
  input->general->n_photons_interval = -5;
  char *messages = qel_validate_input_messages(input.p);
  EXPECT_STREQ(messages,
               "general: n_photons_interval must be above 0\n"
               "composition, layer 2: atomic number 99 must be from 1 to 94\n"
               "composition, layer 2: thickness must be above 0\n"
               "detector: gain must be above 0\n");
  qel_free(messages);
  // Two broken rules in the composition still give one composition bit, so the flags tell which
  // sections fail but not how many rules.
  EXPECT_EQ(qel_validate_input(input.p), QEL_SECTION_GENERAL | QEL_SECTION_COMPOSITION | QEL_SECTION_DETECTOR);
}

TEST(InputRecord, ValidationEdgesThatAreStillValid) {
  InputPtr input = valid_input();
  input->composition->layers[0].weight[0] = 0.2;  // sum 0.5 is renormalised later
  // Ten is the lowest count accepted; the table above has 9 channels refused.
  input->detector->nchannels = 10;
  input->detector->zero = -0.5;
  EXPECT_EQ(qel_validate_input(input.p), 0);
  // Two continuous points without discrete lines are enough.
  g_free(input->excitation->discrete);
  // The pointer and the count are cleared together after the free. A stale pointer would be freed
  // again by qel_free_input() when input goes out of scope, and a stale count would make
  // validation read lines that are gone.
  input->excitation->discrete = nullptr;
  input->excitation->n_discrete = 0;
  EXPECT_EQ(qel_validate_input(input.p), 0);
}

TEST(InputRecord, CopiesCompareEqualAndAreIndependent) {
  InputPtr input = valid_input();
  // A value of 0 in both records has to compare equal, although a difference relative to the value
  // is undefined there.
  input->geometry->collimator_diameter = 0;
  InputPtr copy = input.copy();
  EXPECT_EQ(qel_compare_input(input.p, copy.p), 0);
  // Different addresses show that the element array was duplicated and not shared. The change to
  // 27 below then leaves the 26 of the source untouched.
  EXPECT_NE(copy->composition->layers[0].Z, input->composition->layers[0].Z);
  copy->composition->layers[0].Z[0] = 27;
  EXPECT_EQ(input->composition->layers[0].Z[0], 26);
  EXPECT_EQ(qel_compare_input(input.p, copy.p), QEL_SECTION_COMPOSITION);
}

TEST(InputRecord, ComparisonFlagsTheSectionThatDiffers) {
  InputPtr a = valid_input();
  {
    InputPtr b = a.copy();
    // The x component is 0 in the default normal, as the dump test below shows, so doubling y and
    // z doubles the vector. (0, -0.707, 0.707) becomes (0, -1.414, 1.414), which must compare as
    // equal.
    b->geometry->n_sample_orientation[1] *= 2;  // same direction, other length
    b->geometry->n_sample_orientation[2] *= 2;
    EXPECT_EQ(qel_compare_input(a.p, b.p), 0);
    b->geometry->p_detector_window[1] = 2;
    EXPECT_EQ(qel_compare_input(a.p, b.p), QEL_SECTION_GEOMETRY);
  }
  {
    // Negative values are compared by magnitude, both ways round.
    InputPtr b = a.copy();
    // This changes a itself, not just the copy, so the value stays for the blocks that follow. A
    // gap of 1e-12 counts as equal.
    a->detector->zero = -1.0;
    b->detector->zero = -1.0 - 1e-12;
    EXPECT_EQ(qel_compare_input(a.p, b.p), 0);
    // The detector offsets still differ by 1e-12, which is tolerated, so excitation is the one
    // flag expected. Swapping the arguments afterwards shows that the result doesn't depend on
    // which record comes first.
    b->excitation->continuous[0].sigma_xp = -1e-3;
    a->excitation->continuous[0].sigma_xp = -2e-3;
    EXPECT_EQ(qel_compare_input(a.p, b.p), QEL_SECTION_EXCITATION);
    EXPECT_EQ(qel_compare_input(b.p, a.p), QEL_SECTION_EXCITATION);
  }
  {
    // The copy is taken after a was altered above, so both records hold the changed zero and
    // sigma_xp. Neither adds a flag to the three expected below.
    InputPtr b = a.copy();
    qel_free_det_absorbers(b->absorbers);
    b->general->n_photons_line++;
    b->detector->detector_type = 2;
    EXPECT_EQ(qel_compare_input(a.p, b.p), QEL_SECTION_GENERAL | QEL_SECTION_ABSORBERS | QEL_SECTION_DETECTOR);
  }
  {
    InputPtr b = a.copy();
    // A relative change of 1e-9 moves the weight 0.7 by 7e-10, and that already counts as a
    // difference.
    b->composition->layers[0].weight[0] *= 1 + 1e-9;
    EXPECT_EQ(qel_compare_input(a.p, b.p), QEL_SECTION_COMPOSITION);
  }
}

TEST(InputRecord, CompositionAndLayerListConversions) {
  InputPtr input = valid_input();
  qel_composition *composition = nullptr;
  // A layer list is turned into a composition and back. The default crystal is a single layer of
  // element 14, so its density must survive both steps.
  qel_copy_abs_or_crystal2composition(input->detector->crystal_layers, input->detector->n_crystal_layers,
                                      &composition);
  ASSERT_EQ(composition->n_layers, 1);
  EXPECT_EQ(composition->layers[0].Z[0], 14);
  qel_layer *layers = nullptr;
  int n_layers = 0;
  qel_copy_composition2abs_or_crystal(composition, &layers, &n_layers);
  ASSERT_EQ(n_layers, 1);
  EXPECT_DOUBLE_EQ(layers[0].density, 2.33);
  // The layer's own arrays go first and the list that holds the layer after them; the other order
  // would read freed memory.
  qel_free_layer(&layers[0]);
  g_free(layers);
  qel_free_composition(composition);

  // An empty list still produces a composition record, with null layers, and that record has to be
  // freed as well. The call replaces the pointer freed just above.
  qel_copy_abs_or_crystal2composition(nullptr, 0, &composition);
  EXPECT_EQ(composition->layers, nullptr);
  qel_free_composition(composition);
}

TEST(InputRecord, PrintWritesTheDump) {
  InputPtr input = valid_input();
  char *text = nullptr;
  size_t size = 0;
  // The stream sets text and size reliably only when it is flushed or closed, so fclose() must
  // come before the string is built. The buffer comes from the C library and is released with
  // free().
  FILE *stream = open_memstream(&text, &size);
  qel_print_input(stream, input.p);
  fclose(stream);
  const std::string dump(text, size);
  free(text);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(dump.rfind("general\noutputfile: out.qlvo\ncomments: \nn_photons_interval: 10000\n", 0), 0u);
  // The dump counts layers from 0, unlike the validation messages. "Layer 1" here is layers[1],
  // the one with elements 8 and 14.
  EXPECT_NE(dump.find("Layer 1\nZ: 8 -> weight: 0.53\nZ: 14 -> weight: 0.47\ndensity: 2.2\nthickness: 0.5\n"),
            std::string::npos);
  EXPECT_NE(dump.find("n_sample_orientation: 0  -0.707107  0.707107\n"), std::string::npos);
  EXPECT_NE(dump.find("Energy 0: 28\n"), std::string::npos);
  // The single discrete line is not broadened, so its width must not be printed at all.
  EXPECT_EQ(dump.find("scale_parameter"), std::string::npos);
  EXPECT_NE(dump.find("detector crystal\nLayer 0\nZ: 14 -> weight: 1\n"), std::string::npos);
}

namespace {

// Line slots kept for each element in the engine's history arrays, numbered from 1.
constexpr int slots = 385;
// Flattens element, slot and order, with the order running fastest. Z, slot and order all start at
// 1, and order may not exceed n or it lands in the next slot. Element 26, slot 3, order 1 gives
// (25 * 385 + 2) * n + 0 = 9627 * n. The cast makes the multiplication run in size_t, not int.
std::size_t history_index(int Z, int slot, int order, int n) {
  return (static_cast<std::size_t>(Z - 1) * slots + (slot - 1)) * n + (order - 1);
}

}  // namespace

TEST(OutputRecord, BuiltFromEngineArrays) {
  InputPtr input = valid_input();
  const int n = input->general->n_interactions_trajectory;
  const int nchannels = input->detector->nchannels;
  // The array has room for 100 elements whatever the sample contains; n must be the interaction
  // count of the same input.
  std::vector<double> brute(100 * slots * n, 0.0);
  brute[history_index(26, 3, 1, n)] = 100.0;  // Fe KL3, first order
  brute[history_index(26, 3, 2, n)] = 5.0;
  brute[history_index(28, 2, 2, n)] = 7.0;  // Ni KL2 only in order 2
  // The scatter slots get very large values, so adding them to an element's total by mistake
  // couldn't go unnoticed.
  brute[history_index(28, QEL_LINE_RAYLEIGH, 1, n)] = 1e6;
  brute[history_index(28, QEL_LINE_COMPTON, 1, n)] = 1e6;
  // Unconvoluted spectra lie in one block of n + 1 rows, row 0 being order zero. Each value is its
  // own index, so a wrong row or channel shows: row 2, channel 5 must hold 2 * nchannels + 5.
  std::vector<double> unconv((n + 1) * nchannels);
  for (std::size_t i = 0; i < unconv.size(); i++) unconv[i] = static_cast<double>(i);
  std::vector<std::vector<double>> conv(n + 1, std::vector<double>(nchannels, 3.0));
  // Convoluted spectra come as one pointer per order instead of one block. The pointers refer into
  // conv, which must not be resized while they are in use.
  std::vector<double *> conv_slots;
  for (auto &order : conv) conv_slots.push_back(order.data());

  char inputfile[] = "in.qlvi";
  // The null third argument stands for no variance reduction history, and the final 0 leaves out
  // order zero.
  qel_output *output = qel_output_raw2struct(input.p, brute.data(), nullptr, conv_slots.data(), unconv.data(),
                                             inputfile, 0);
  ASSERT_EQ(output->nbrute_force_history, 2);  // O and Si have no counts
  EXPECT_EQ(output->var_red_history, nullptr);
  EXPECT_EQ(output->nvar_red_history, 0);
  const qel_fluorescence_line_counts &fe = output->brute_force_history[0];
  EXPECT_EQ(fe.atomic_number, 26);
  // The total is the sum over the orders, 100 + 5.
  EXPECT_DOUBLE_EQ(fe.total_counts, 105.0);
  ASSERT_EQ(fe.n_lines, 1);
  EXPECT_STREQ(fe.lines[0].line_type, "KL3");
  // The library numbers its lines downwards, so slot 3 corresponds to line code -3.
  EXPECT_DOUBLE_EQ(fe.lines[0].energy, pht::LineEnergy(26, -3));
  ASSERT_EQ(fe.lines[0].n_interactions, 2);
  const qel_fluorescence_line_counts &ni = output->brute_force_history[1];
  EXPECT_DOUBLE_EQ(ni.total_counts, 7.0);  // scatter slots never count
  // An order without counts gets no entry. The first entry here is order 2, so the order has to be
  // read from interaction_number and not from the position.
  ASSERT_EQ(ni.lines[0].n_interactions, 1);
  EXPECT_EQ(ni.lines[0].interactions[0].interaction_number, 2);
  // Row 0 keeps its place as a null pointer when order zero is left out, so the index still equals
  // the order.
  EXPECT_EQ(output->channels_unconv[0], nullptr);
  EXPECT_EQ(output->channels_conv[0], nullptr);
  EXPECT_DOUBLE_EQ(output->channels_unconv[2][5], 2.0 * nchannels + 5);
  EXPECT_DOUBLE_EQ(output->channels_conv[n][nchannels - 1], 3.0);

  qel_output *copy = nullptr;
  qel_copy_output(output, &copy);
  // Copying must accept the null row for order zero and keep it null.
  EXPECT_EQ(copy->channels_conv[0], nullptr);
  EXPECT_DOUBLE_EQ(copy->brute_force_history[1].lines[0].interactions[0].counts, 7.0);
  EXPECT_EQ(qel_compare_input(copy->input, output->input), 0);

  // An archive of one column holds deep copies and refers into them.
  qel_output *row0[] = {output};
  qel_output *row1[] = {copy};
  // The first index picks the step of the scanned parameter, the second the column. Two rows of
  // one output each match the sizes given to the call below.
  qel_output **grid[] = {row0, row1};
  char xpath[] = "/qelvox/general/n_photons_line";
  qel_archive *archive = qel_archive_raw2struct(grid, 1, 2, 1, xpath, 0, 0, 0, nullptr);
  EXPECT_EQ(archive->xpath2, nullptr);
  EXPECT_NE(archive->output[1][0], copy);
  // The archive's input entry is the record inside its own copied output, not a further duplicate.
  EXPECT_EQ(archive->input[1][0], archive->output[1][0]->input);
  EXPECT_STREQ(archive->outputfiles[0][0], "out.qlvo");
  EXPECT_STREQ(archive->inputfiles[1][0], "in.qlvi");
  // The archive holds its own copies, so freeing it leaves output and copy valid, and both are
  // still freed here.
  qel_free_archive(archive);
  qel_free_output(copy);
  qel_free_output(output);
}

TEST(OutputRecord, ZeroOrderAndVarianceReductionHistory) {
  InputPtr input = valid_input();
  // The order count is lowered before the arrays are sized, since the engine arrays must have the
  // layout that the input describes.
  input->general->n_interactions_trajectory = 2;
  const int n = 2, nchannels = input->detector->nchannels;
  std::vector<double> brute(100 * slots * n, 0.0), var_red(100 * slots * n, 0.0);
  // This is index (13 * 385 + 0) * 2 + 0 = 10010, the only filled entry in either history.
  var_red[history_index(14, 1, 1, n)] = 0.25;
  std::vector<double> unconv((n + 1) * nchannels, 1.0);
  std::vector<double> conv(nchannels, 2.0);
  // One pointer for each of the n + 1 = 3 orders. All may point to the same spectrum, because this
  // test looks only at order zero.
  double *conv_slots[] = {conv.data(), conv.data(), conv.data()};
  char inputfile[] = "in.qlvi";
  qel_output *output =
      qel_output_raw2struct(input.p, brute.data(), var_red.data(), conv_slots, unconv.data(), inputfile, 1);
  // A history that is present but holds no counts gives a null list and a count of 0, the same
  // result as passing no history in the test above.
  EXPECT_EQ(output->nbrute_force_history, 0);
  EXPECT_EQ(output->brute_force_history, nullptr);
  ASSERT_EQ(output->nvar_red_history, 1);
  EXPECT_EQ(output->var_red_history[0].atomic_number, 14);
  ASSERT_NE(output->channels_unconv[0], nullptr);
  EXPECT_DOUBLE_EQ(output->channels_conv[0][0], 2.0);
  qel_free_output(output);
}
