// Makers of records: the default input, output records from the engine's
// raw arrays, and archive records from a grid of outputs.

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "data_model/records_alloc.h"
#include "qel_data_structs.h"
#include "qel_lines.h"
#include "qel_pht.h"

using namespace qel::records;

namespace {

// Builds heap records: a default input, an output made from the engine's raw arrays, and an
// archive made from a grid of outputs. The makers copy what they are given, so the caller keeps
// its own arrays and records. For an output, the elements of the sample select the parts of the
// raw history that become nested element, line and interaction entries, and entries without counts
// are dropped. The archive takes deep copies of such outputs and points into them for its grids of
// inputs and file names.
constexpr int history_slots = 385;
// Slots 384 and 385 are Rayleigh and Compton scattering, so loops over fluorescence lines stop
// before them, while the array stride must still include them.
constexpr int fluorescence_slots = 383;

// The layer is returned by value, but its two arrays are heap blocks that pass to whoever stores
// it.
qel_layer single_element_layer(int Z, double density, double thickness) {
  qel_layer layer{};
  layer.n_elements = 1;
  layer.Z = new_zeroed<int>();
  layer.Z[0] = Z;
  layer.weight = new_zeroed<double>();
  layer.weight[0] = 1.0;
  layer.density = density;
  layer.thickness = thickness;
  return layer;
}

// The set removes elements repeated across layers and sorts them, so each element gets at most one
// history entry, in ascending atomic number.
std::vector<int> sample_elements(const qel_composition &composition) {
  std::set<int> elements;
  for (int i = 0; i < composition.n_layers; i++)
    for (int j = 0; j < composition.layers[i].n_elements; j++) elements.insert(composition.layers[i].Z[j]);
  return {elements.begin(), elements.end()};
}

// Appends one element entry per sample element with counts; the layout of
// the engine array is ((Z-1)*385 + (slot-1))*n + (order-1).
void fill_history(const double *raw, int n, const std::vector<int> &elements, qel_fluorescence_line_counts **out,
                  int *n_out) {
  std::vector<qel_fluorescence_line_counts> entries;
  // Order varies fastest, then slot, then element. With n = 4, element 26, slot 3 and order 2 are
  // at (25*385 + 2)*4 + 1 = 38509.
  auto at = [&](int Z, int slot, int order) {
    return raw[(static_cast<long>(Z - 1) * history_slots + (slot - 1)) * n + (order - 1)];
  };
  for (int Z : elements) {
    double total = 0.0;
    for (int s = 1; s <= fluorescence_slots; s++)
      for (int k = 1; k <= n; k++) total += at(Z, s, k);
    // An element without fluorescence counts gets no entry, so the resulting list can be shorter
    // than the element list, or NULL with a count of 0.
    if (total == 0.0) continue;
    std::vector<qel_fluorescence_line> lines;
    for (int s = 1; s <= fluorescence_slots; s++) {
      double line_sum = 0.0;
      for (int k = 1; k <= n; k++) line_sum += at(Z, s, k);
      if (line_sum == 0.0) continue;
      qel_fluorescence_line line{};
      // Copying one byte less than the field holds leaves its last byte at the zero set by the
      // initializer, so the name is terminated.
      std::strncpy(line.line_type, qel_lines[s], sizeof line.line_type - 1);
      line.energy = pht::LineEnergy(Z, -s);
      line.total_counts = line_sum;
      std::vector<qel_counts> counts;
      // Each kept count carries its order, because the array index no longer tells it: counts 5,
      // 0, 2 become entries for orders 1 and 3.
      for (int k = 1; k <= n; k++)
        if (at(Z, s, k) > 0.0) counts.push_back({at(Z, s, k), k});
      line.n_interactions = static_cast<int>(counts.size());
      line.interactions = dup_array(counts.data(), static_cast<long>(counts.size()));
      lines.push_back(line);
    }
    qel_fluorescence_line_counts entry{};
    entry.atomic_number = Z;
    entry.total_counts = total;
    entry.n_lines = static_cast<int>(lines.size());
    // This copies the line structs bit by bit, so their interactions blocks now belong to the new
    // array; the vector frees only its own storage.
    entry.lines = dup_array(lines.data(), static_cast<long>(lines.size()));
    entries.push_back(entry);
  }
  *n_out = static_cast<int>(entries.size());
  *out = dup_array(entries.data(), static_cast<long>(entries.size()));
}

}  // namespace

