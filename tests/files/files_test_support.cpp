/*
 * Builds the inputs, outputs and archives that the file-format tests write, read back and damage,
 * and adds small text, xmllint and locale helpers. The builders stack: full_input reworks the
 * result of plain_input, and sample_archive passes a plain_input through sample_output for each
 * cell of its grid. Records come from zeroed GLib memory, so a field that alloc covers and nobody
 * sets is 0 or null. Callers own the raw pointers they get and release them with the library's
 * free functions. Tests search written files for some of these literals, so a changed value here
 * can break an edit there.
 */
#include "files/files_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "qel_xml.h"

namespace files_test {

namespace {

// No constructor runs, so T must be a plain C type for which all-zero bytes are a valid start.
// GLib aborts when n times the size overflows, and gives null for n of 0.
template <typename T>
T *alloc(std::size_t n = 1) {
  return static_cast<T *>(g_malloc0_n(n, sizeof(T)));
}

// Each pair is an atomic number and its weight fraction, stored as given without normalising, so
// the caller's fractions should add up to 1. The layer holds raw pointers: copying the struct
// shares Z and weight.
qel_layer make_layer(std::vector<std::pair<int, double>> elements, double density, double thickness) {
  qel_layer layer{};
  layer.n_elements = static_cast<int>(elements.size());
  layer.Z = alloc<int>(elements.size());
  layer.weight = alloc<double>(elements.size());
  for (std::size_t i = 0; i < elements.size(); i++) {
    layer.Z[i] = elements[i].first;
    layer.weight[i] = elements[i].second;
  }
  layer.density = density;
  layer.thickness = thickness;
  return layer;
}

// Copies the structs but not the arrays behind Z and weight. Once the vector is gone, the returned
// array holds the sole pointers to them.
qel_layer *layer_array(std::vector<qel_layer> layers) {
  qel_layer *array = alloc<qel_layer>(layers.size());
  for (std::size_t i = 0; i < layers.size(); i++) array[i] = layers[i];
  return array;
}

}  // namespace

// A failed ASSERT_EQ returns from this function only; the calling test is marked as failed but
// goes on.
void require_catalog() { ASSERT_EQ(qel_xmlLoadCatalog(), 1); }

qel_input *plain_input(const std::string &outputfile) {
  qel_input *input = qel_init_empty_input();
  // The default name is released first, because the next line overwrites the sole pointer to it.
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup(outputfile.c_str());
  input->composition->n_layers = 1;
  input->composition->layers = layer_array({make_layer({{26, 0.7}, {28, 0.3}}, 7.9, 0.1)});
  // Layers count from 1: the value is 1 of 1 here and 2 of 2 in full_input.
  input->composition->reference_layer = 1;
  qel_free_absorbers(input->absorbers);
  // A zeroed record has layer counts of 0 and null arrays, so no absorber is left whatever the
  // defaults held.
  input->absorbers = alloc<qel_absorbers>();
  // The test of differing channel counts looks for exactly 200 in the written file and turns it
  // into 201.
  input->detector->nchannels = 200;
  return input;
}

qel_input *full_input(const std::string &outputfile) {
  qel_input *input = plain_input(outputfile);
  g_free(input->general->comments);
  // The angle brackets, ampersand and quotes must be escaped by a writer, and the line break with
  // its two blanks shows whether white space survives.
  input->general->comments = g_strdup("Fe-Ni alloy on a polymer foil <test> & \"more\"\n  second line");
  input->general->n_interactions_trajectory = 3;
  input->general->n_photons_interval = 2500;
  input->general->n_photons_line = 123456;
  qel_free_composition(input->composition);
  // The new record is empty, so the layer count, the layers and the reference layer must be set
  // again below.
  input->composition = alloc<qel_composition>();
  input->composition->n_layers = 2;
  input->composition->layers = layer_array({make_layer({{8, 0.5}, {26, 0.125}, {29, 0.375}}, 5.5, 0.0125),
                                            make_layer({{1, 0.077}, {6, 0.923}}, 1.05, 0.5)});
  input->composition->reference_layer = 2;
  qel_geometry &g = *input->geometry;
  g.collimator_height = 0.3;
  g.collimator_diameter = 0.05;
  g.slit_size_x = 2e-4;
  g.p_detector_window[0] = -1.5;
  qel_free_excitation(input->excitation);
  input->excitation = alloc<qel_excitation>();
  input->excitation->n_discrete = 3;
  input->excitation->discrete = alloc<qel_energy_discrete>(3);
  // The braces fill the fields in the order the struct declares them, so a reordered struct would
  // shift these values without an error wherever the types still convert.
  input->excitation->discrete[0] = {8.04, 1e10, 5e9, 0.01, 1e-4, 0.02, 2e-4, QEL_DISCRETE_GAUSSIAN, 0.005};
  input->excitation->discrete[1] = {17.44, 3e9, 0, 0, 0, 0, 0, QEL_DISCRETE_MONOCHROMATIC, 0};
  input->excitation->discrete[2] = {28.0, 1e12, 1e9, 0, 0, 0, 0, QEL_DISCRETE_LORENTZIAN, 0.02};
  input->excitation->n_continuous = 3;
  input->excitation->continuous = alloc<qel_energy_continuous>(3);
  input->excitation->continuous[0] = {1.0, 1e8, 1e7, 0, 0, 0, 0};
  input->excitation->continuous[1] = {10.0, 5e8, 5e7, 0.01, 0, 0.01, 0};
  input->excitation->continuous[2] = {40.0, 0, 0, 0, 0, 0, 0};
  qel_free_absorbers(input->absorbers);
  input->absorbers = alloc<qel_absorbers>();
  input->absorbers->n_exc_layers = 1;
  input->absorbers->exc_layers = layer_array({make_layer({{13, 1.0}}, 2.7, 0.01)});
  input->absorbers->n_det_layers = 2;
  input->absorbers->det_layers = layer_array({make_layer({{4, 1.0}}, 1.85, 0.002), make_layer({{7, 0.755}, {8, 0.232}, {18, 0.013}}, 0.0012, 2.0)});
  qel_detector &d = *input->detector;
  d.detector_type = 2;
  d.nchannels = 300;
  d.gain = 0.1;
  // With gain 0.1, sample_output puts channel 0 at -0.05 and channel 299 at 299 * 0.1 - 0.05 =
  // 29.85, so the energy scale starts below zero.
  d.zero = -0.05;
  return input;
}

// Works on its own copy of input, so the caller still has to free the one passed in. The values
// follow from the arguments alone, which makes two calls with equal arguments give equal spectra.
qel_output *sample_output(qel_input *input, bool zero_order, bool var_red) {
  const int n = input->general->n_interactions_trajectory;
  const int nch = input->detector->nchannels;
  const double gain = input->detector->gain, zero = input->detector->zero;
  qel_output *output = alloc<qel_output>();
  qel_copy_input(input, &output->input);
  output->inputfile = g_strdup("/data/experiment one/sample.qlvi");
  output->ninteractions = n;
  output->use_zero_interactions = zero_order ? 1 : 0;
  // One slot more than n lets the interaction order be the index. Without zero_order slot 0 stays
  // null, so readers of these arrays must start at 1.
  output->channels_conv = alloc<double *>(n + 1);
  output->channels_unconv = alloc<double *>(n + 1);
  for (int k = zero_order ? 0 : 1; k <= n; k++) {
    output->channels_conv[k] = alloc<double>(nch);
    output->channels_unconv[k] = alloc<double>(nch);
    for (int c = 0; c < nch; c++) {
      double e = c * gain + zero;
      // Three Gaussian peaks, each given by height, centre and width. With the full_input scale,
      // channel 64 lies at 6.35, which is 0.625 widths from 6.4, so the first term gives about
      // 3290 of its 4000.
      double peaks = 4000.0 * std::exp(-0.5 * std::pow((e - 6.4) / 0.08, 2)) +
                     900.0 * std::exp(-0.5 * std::pow((e - 7.06) / 0.09, 2)) +
                     2500.0 * std::exp(-0.5 * std::pow((e - 17.44) / 0.15, 2));
      double background = 30.0 * std::exp(-e / 8.0);
      // Orders are cumulative: with n = 2 the orders 0, 1 and 2 get 1/3, 2/3 and the whole of the
      // spectrum.
      double order_share = (k + 1.0) / (n + 1.0);
      // The last term shifts each order by a different amount and carries more digits than the
      // files keep, so a comparison has to allow for rounding.
      output->channels_conv[k][c] = (peaks + background) * order_share + 0.123456789 * k;
      // The comparisons count as 0 or 1, so a line fills just the channel whose centre is less
      // than half a channel away. On the full_input scale channel 71 lies at 7.05 and takes the
      // 1100 of the line at 7.06.
      double sharp = 5000.0 * (std::fabs(e - 6.4) < gain / 2) + 1100.0 * (std::fabs(e - 7.06) < gain / 2);
      // Channels 0, 7, 14 and so on get an extra 0.5; off the lines the others stay exactly 0, so
      // the spectrum mixes zero and non-zero counts.
      output->channels_unconv[k][c] = sharp * order_share + (c % 7 == 0 ? 0.5 : 0.0);
    }
  }
  // Builds a fresh set of records on each call, so the two histories share no memory and can be
  // freed separately. The number of elements goes back through count.
  auto history = [n](int &count) {
    count = 2;
    auto *h = alloc<qel_fluorescence_line_counts>(2);
    h[0].atomic_number = 26;
    h[0].n_lines = 2;
    h[0].lines = alloc<qel_fluorescence_line>(2);
    // The size 10 limits the copy to nine characters and the closing zero.
    g_strlcpy(h[0].lines[0].line_type, "KL3", 10);
    h[0].lines[0].energy = 6.40384;
    h[0].lines[1].energy = 7.05798;
    g_strlcpy(h[0].lines[1].line_type, "KM3", 10);
    h[1].atomic_number = 29;
    h[1].n_lines = 1;
    h[1].lines = alloc<qel_fluorescence_line>(1);
    g_strlcpy(h[1].lines[0].line_type, "KL2", 10);
    h[1].lines[0].energy = 8.02783;
    for (int i = 0; i < 2; i++) {
      h[i].total_counts = 0;
      for (int j = 0; j < h[i].n_lines; j++) {
        qel_fluorescence_line &line = h[i].lines[j];
        line.n_interactions = n;
        line.interactions = alloc<qel_counts>(n);
        line.total_counts = 0;
        for (int k = 0; k < n; k++) {
          // Interaction numbers start at 1 here, unlike the spectra, which may have order 0. The
          // first value, 1234.5678, appears in files as 1234.57, the text that a damaged-history
          // case looks for. With n = 2 the first line totals 1234.5678 + 617.2839 = 1851.8517.
          line.interactions[k] = {1234.5678 / (k + 1) / (j + 1) / (i + 1), k + 1};
          line.total_counts += line.interactions[k].counts;
        }
        h[i].total_counts += line.total_counts;
      }
    }
    return h;
  };
  output->brute_force_history = history(output->nbrute_force_history);
  // Without var_red the count stays 0 and the pointer null from the zeroed record.
  if (var_red) output->var_red_history = history(output->nvar_red_history);
  return output;
}

// The arguments are numbers of steps, not points: 2 and 1 give 3 x 2 = 6 cells. With nsteps2 of 0
// the scan has one dimension, a single column and a null xpath2.
qel_archive *sample_archive(int nsteps1, int nsteps2) {
  qel_archive *archive = alloc<qel_archive>();
  archive->start_value1 = 0.01;
  archive->end_value1 = 0.05;
  archive->nsteps1 = nsteps1;
  archive->xpath1 = g_strdup("/qelvox/composition/layer[1]/thickness");
  if (nsteps2 > 0) {
    archive->start_value2 = 10;
    archive->end_value2 = 30;
    archive->nsteps2 = nsteps2;
    archive->xpath2 = g_strdup("/qelvox/excitation/discrete[1]/energy");
  }
  archive->output = alloc<qel_output **>(nsteps1 + 1);
  archive->input = alloc<qel_input **>(nsteps1 + 1);
  archive->inputfiles = alloc<char **>(nsteps1 + 1);
  archive->outputfiles = alloc<char **>(nsteps1 + 1);
  for (int i = 0; i <= nsteps1; i++) {
    archive->output[i] = alloc<qel_output *>(nsteps2 + 1);
    archive->input[i] = alloc<qel_input *>(nsteps2 + 1);
    archive->inputfiles[i] = alloc<char *>(nsteps2 + 1);
    archive->outputfiles[i] = alloc<char *>(nsteps2 + 1);
    for (int j = 0; j <= nsteps2; j++) {
      std::string name = "step_" + std::to_string(i) + "_" + std::to_string(j) + ".qlvo";
      qel_input *input = plain_input(name);
      // With nsteps1 of 4 the thickness runs from 0.01 to 0.05, the start and end values of the
      // first scan.
      input->composition->layers[0].thickness = 0.01 + 0.01 * i;
      input->general->n_interactions_trajectory = 2;
      // Odd i + j gets order 0 and even j gets a variance-reduction history, so a grid with two
      // columns mixes cells with and without either part.
      qel_output *output = sample_output(input, (i + j) % 2 == 1, j % 2 == 0);
      qel_free_input(input);
      archive->output[i][j] = output;
      // The input and the two names are borrowed from the output of the same cell, not copied.
      // They must not be freed on their own, and they dangle once that output is gone.
      archive->input[i][j] = output->input;
      archive->inputfiles[i][j] = output->inputfile;
      archive->outputfiles[i][j] = output->input->general->outputfile;
    }
  }
  return archive;
}

std::string replace_once(const std::string &text, const std::string &from, const std::string &to) {
  std::size_t at = text.find(from);
  // EXPECT rather than ASSERT, since this function returns a value. A fixture that no longer holds
  // the text thus fails the test instead of leaving an undamaged file to be judged.
  EXPECT_NE(at, std::string::npos) << "missing: " << from;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// The search goes on behind each match, so overlaps are not counted: "aa" occurs once in "aaa". An
// empty what must not be passed, because the position would never advance.
int count_of(const std::string &text, const std::string &what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) count++;
  return count;
}

std::string stage_share_dir() { return std::string(QEL_STAGE_DIR) + "/share/qelvox"; }

// Gives 0 when xmllint succeeds, 1 when it ends in any other way, and -1 when it cannot be
// started; messages then holds the reason from GLib.
int xmllint_valid(const std::string &path, std::string &messages) {
  std::string catalog = "XML_CATALOG_FILES=" + stage_share_dir() + "/qelvox-catalog.xml";
  // With --nonet the document type definition has to come from the catalog, and --noout keeps the
  // document itself out of messages.
  const gchar *argv[] = {"xmllint", "--noout", "--valid", "--nonet", path.c_str(), nullptr};
  // This list replaces the caller's environment instead of adding to it, so locale settings and
  // other catalogs of the calling process do not reach xmllint.
  const gchar *envp[] = {catalog.c_str(), "PATH=/usr/bin:/bin", nullptr};
  gchar *out = nullptr, *err = nullptr;
  gint status = -1;
  GError *error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), const_cast<gchar **>(envp), G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, &out, &err, &status, &error)) {
    messages = error->message;
    g_error_free(error);
    return -1;
  }
  messages = std::string(out) + err;
  g_free(out);
  g_free(err);
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

CommaLocale::CommaLocale() {
  const char *current = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  previous_ = current != nullptr ? current : "C";
  // The same locale goes by different names on different systems, so the spellings are tried in
  // turn.
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      char text[32];
      // A locale can be accepted and still print a point, so the separator is tested by printing
      // 0.5. Only "0,5" counts, and the constructor then returns with that locale in force.
      std::snprintf(text, sizeof text, "%g", 0.5);
      ok_ = std::string(text) == "0,5";
      if (ok_) return;
    }
  }
  // Reached when no candidate printed a comma: a locale that was accepted on the way is undone,
  // and ok_ is false.
  std::setlocale(LC_ALL, previous_.c_str());
}

CommaLocale::~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

}  // namespace files_test
