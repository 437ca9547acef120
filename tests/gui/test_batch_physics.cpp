// A thickness scan of an iron layer, generated and run as batch mode does
// it (the generated inputs, the runner's command line, the archive and the
// plot's line values), against the absorption law of primary fluorescence
// with the mass attenuation coefficients of python3-xraylib.

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "model/archive_plot_values.h"
#include "model/batch_generator.h"
#include "model/parameter_tree.h"
#include "model/run_arguments.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "support/test_files.h"

namespace {

using namespace qelvox_gui;

constexpr double density = 7.874;  // g/cm3
constexpr int photons = 100000;

qel_input *iron_layer_input(const std::string &dir) {
  qel_input *input = qel_init_empty_input();
  input->composition->layers = g_new0(qel_layer, 1);
  input->composition->n_layers = 1;
  qel_layer &layer = input->composition->layers[0];
  layer.n_elements = 1;
  layer.Z = g_new(int, 1);
  layer.Z[0] = 26;
  layer.weight = g_new(double, 1);
  layer.weight[0] = 1.0;
  layer.density = density;
  layer.thickness = 0.001;
  // Beam at 45 degrees to the surface, detector 5 cm away at 45 degrees on
  // the other side; first-order interactions only.
  input->geometry->p_detector_window[1] = 5.0;
  input->excitation->discrete[0].energy = 20.0;
  input->general->n_photons_line = photons;
  input->general->n_interactions_trajectory = 1;
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup((dir + "/scan.qlvo").c_str());
  return input;
}

std::vector<double> xraylib_mass_attenuation() {
  std::string text;
  FILE *pipe = popen(
      "/usr/bin/python3 -c 'import xraylib as x; "
      "print(x.CS_Total(26, 20.0), x.CS_Total(26, x.LineEnergy(26, x.KL3_LINE)))'",
      "r");
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) pclose(pipe);
  std::vector<double> values;
  char *cursor = text.data();
  for (int k = 0; k < 2; ++k) values.push_back(g_ascii_strtod(cursor, &cursor));
  return values;
}

TEST(BatchPhysics, IronThicknessScanFollowsTheAbsorptionLaw) {
  ASSERT_EQ(qel_xmlLoadCatalog(), 1);
  const std::string dir = qel_test::scratch_dir();
  // The driver is given the small database and a quick grid calculation.
  // All steps share one grid, and the thinner layers sample only the few
  // grid points near the surface, so the grid's noise does not average out
  // between steps: 1000 directions per point keep it near 1 %, well inside
  // the tolerance below (40 made the thinnest step fail now and then).
  const std::string driver = dir + "/qelvox";
  qel_test::write_file(driver,
                       "#!/bin/sh\n"
                       "QEL_TEST_GRID_HITS=1000 "
                       "ASAN_OPTIONS=\"${ASAN_OPTIONS}:verify_asan_link_order=0\" "
                       "LD_PRELOAD=\"" QEL_FAST_PRECALCULATION
                       "\" "
                       "exec \"" QEL_STAGE_DIR "/bin/qelvox\" --with-hdf5-data=\"" QEL_TEST_DATABASE "\" \"$@\"\n");
  std::filesystem::permissions(driver, std::filesystem::perms::owner_all);

  qel_input *input = iron_layer_input(dir);
  const int nsteps = 5;
  const double t0 = 2e-4, t_max = 22e-4;  // cm
  BatchFiles files;
  std::string error;
  ASSERT_TRUE(generate_batch_inputs(
      *input, "iron.qlvi",
      {"/qelvox/composition/layer[1]/thickness", PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE, t0, t_max, nsteps},
      std::nullopt, dir, 1, files, error))
      << error;
  qel_free_input(input);

  qel_main_options options{};
  options.use_variance_reduction = 1;
  options.use_cascade_radiative = 1;
  options.use_cascade_auger = 1;
  std::vector<qel_output *> outputs;
  for (std::size_t k = 0; k < files.inputs.size(); ++k) {
    std::vector<std::string> argv = build_batch_arguments(driver, options, false, dir + "/solid-angles.h5",
                                                          dir + "/escape-ratios.h5", 2.0, files.inputs[k]);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gint status = 0;
    gchar *err = nullptr;
    ASSERT_TRUE(g_spawn_sync(dir.c_str(), args.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             &err, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
    g_free(err);
    qel_output *output = nullptr;
    ASSERT_EQ(qel_read_output_xml(files.outputs[k].c_str(), &output), 1);
    outputs.push_back(output);
  }
  std::vector<qel_output **> rows;
  for (qel_output *&o : outputs) rows.push_back(&o);
  char xpath[] = "/qelvox/composition/layer[1]/thickness";
  qel_archive *archive = qel_archive_raw2struct(rows.data(), t0, t_max, nsteps, xpath, 0, 0, 0, nullptr);
  for (qel_output *o : outputs) qel_free_output(o);

  LineSettings line;
  line.atomic_number = 26;
  line.line_type = "KL3";
  line.order = 1;
  line.variance_reduction_history = uses_variance_reduction_history(*archive->output[0][0]);
  ASSERT_TRUE(line.variance_reduction_history);
  std::vector<double> counts = line_values(*archive, line);
  std::vector<double> thickness = scan_axis(t0, t_max, nsteps);
  qel_free_archive(archive);

  std::vector<double> mu = xraylib_mass_attenuation();
  ASSERT_EQ(mu.size(), 2u);
  const double sin45 = std::sqrt(0.5);
  const double chi = mu[0] / sin45 + mu[1] / sin45;  // cm2/g
  auto law = [&](double t) { return -std::expm1(-chi * density * t); };
  // About 1 in 6 photons makes a K-L3 photon: the relative standard error
  // of one step's counts; a ratio of two steps carries both.
  const double sigma = 1.0 / std::sqrt(photons / 6.0);
  for (int i = 0; i < nsteps; ++i) {
    const double expected = law(thickness[i]) / law(t_max);
    const double simulated = counts[i] / counts[nsteps];
    EXPECT_NEAR(simulated, expected, 4.0 * std::sqrt(2.0) * sigma * expected) << "t = " << thickness[i];
  }
  // The scan reaches from a thin layer to saturation.
  EXPECT_LT(law(t0) / law(t_max), 0.3);
}

}  // namespace
