// qelvox-conv as a user runs it: an output file of the staged qelvox,
// convoluted anew with another detector type and pulse width. The new
// spectra must be what the library's detector response makes of the same
// raw spectra, called directly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver_test_support.h"
#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_xml.h"

using namespace driver_test;
namespace fs = std::filesystem;

namespace {

// SetUp takes the cached files from the directory of the same stem, brass-tube, so a change of
// example needs a change there too.
constexpr const char *example = "brass-tube.qlvi";

// Frees through the library's own routine, also when a failed ASSERT leaves a test early.
struct OutputDeleter {
  void operator()(qel_output *output) const { qel_free_output(output); }
};
using Output = std::unique_ptr<qel_output, OutputDeleter>;

// Hands the caller ownership of the output read. The EXPECTs here report a failure but do not
// stop, and the pointer starts as null, so a caller that must not go on checks the result itself.
Output read_output(const std::string &path) {
  // A function-local static is initialised once, so the catalog is loaded at the first call and
  // later calls test the stored result.
  static const int catalog = qel_xmlLoadCatalog();
  EXPECT_EQ(catalog, 1);
  qel_output *output = nullptr;
  EXPECT_EQ(qel_read_output_xml(path.c_str(), &output), 1) << path;
  return Output(output);
}

// The braces set every option to zero first, so whatever is not named here is off or 0 in the
// direct computation. One thread is enough for it.
qel_main_options response_options(bool escape_peaks, bool pile_up) {
  qel_main_options options{};
  options.use_escape_peaks = escape_peaks ? 1 : 0;
  options.use_sum_peaks = pile_up ? 1 : 0;
  options.omp_num_threads = 1;
  return options;
}

// The library's response to the raw spectra of output, with the
// detector of its embedded input.
std::vector<std::vector<double>> direct_convolution(qel_output &output, const qel_main_options &options,
                                                    qel_escape_ratios *escape_ratios) {
  qel_inputFPtr engine = nullptr;
  // The engine's input is made from output.input as it stands now. A test that wants another
  // detector type or pulse width must therefore change output.input before it calls
  // direct_convolution.
  qel_input_C2F(output.input, &engine);
  EXPECT_EQ(qel_init_input(&engine), 1);
  // Orders run from 0 to ninteractions, which takes one slot more than ninteractions. A slot that
  // the response does not fill stays null.
  std::vector<double *> slots(output.ninteractions + 1, nullptr);
  qel_detector_convolute_all(engine, output.channels_unconv, slots.data(), options, escape_ratios,
                             output.ninteractions, output.use_zero_interactions);
  qel_free_input_F(&engine);
  const int nchannels = output.input->detector->nchannels;
  std::vector<std::vector<double>> spectra;
  for (double *slot : slots) {
    // A null slot becomes an empty vector, the sign by which expect_spectra_near knows an order
    // that was not convoluted. The others are copied before the library's array is released on the
    // next line.
    spectra.emplace_back(slot == nullptr ? std::vector<double>{} : std::vector<double>(slot, slot + nchannels));
    qel_deallocate(slot);
  }
  return spectra;
}

// The files carry "%g": six significant digits.
void expect_spectra_near(const qel_output &written, const std::vector<std::vector<double>> &expected) {
  const int nchannels = written.input->detector->nchannels;
  // A failed ASSERT returns from this helper alone, not from the test that called it. It still
  // keeps the loops below from indexing past the end of expected.
  ASSERT_EQ(static_cast<int>(expected.size()), written.ninteractions + 1);
  for (int order = 0; order <= written.ninteractions; order++) {
    if (expected[order].empty()) {
      // No order 0 was convoluted: the file holds none, read back as zeros.
      if (written.channels_conv[order] != nullptr)
        for (int c = 0; c < nchannels; c++) ASSERT_EQ(written.channels_conv[order][c], 0.0) << c;
      continue;
    }
    ASSERT_NE(written.channels_conv[order], nullptr) << "order " << order;
    // The largest channel sets the absolute part of the tolerance, for channels at or near zero.
    // With a largest of 1000, a channel of 200 may differ by 2e-3 + 1e-6 and an empty one by 1e-6.
    // The relative part of 1e-5 is twice the worst rounding of six digits, 5e-6.
    double largest = 0.0;
    for (int c = 0; c < nchannels; c++) largest = std::max(largest, std::fabs(expected[order][c]));
    // Two spectra of zeros would agree without showing anything, so a convoluted order must hold
    // some counts.
    ASSERT_GT(largest, 0.0) << "order " << order;
    for (int c = 0; c < nchannels; c++)
      ASSERT_NEAR(written.channels_conv[order][c], expected[order][c], 1e-5 * std::fabs(expected[order][c]) + 1e-9 * largest)
          << "order " << order << ", channel " << c;
  }
}

// Gives each test its own scratch directory with a freshly simulated output file, so that tests
// can add caches, links and files without disturbing one another.
class Reconvolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip, like a failed ASSERT further down, returns from SetUp, and gtest then does not run
    // the test body.
    if (!file_exists(test_database())) GTEST_SKIP() << "no test database";
    qel_init_hdf5();
    dir_ = scratch_dir();
    // conv passes this directory as XDG_DATA_HOME, so the default cache is looked for here and not
    // in the home of whoever runs the tests.
    data_home_ = dir_ + "/data-home";
    fs::create_directories(data_home_);
    for (const char *name : {"solid-angles.h5", "escape-ratios.h5"}) {
      const fs::path from = fs::path(QEL_DRIVER_CACHE_DIR) / "brass-tube" / name;
      // The files are copied into the scratch directory, so a run that writes to them leaves the
      // shared cache as it was. One that does not exist is passed over.
      if (fs::exists(from)) fs::copy_file(from, fs::path(dir_) / name);
    }
    input_ = reduced_example(example, dir_, "old.qlvo", 100, 400);
    Result made = simulate(dir_, input_, {"--disable-escape-peaks"});
    ASSERT_EQ(made.status, 0) << made.err;
    old_output_ = dir_ + "/old.qlvo";
  }

  // The input file whose detector the re-convolution takes: type and pulse
  // width changed, and a gain that must not be taken.
  std::string new_detector_input(int detector_type, double pulse_width, double gain) {
    // Starts from the input the simulation used, so that nothing but the three detector values
    // differs. The result goes to a path of its own and input_ stays unchanged, but a second call
    // in the same test overwrites the first one's file.
    qel_input *input = read_input(input_);
    input->detector->detector_type = detector_type;
    input->detector->pulse_width = pulse_width;
    input->detector->gain = gain;
    const std::string path = dir_ + "/new-detector.qlvi";
    write_input(path, input);
    qel_free_input(input);
    return path;
  }

  // Runs in the scratch directory unless told otherwise, with HOME and XDG_DATA_HOME both pointing
  // inside it.
  Result conv(const std::vector<std::string> &arguments, const std::string &working_dir = "") {
    return run("qelvox-conv", arguments, working_dir.empty() ? dir_ : working_dir,
               {{"XDG_DATA_HOME", data_home_}, {"HOME", dir_}});
  }

  std::string dir_, data_home_, input_, old_output_;
};

