// qelvox-pymca run as a user runs it, on the fit that PyMca made of a
// simulated glass of known composition (see make_fit_fixtures.py).

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_test_support.h"
#include "support/pymca_fit_text.h"
#include "qel_xml.h"

using namespace driver_test;
using pymca_test::FitText;

namespace {

const std::string fixtures = std::string(QEL_TEST_SOURCE_DIR) + "/files/fixtures/pymca";

std::map<int, double> known_fractions() {
  std::map<int, double> known;
  std::ifstream expected(fixtures + "/glass-expected.txt");
  std::string key;
  int Z = 0;
  double value = 0.0;
  std::string line;
  while (std::getline(expected, line)) {
    std::istringstream fields(line);
    if (fields >> key && key == "known_fraction" && fields >> Z >> value) known[Z] = value;
  }
  return known;
}

FitText glass() { return FitText(read_file(fixtures + "/glass.fit")); }

// The caches of the glass's spectrometer, computed once by the first test
// below (the fixture of the others); each test works on copies of them in
// its own directory.
const std::filesystem::path shared_caches = std::filesystem::path(QEL_TEST_BINARY_DIR) / "pymca-caches";

// The grid and the escape ratios are computed coarsely so that a run takes
// seconds.
Result run_pymca(const std::string &dir, const std::vector<std::string> &arguments) {
  std::vector<std::string> all{"--with-hdf5-data=" + test_database(), "--set-threads=4"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const char *asan = std::getenv("ASAN_OPTIONS");
  const Environment environment{
      {"XDG_DATA_HOME", dir + "/data"},
      {"LD_PRELOAD", QEL_FAST_PRECALCULATION},
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
  return run("qelvox-pymca", all, dir, environment);
}

TEST(PymcaCaches, ComputedOnce) {
  std::filesystem::remove_all(shared_caches);
  std::filesystem::create_directories(shared_caches);
  Result r = run_pymca(shared_caches.string(),
                       {"--enable-single-run", fixtures + "/glass.fit", (shared_caches / "once.qlvo").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(list_dir((shared_caches / "data" / "QEL-VOX").string()),
            (std::vector<std::string>{"qelvox-escape-ratios.h5", "qelvox-solid-angles.h5"}));
}

class PymcaProgram : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir();
    const std::filesystem::path from = shared_caches / "data" / "QEL-VOX", to = std::filesystem::path(dir_) / "data" / "QEL-VOX";
    if (!std::filesystem::exists(from)) return;
    std::filesystem::create_directories(to);
    for (const auto &entry : std::filesystem::directory_iterator(from))
      std::filesystem::copy_file(entry.path(), to / entry.path().filename());
  }

  Result quantify(const std::vector<std::string> &arguments) { return run_pymca(dir_, arguments); }

  std::string variant(const FitText &fit) {
    const std::string path = dir_ + "/variant.fit";
    write_file(path, fit.text());
    return path;
  }

  std::map<int, double> quantified_layer(const std::string &output) {
    static const int catalog = qel_xmlLoadCatalog();
    EXPECT_EQ(catalog, 1);
    qel_output *record = nullptr;
    std::map<int, double> layer;
    if (qel_read_output_xml(output.c_str(), &record) != 1) {
      ADD_FAILURE() << "cannot read " << output;
      return layer;
    }
    const qel_layer &l = record->input->composition->layers[0];
    for (int i = 0; i < l.n_elements; i++) layer[l.Z[i]] = l.weight[i];
    qel_free_output(record);
    return layer;
  }

  std::string dir_;
};

TEST_F(PymcaProgram, RecoversTheKnownComposition) {
  const std::string output = dir_ + "/glass.qlvo";
  Result r = quantify({"--spe-file=" + dir_ + "/conv", "--spe-file-unconvoluted=" + dir_ + "/unconv",
                       "--csv-file=" + dir_ + "/conv.csv", "--svg-file=" + dir_ + "/conv.svg",
                       fixtures + "/glass.fit", output});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Iteration: 1\nsum_k: "));

  // PyMca's own fundamental-parameter fractions are 2 to 20 % low; the
  // simulation's agree with the known ones within the fit's and the
  // coarse grid's statistics (a few per cent).
  const std::map<int, double> known = known_fractions();
  ASSERT_EQ(known.size(), 3u);
  const std::map<int, double> layer = quantified_layer(output);
  for (auto [Z, fraction] : known) {
    ASSERT_EQ(layer.count(Z), 1u) << Z;
    EXPECT_NEAR(layer.at(Z), fraction, 0.1 * fraction) << "element " << Z;
  }
  double sum = 0.0;
  for (auto [Z, w] : layer) sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_LT(std::fabs(layer.at(8) / layer.at(14) - 0.5326 / 0.4674), 1e-3) << "the matrix keeps its proportions";

  // The convoluted SPE files carry no calibration block.
  for (int order = 1; order <= 3; order++) {
    const std::string conv = read_file(dir_ + "/conv_" + std::to_string(order) + ".spe");
    EXPECT_EQ(conv.rfind("$SPEC_ID:\n\n$DATA:\n1\t1100\n", 0), 0u) << order;
    const std::string unconv = read_file(dir_ + "/unconv_" + std::to_string(order) + ".spe");
    EXPECT_EQ(unconv.rfind("$SPEC_ID:\n\n$MCA_CAL:\n2\n", 0), 0u) << order;
  }
  EXPECT_FALSE(file_exists(dir_ + "/conv_0.spe")) << "no photon reaches the detector without interaction";
  EXPECT_EQ(lines_of(read_file(dir_ + "/conv.csv")).size(), 1100u);
  EXPECT_TRUE(contains(read_file(dir_ + "/conv.svg"), "<svg"));
}

// The beam follows the measured counts of the fit region: odd iterations
// only scale it, so the first prints the start sums and the loop cannot end
// before the second.
TEST_F(PymcaProgram, RegionOfInterestScalesTheBeam) {
  const std::string output = dir_ + "/roi.qlvo";
  const std::string fit = variant(glass()
                                      .set("result.config.concentrations", "usematrix", "1")
                                      .set("result.config.concentrations", "reference", "O"));
  Result r = quantify({"--enable-roi-normalization", fit, output});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Iteration: 1\nsum_k: 0.01\nsum_l: 0.01\nIteration: 2\n"));
  std::size_t iterations = 0;
  for (const std::string &line : lines_of(r.out)) iterations += line.rfind("Iteration: ", 0) == 0;
  EXPECT_EQ(iterations % 2, 0u) << "only an iteration that updates the weights may end the loop";

  static const int catalog = qel_xmlLoadCatalog();
  ASSERT_EQ(catalog, 1);
  qel_output *record = nullptr;
  ASSERT_EQ(qel_read_output_xml(output.c_str(), &record), 1);
  const double horizontal = record->input->excitation->discrete[0].horizontal_intensity;
  const qel_layer layer = record->input->composition->layers[0];
  std::map<int, double> fractions;
  for (int i = 0; i < layer.n_elements; i++) fractions[layer.Z[i]] = layer.weight[i];
  qel_free_output(record);
  EXPECT_NE(horizontal, 9.5e9) << "the beam was scaled";
  EXPECT_NEAR(horizontal, 9.5e9, 0.2 * 9.5e9);
  // The reference element keeps its matrix weight.
  EXPECT_NEAR(fractions.at(8), 0.5326, 1e-3);
  // The beam now rests on the region's total counts, which PyMca's peak
  // areas need not match as closely.
  for (auto [Z, fraction] : known_fractions()) EXPECT_NEAR(fractions.at(Z), fraction, 0.15 * fraction) << Z;
}

TEST_F(PymcaProgram, SingleRunSimulatesOnce) {
  const std::string output = dir_ + "/once.qlvo";
  Result r = quantify({"--enable-single-run", "-v", fixtures + "/glass.fit", output});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Iteration:"));
  std::size_t simulations = 0;
  for (const std::string &line : lines_of(r.out)) simulations += line == "Interactions simulation finished";
  EXPECT_EQ(simulations, 1u);
  // The input as imported: PyMca's start weights are not applied.
  const std::map<int, double> layer = quantified_layer(output);
  EXPECT_EQ(layer.size(), 2u);
}

struct Refusal {
  const char *name;
  std::vector<std::string> options;
  FitText (*make)();  // nullptr: the fixture as it is
  const char *message;
};

const Refusal refusals[] = {
    {"two_modes", {"--enable-single-run", "--enable-matrix-override"}, nullptr, "Options conflict"},
    // The fit's own input is validated before anything is simulated.
    {"invalid_input", {}, [] { return glass().remove("xrfmc.setup", "pulse_width"); },
     "is not valid: check its detector settings"},
    {"scatter_peak_beyond_spectrum", {"--enable-scatter-normalization"},
     [] { return glass().set("result.Scatter Peak000.Scatter 000", "energy", "30.0"); },
     "Channel of excitation energy is not included in spectrum from pymca\n"},
    // Nothing is simulated above the 20 keV of the beam.
    {"scatter_peak_where_nothing_is_simulated", {"--enable-scatter-normalization"},
     [] { return glass().set("result.Scatter Peak000.Scatter 000", "energy", "21.0"); },
     "The simulated spectrum holds no counts in channel 1049 of the scatter peak: the beam cannot be scaled\n"},
    {"roi_without_measured_counts", {"--enable-roi-normalization"},
     [] {
       std::string zeros = "[";
       for (int i = 150; i <= 1000; i++) zeros += " 0.0";
       return glass()
           .set("result", "ydata", zeros + " ]")
           .set("result.config.concentrations", "usematrix", "1")
           .set("result.config.concentrations", "reference", "O");
     },
     "The measured spectrum holds no counts in the fit region (channels 150 to 1000)"},
    // Lead's K lines cannot be excited at 20 keV: its simulated K-alpha
    // intensity stays 0 against a fitted one, which is no convergence.
    {"fitted_line_never_simulated", {},
     [] {
       return glass()
           .set("result.config.peaks", "Pb", "K")
           .set("result.Pb K.KL3", "fitarea", "1000.0")
           .set("xrfmc.setup", "histories", "200");
     },
     "No convergence after 101 iterations... Fatal error\n"},
};

void PrintTo(const Refusal &refusal, std::ostream *out) { *out << refusal.name; }

class PymcaRefusal : public PymcaProgram, public testing::WithParamInterface<Refusal> {};

TEST_P(PymcaRefusal, FailsWithoutOutput) {
  const Refusal &c = GetParam();
  const std::string fit = c.make != nullptr ? variant(c.make()) : fixtures + "/glass.fit";
  std::vector<std::string> arguments = c.options;
  const std::string output = dir_ + "/refused.qlvo";
  arguments.insert(arguments.end(), {fit, output});
  Result r = quantify(arguments);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, c.message)) << r.out << r.err;
  EXPECT_FALSE(file_exists(output));
}

INSTANTIATE_TEST_SUITE_P(Runs, PymcaRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

}  // namespace