extern "C" {

// All six sections are allocated, and fields not set here stay zero or NULL. The composition has
// no layers yet, so qel_validate_input flags it until the caller adds one.
qel_input *qel_init_empty_input(void) {
  qel_input *input = new_zeroed<qel_input>();

  input->general = new_zeroed<qel_general>();
  input->general->version = 1.0f;
  // A heap copy and not a literal, so that the field can be released like any other string of the
  // record.
  input->general->outputfile = g_strdup("");
  input->general->n_photons_interval = 10000;
  input->general->n_photons_line = 100000;
  input->general->n_interactions_trajectory = 4;
  input->general->comments = g_strdup("");

  input->composition = new_zeroed<qel_composition>();
  input->composition->reference_layer = 1;

  qel_geometry *geo = input->geometry = new_zeroed<qel_geometry>();
  geo->d_sample_source = 100.0;
  // With the first component left at 0 this is a unit vector, halfway between the negative second
  // axis and the positive third one.
  geo->n_sample_orientation[1] = -0.7071067811865476;
  geo->n_sample_orientation[2] = 0.7071067811865476;
  geo->p_detector_window[1] = 1.0;
  geo->p_detector_window[2] = 100.0;
  geo->n_detector_orientation[1] = -1.0;
  geo->area_detector = 0.3;
  geo->d_source_slit = 100.0;
  geo->slit_size_x = 0.001;
  geo->slit_size_y = 0.001;

  qel_excitation *exc = input->excitation = new_zeroed<qel_excitation>();
  exc->n_discrete = 1;
  exc->discrete = new_zeroed<qel_energy_discrete>();
  exc->discrete[0].energy = 28.0;
  exc->discrete[0].horizontal_intensity = 1e12;
  exc->discrete[0].vertical_intensity = 1e9;
  exc->discrete[0].distribution_type = QEL_DISCRETE_MONOCHROMATIC;

  qel_absorbers *abs = input->absorbers = new_zeroed<qel_absorbers>();
  abs->n_det_layers = 1;
  abs->det_layers = new_zeroed<qel_layer>();
  abs->det_layers[0] = single_element_layer(4, 1.85, 0.002);

  qel_detector *det = input->detector = new_zeroed<qel_detector>();
  det->detector_type = 0;
  det->live_time = 1.0;
  det->pulse_width = 1e-5;
  det->gain = 0.02;
  det->zero = 0.0;
  det->fano = 0.12;
  det->noise = 0.1;
  det->nchannels = 2048;
  det->n_crystal_layers = 1;
  det->crystal_layers = new_zeroed<qel_layer>();
  det->crystal_layers[0] = single_element_layer(14, 2.33, 0.5);
  return input;
}

qel_output *qel_output_raw2struct(qel_input *input, double *brute_history, double *var_red_history,
                                  double **channels_conv, double *channels_unconv, char *inputfile,
                                  int use_zero_interactions) {
  qel_output *output = new_zeroed<qel_output>();
  qel_copy_input(input, &output->input);
  output->inputfile = g_strdup(inputfile);
  output->use_zero_interactions = use_zero_interactions;
  const int n = input->general->n_interactions_trajectory;
  const int nchannels = input->detector->nchannels;
  output->ninteractions = n;

  output->channels_conv = new_zeroed<double *>(n + 1);
  output->channels_unconv = new_zeroed<double *>(n + 1);
  // Without zero interactions, index 0 stays NULL in both arrays, so an index still equals its
  // interaction order.
  for (int i = use_zero_interactions ? 0 : 1; i <= n; i++) {
    // The unconvolved spectra lie in one flat block, row i starting at i*nchannels (order 2 of
    // 2048 channels at 4096), while the convolved ones are separate arrays.
    output->channels_unconv[i] = dup_array(channels_unconv + static_cast<long>(i) * nchannels, nchannels);
    output->channels_conv[i] = dup_array(channels_conv[i], nchannels);
  }

  const std::vector<int> elements = sample_elements(*input->composition);
  fill_history(brute_history, n, elements, &output->brute_force_history, &output->nbrute_force_history);
  // Without a variance-reduction history, the zeroed record already gives a NULL list and a count
  // of 0.
  if (var_red_history != nullptr)
    fill_history(var_red_history, n, elements, &output->var_red_history, &output->nvar_red_history);
  return output;
}

qel_archive *qel_archive_raw2struct(qel_output ***output, double start_value1, double end_value1, int nsteps1,
                                    char *xpath1, double start_value2, double end_value2, int nsteps2,
                                    char *xpath2) {
  qel_archive *archive = new_zeroed<qel_archive>();
  archive->start_value1 = start_value1;
  archive->end_value1 = end_value1;
  archive->nsteps1 = nsteps1;
  archive->xpath1 = g_strdup(xpath1);
  archive->start_value2 = start_value2;
  archive->end_value2 = end_value2;
  archive->nsteps2 = nsteps2;
  archive->xpath2 = xpath2 != nullptr ? g_strdup(xpath2) : nullptr;

  // A number of steps spans one more value than steps: 4 and 0 steps give 5 rows and 1 column.
  const int rows = nsteps1 + 1, columns = nsteps2 + 1;
  archive->output = new_zeroed<qel_output **>(rows);
  archive->input = new_zeroed<qel_input **>(rows);
  archive->inputfiles = new_zeroed<char **>(rows);
  archive->outputfiles = new_zeroed<char **>(rows);
  for (int i = 0; i < rows; i++) {
    archive->output[i] = new_zeroed<qel_output *>(columns);
    archive->input[i] = new_zeroed<qel_input *>(columns);
    archive->inputfiles[i] = new_zeroed<char *>(columns);
    archive->outputfiles[i] = new_zeroed<char *>(columns);
    for (int j = 0; j < columns; j++) {
      qel_copy_output(output[i][j], &archive->output[i][j]);
      // These three grids borrow pointers from the copied output. They are valid only as long as
      // it is, and must not be freed separately.
      archive->input[i][j] = archive->output[i][j]->input;
      archive->inputfiles[i][j] = archive->output[i][j]->inputfile;
      archive->outputfiles[i][j] = archive->output[i][j]->input->general->outputfile;
    }
  }
  return archive;
}

}  // extern "C"