TEST_F(Reconvolution, TakesOnlyDetectorTypeAndPulseWidthAndKeepsTheRest) {
  const double old_gain = read_output(old_output_)->input->detector->gain;
  // The gain is doubled so that a program that took it over would fail the gain check below; an
  // equal gain would hide the mistake.
  const std::string detector = new_detector_input(1, 5e-7, 2 * old_gain);
  const std::string new_output = dir_ + "/new.qlvo";
  const Result r =
      conv({"--disable-escape-peaks", "--set-threads=2", "-v", old_output_, detector, new_output});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "No escape peaks requested: escape peak calculation is redundant\n"));
  EXPECT_TRUE(contains(r.out, "Output written to QLVO file " + new_output + "\n"));

  Output before = read_output(old_output_);
  Output after = read_output(new_output);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->input->detector->detector_type, 1);
  EXPECT_DOUBLE_EQ(after->input->detector->pulse_width, 5e-7);
  EXPECT_DOUBLE_EQ(after->input->detector->gain, old_gain);
  EXPECT_EQ(after->ninteractions, before->ninteractions);
  EXPECT_EQ(after->use_zero_interactions, before->use_zero_interactions);
  EXPECT_EQ(after->nvar_red_history, before->nvar_red_history);
  const int nchannels = before->input->detector->nchannels;
  // Exact equality holds although both files are text: a number of six digits, read into a double
  // and written with six digits again, gives the same digits.
  for (int order = 1; order <= before->ninteractions; order++)
    for (int c = 0; c < nchannels; c++)
      ASSERT_EQ(after->channels_unconv[order][c], before->channels_unconv[order][c]) << order << " " << c;

  // The old output now gets the two values the program was to take over but keeps its own gain, so
  // the direct response is computed for the detector expected in the new file.
  before->input->detector->detector_type = 1;
  before->input->detector->pulse_width = 5e-7;
  expect_spectra_near(*after, direct_convolution(*before, response_options(false, false), nullptr));
  // Without escape peaks neither the cache nor the database is looked for.
  EXPECT_FALSE(file_exists(data_home_ + "/QEL-VOX"));
}

