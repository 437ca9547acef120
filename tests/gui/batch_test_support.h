// Small archives built in memory for the archive plot's tests and
// pictures: outputs of chosen channel counts and orders, each with one
// K-L3 line of iron.
#ifndef QELVOX_TESTS_GUI_BATCH_TEST_SUPPORT_H
#define QELVOX_TESTS_GUI_BATCH_TEST_SUPPORT_H

#include <glib.h>

#include <vector>

#include "qel_data_structs.h"

namespace batch_test {

// Row k of channel c holds k + c / 1000; the line holds line_counts at
// order 1.
inline qel_output *make_output(int nchannels, int n, double line_counts) {
  qel_input *input = qel_init_empty_input();
  input->detector->nchannels = nchannels;
  input->general->n_interactions_trajectory = n;
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup("step.qlvo");
  input->composition->layers = g_new0(qel_layer, 1);
  input->composition->n_layers = 1;
  qel_layer &layer = input->composition->layers[0];
  layer.n_elements = 1;
  layer.Z = g_new(int, 1);
  layer.Z[0] = 26;
  layer.weight = g_new(double, 1);
  layer.weight[0] = 1.0;
  layer.density = 7.874;
  layer.thickness = 0.01;
  std::vector<double> unconv(static_cast<std::size_t>(n + 1) * nchannels);
  std::vector<std::vector<double>> conv(n + 1, std::vector<double>(nchannels));
  std::vector<double *> rows;
  for (int k = 0; k <= n; ++k) {
    for (int c = 0; c < nchannels; ++c)
      conv[k][c] = unconv[static_cast<std::size_t>(k) * nchannels + c] = k + c / 1000.0;
    rows.push_back(conv[k].data());
  }
  std::vector<double> history(100 * 385 * static_cast<std::size_t>(n));
  history[(25 * 385 + 2) * static_cast<std::size_t>(n)] = line_counts;
  qel_output *output = qel_output_raw2struct(input, history.data(), history.data(), rows.data(), unconv.data(),
                                             const_cast<char *>("in.qlvi"), 0);
  qel_free_input(input);
  return output;
}

// A new archive of the outputs (i outer, j inner), which are released.
inline qel_archive *make_archive(const std::vector<qel_output *> &outputs, int nsteps1, int nsteps2, double start1 = 1,
                                 double end1 = 2, double start2 = 10, double end2 = 20) {
  std::vector<std::vector<qel_output *>> grid(nsteps1 + 1, std::vector<qel_output *>(nsteps2 + 1));
  std::vector<qel_output **> rows;
  for (int i = 0; i <= nsteps1; ++i) {
    for (int j = 0; j <= nsteps2; ++j) grid[i][j] = outputs[i * (nsteps2 + 1) + j];
    rows.push_back(grid[i].data());
  }
  char x1[] = "/qelvox/composition/layer[1]/thickness", x2[] = "/qelvox/composition/layer[1]/density";
  qel_archive *archive =
      qel_archive_raw2struct(rows.data(), start1, end1, nsteps1, x1, start2, end2, nsteps2, nsteps2 > 0 ? x2 : nullptr);
  for (qel_output *o : outputs) qel_free_output(o);
  return archive;
}

}  // namespace batch_test

#endif