TEST_F(Reconvolution, EscapePeaksComeFromTheDefaultCache) {
  // Below XDG_DATA_HOME, which conv sets to data_home_, this is the path the program is expected
  // to query without being given one. The directory does not exist yet, and copy_file would not
  // create it.
  const fs::path cache = fs::path(data_home_) / "QEL-VOX" / "qelvox-escape-ratios.h5";
  fs::create_directories(cache.parent_path());
  fs::copy_file(fs::path(dir_) / "escape-ratios.h5", cache);
  // conv runs in dir_, so the link puts the database in the program's working directory under the
  // name qelvoxdata.h5.
  fs::create_symlink(test_database(), fs::path(dir_) / "qelvoxdata.h5");
  const std::string detector = new_detector_input(0, 1e-5, 0.03);
  const std::string new_output = dir_ + "/new.qlvo";
  const Result r = conv({"--verbose", old_output_, detector, new_output});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Querying " + cache.string() + " for escape peak ratios\n"));
  EXPECT_TRUE(contains(r.out, "Escape peak ratios already present in " + cache.string() + "\n"));

  Output before = read_output(old_output_);
  // The detector is changed before the lookup, so that ratios are sought for the input as the
  // program has it after the replacement, not for the old one.
  before->input->detector->detector_type = 0;
  before->input->detector->pulse_width = 1e-5;
  qel_escape_ratios *ratios = nullptr;
  ASSERT_EQ(qel_find_escape_ratios_match(cache.c_str(), before->input, &ratios, response_options(true, false)), 1);
  ASSERT_NE(ratios, nullptr);
  const auto expected = direct_convolution(*before, response_options(true, false), ratios);
  // The ratios are released only here, since direct_convolution reads them; the expected spectra
  // are copies and outlive them.
  qel_free_escape_ratios(ratios);
  expect_spectra_near(*read_output(new_output), expected);
}

// Escape ratios that the cache lacks are computed (with few photons here)
// and stored under the input with the new detector, then found again.
TEST_F(Reconvolution, MissingEscapeRatiosAreComputedAndStored) {
  fs::create_symlink(test_database(), fs::path(dir_) / "qelvoxdata.h5");
  const std::string cache = data_home_ + "/QEL-VOX/qelvox-escape-ratios.h5";
  // The preloaded library comes ahead of the sanitizer's runtime, which a sanitized build would
  // refuse at start. The extra option turns that check off, and options already set in the
  // environment are kept in front of it.
  const char *asan = std::getenv("ASAN_OPTIONS");
  const Environment coarse{{"LD_PRELOAD", QEL_FAST_PRECALCULATION},
                           {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                           {"XDG_DATA_HOME", data_home_},
                           {"HOME", dir_}};
  const std::string detector = new_detector_input(1, 1e-5, 0.02);
  // This test puts no cache file into data_home_, so the first run has to compute the ratios and
  // create the file.
  const Result first = run("qelvox-conv", {"-v", old_output_, detector, dir_ + "/first.qlvo"}, dir_, coarse);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "Precalculating escape peak ratios\n"));
  EXPECT_TRUE(contains(first.out, cache + " was successfully updated with new escape peak ratios\n"));
  // conv does not preload the library, so this run has the ordinary precalculation and shows
  // through its message that it took the ratios from the file.
  const Result second = conv({"-v", old_output_, detector, dir_ + "/second.qlvo"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(contains(second.out, "Escape peak ratios already present in " + cache + "\n"));
  // The stored ratios serve as the computed ones did.
  Output a = read_output(dir_ + "/first.qlvo"), b = read_output(dir_ + "/second.qlvo");
  ASSERT_TRUE(a && b);
  const int nchannels = a->input->detector->nchannels;
  // Compared exactly, so storing and reading back the ratios must not change a single written
  // digit of the spectra.
  for (int order = 1; order <= a->ninteractions; order++)
    for (int c = 0; c < nchannels; c++) ASSERT_EQ(a->channels_conv[order][c], b->channels_conv[order][c]);
}

TEST_F(Reconvolution, OrderZeroIsConvolutedWhenTheOldFileHasIt) {
  Output old_output = read_output(old_output_);
  const int nchannels = old_output->input->detector->nchannels;
  // The run saw no beam directly: its order 0 is empty.
  ASSERT_EQ(old_output->use_zero_interactions, 0);
  // The line is put into channel 300, which must exist before it is written to.
  ASSERT_GT(nchannels, 300);
  // An order-0 spectrum: the beam seen directly, a line at channel 300.
  for (double **spectra : {old_output->channels_unconv, old_output->channels_conv}) {
    // Order 0 has its arrays even when the run left it empty; the line is written into them in
    // place, and old_output still owns them.
    ASSERT_NE(spectra[0], nullptr);
    spectra[0][300] = 1000.0;
  }
  // direct_convolution hands this flag on to the library, so it has to be set in the file for
  // order 0 to be expected at all.
  old_output->use_zero_interactions = 1;
  const std::string with_zero = dir_ + "/with-zero.qlvo";
  ASSERT_EQ(qel_write_output_xml(with_zero.c_str(), old_output.get()), 1);

  const std::string new_output = dir_ + "/new.qlvo";
  const Result r = conv({"--disable-escape-peaks", with_zero, input_, new_output});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected spectra are made from the file as read back, not from old_output in memory, so
  // that both sides start from the same written numbers.
  Output reread = read_output(with_zero);
  expect_spectra_near(*read_output(new_output), direct_convolution(*reread, response_options(false, false), nullptr));
}

TEST_F(Reconvolution, UnreadableFilesAreNamed) {
  // This is well-formed XML with nothing inside its root, so it is the lack of content that has to
  // be noticed, not a syntax error.
  write_file(dir_ + "/broken.qlvo", "<?xml version=\"1.0\"?>\n<qelvox_output></qelvox_output>\n");
  const std::string new_output = dir_ + "/new.qlvo";
  struct Case {
    std::string old_output, input, named;
  } cases[] = {
      {dir_ + "/broken.qlvo", input_, dir_ + "/broken.qlvo"},
      {dir_ + "/missing.qlvo", input_, dir_ + "/missing.qlvo"},
      {old_output_, dir_ + "/missing.qlvi", dir_ + "/missing.qlvi"},
      // An output file is no input file.
      {old_output_, old_output_, old_output_},
  };
  for (const Case &c : cases) {
    const Result r = conv({"--disable-escape-peaks", c.old_output, c.input, new_output});
    EXPECT_EQ(r.status, 1) << c.named;
    EXPECT_TRUE(contains(r.err, c.named + " could not be read\n")) << r.err;
    // All cases share one output path, so a file left behind by one of them would also fail those
    // after it.
    EXPECT_FALSE(file_exists(new_output));
  }
}

TEST_F(Reconvolution, CustomModuleReplacesTheBuiltInResponse) {
  const std::string module_dir = QEL_TEST_MODULE_DIR;
  const std::string new_output = dir_ + "/new.qlvo";
  // The module's response hands the raw spectra through, so its use shows in the numbers as well
  // as in the message: convoluted and raw channels must be equal, which the built-in response
  // would not give.
  const Result r = conv({"--disable-escape-peaks", "-v", "--custom-detector-response",
                         module_dir + "/libqel_identity_response.so", old_output_, input_, new_output});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "qel_detector_convolute_all_custom loaded from " + module_dir));
  Output after = read_output(new_output);
  const int nchannels = after->input->detector->nchannels;
  for (int order = 1; order <= after->ninteractions; order++)
    for (int c = 0; c < nchannels; c++)
      ASSERT_EQ(after->channels_conv[order][c], after->channels_unconv[order][c]);

  // A module without the entry point must end the run with the missing symbol's name in the error
  // and no output file, rather than fall back on the built-in response.
  const Result broken = conv({"--disable-escape-peaks", "--custom-detector-response",
                              module_dir + "/libqel_no_entry_module.so", old_output_, input_, dir_ + "/other.qlvo"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(contains(broken.err, "qel_detector_convolute_all_custom")) << broken.err;
  EXPECT_FALSE(file_exists(dir_ + "/other.qlvo"));
}

// A plain TEST without the fixture: these runs end at the command line, so they need no database
// or simulation, and the files named do not have to exist.
TEST(ReconvolutionCommandLine, ArgumentsAndOptions) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } cases[] = {
      {{"a.qlvo", "b.qlvi"}, 1, "", "qelvox-conv [OPTION…] QLVO-file QLVI-file QLVO-file"},
      {{"a.qlvo", "b.qlvi", "c.qlvo", "d"}, 1, "", "Usage:"},
      {{"--no-such-option", "a", "b", "c"}, 1, "option parsing failed: ", ""},
      {{"--set-threads=many", "a", "b", "c"}, 1, "option parsing failed: ", ""},
      {{"--version", "a"}, 0, "QEL-VOX ", ""},
  };
  for (const Case &c : cases) {
    const Result r = run("qelvox-conv", c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments[0];
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  }
  const Result help = run("qelvox-conv", {"--help"});
  for (const char *line : {"--enable-pile-up               Enable pile-up",
                           "--disable-poisson              Disable the generating of spectral Poisson noise (default)",
                           "--custom-detector-response     Use the supplied library for the detector convolution routine",
                           "-V, --very-verbose             Even more verbose mode",
                           "--version                      display version information"})
    EXPECT_TRUE(contains(help.out, line)) << line;
}

TEST_F(Reconvolution, VeryVerboseListsTheOptionsAndBoundsTheThreads) {
  // The request for 100000 threads is far above what a machine offers, so the summary must show
  // the maximum instead. This process computes that maximum itself and so has to see the same
  // limit as the program.
  const Result r = conv({"-V", "--disable-escape-peaks", "--enable-poisson", "--set-threads=100000", old_output_,
                         input_, dir_ + "/new.qlvo"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string summary = "Option pile-up: 0\nOption Poisson noise: 1\nOption escape peaks: 0\n"
                              "Option number of threads: " + std::to_string(qel_omp_get_max_threads()) + "\n";
  // Comparing the head of the output, rather than searching in it, also fixes the order of the
  // lines and that nothing is printed before them.
  EXPECT_EQ(r.out.substr(0, summary.size()), summary);
  EXPECT_TRUE(contains(r.out, "Output written to QLVO file "));
}

}  // namespace
