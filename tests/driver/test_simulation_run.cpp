// Whole runs of qelvox on reduced copies of the examples, with the small
// physics database of the test fixture. The solid-angle grids and escape
// ratios of the examples are computed once by the cache fixture; each test
// works on its own copy of those caches.

#include <glib.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "qel_data_structs.h"
#include "qel_detector.h"
#include "qel_main.h"
#include "qel_xml.h"

using namespace driver_test;
namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch directory, so runs cannot see each other's outputs or caches.
// Most tests call example_input() first, then start the driver with simulate() or run() and judge
// it by exit status, printed lines and the files in dir_.
class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so no test
    // meets an empty dir_.
    if (!file_exists(test_database())) GTEST_SKIP() << "no test database at " << test_database();
    dir_ = scratch_dir();
  }
  // A reduced copy of the example in the test's directory, with the
  // example's caches beside it.
  std::string example_input(const std::string &example, const std::string &output_name = "result.qlvo",
                            int n_photons_interval = 200, int n_photons_line = 2000) {
    // UnwritableOutputOrSideFileIsAFailure calls this function twice in one directory, so both
    // steps have to cope with files that are already there.
    copy_caches(dir_, example);
    return reduced_example(example, dir_, output_name, n_photons_interval, n_photons_line);
  }
  std::string dir_;
};

}  // namespace


namespace {

// The part before the first dot becomes the name of the test instance, so it has to stay unique in
// this list.
const std::vector<std::string> examples = {"brass-tube.qlvi", "gold-film-synchrotron.qlvi", "painted-panel.qlvi"};

// The zeros stand for an input that could not be read. Callers test n before they use the rest.
struct InputFacts {
  int n = 0;
  int nchannels = 0;
  double gain = 0.0;
  double zero = 0.0;
};

// Plain numbers are copied out before the input is freed, so the caller has nothing to release and
// no pointer into it.
InputFacts facts_of(const std::string &input_path) {
  InputFacts facts;
  qel_input *input = read_input(input_path);
  if (input == nullptr) return facts;
  // The values are assigned by position and must follow the order in which InputFacts declares its
  // fields.
  facts = {input->general->n_interactions_trajectory, input->detector->nchannels, input->detector->gain,
           input->detector->zero};
  qel_free_input(input);
  return facts;
}

// Skips the seven characters of the data header and the two channel limits, then reads numbers
// until something is not a number. "$DATA:\n0 2\n5 6 7" gives 5, 6, 7. Text without the header
// gives an empty vector, which the caller's size check catches.
std::vector<double> spe_values(const std::string &text) {
  const std::size_t data = text.find("$DATA:\n");
  std::istringstream in(text.substr(data == std::string::npos ? text.size() : data + 7));
  int first = 0, last = 0;
  in >> first >> last;
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Expects a file without a heading line, so that row j is channel j; a field that is not a number
// would become 0. The line "1,0.01,5" gives the row {1, 0.01, 5}.
std::vector<std::vector<double>> csv_rows(const std::string &text) {
  std::vector<std::vector<double>> rows;
  for (const std::string &line : lines_of(text)) {
    std::vector<double> row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

double sum_of(const std::vector<double> &values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

// GoogleTest accepts only letters, digits and underscores in these names, so "brass-tube.qlvi"
// becomes "brass_tube". The cast matters because isalnum is undefined for negative char values.
std::string test_name_of(const ::testing::TestParamInfo<std::string> &info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

// ---------------------------------------------------------------- examples

class ExampleRun : public DriverRun, public ::testing::WithParamInterface<std::string> {};

// One run writes every kind of side file. Then the separate converter programs make the same files
// from result.qlvo, and each pair has to agree. This ties the spectra in the output file to the
// side files, which the driver wrote in the same run.
TEST_P(ExampleRun, OutputAndSideFilesAgreeWithTheConverters) {
  const std::string input = example_input(GetParam());
  const InputFacts facts = facts_of(input);
  // An unreadable input gives n = 0, and the loop over the orders would then pass without checking
  // anything.
  ASSERT_GT(facts.n, 0);
  const std::string d = dir_ + "/";
  // The SPE options take a prefix, to which the driver adds the order and the extension, as in
  // conv_1.spe. The other options take complete file names.
  Result r = simulate(dir_, input,
                      {"--verbose", "--spe-file=" + d + "conv", "--spe-file-unconvoluted=" + d + "unconv",
                       "--csv-file=" + d + "conv.csv", "--csv-file-unconvoluted=" + d + "unconv.csv",
                       "--svg-file=" + d + "conv.svg", "--svg-file-unconvoluted=" + d + "unconv.svg",
                       "--htm-file=" + d + "conv.html", "--htm-file-unconvoluted=" + d + "unconv.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole list is compared, so an extra, missing or displaced stage fails too. Both caches
  // were copied in by example_input(), hence nothing is precalculated.
  EXPECT_EQ(stage_lines(r.out),
            (std::vector<std::string>{"Solid angle grid already present in ", "Simulating interactions",
                                      "Interactions simulation finished", "Escape peak ratios already present in "}));
  // The output file first, then the stylesheet conversions in their order.
  std::size_t at = 0;
  // Each search starts where the previous line was found, so a line printed too early counts as
  // missing.
  for (const std::string &line :
       {"Output written to QLVO file " + d + "result.qlvo\n", "Output written to SVG file " + d + "conv.svg\n",
        "Output written to SVG file " + d + "unconv.svg\n", "Output written to HTML file " + d + "conv.html\n",
        "Output written to HTML file " + d + "unconv.html\n"}) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << r.out;
    at = found;
  }
  std::string messages;
  EXPECT_EQ(xmllint_valid(d + "result.qlvo", messages), 0) << messages;

  // The photons reach the detector only after an interaction in the
  // sample, so order 0 is empty and the files count from order 1.
  EXPECT_FALSE(file_exists(d + "conv_0.spe"));
  const auto csv_conv = csv_rows(read_file(d + "conv.csv"));
  const auto csv_unconv = csv_rows(read_file(d + "unconv.csv"));
  // The rows are indexed by channel below, so their number is settled first.
  ASSERT_EQ(static_cast<int>(csv_conv.size()), facts.nchannels);
  ASSERT_EQ(static_cast<int>(csv_unconv.size()), facts.nchannels);
  double previous_order_sum = 0.0;
  for (int order = 1; order <= facts.n; order++) {
    SCOPED_TRACE("order " + std::to_string(order));
    const std::string conv = read_file(d + "conv_" + std::to_string(order) + ".spe");
    const std::string unconv = read_file(d + "unconv_" + std::to_string(order) + ".spe");
    expect_spe_format(conv, facts.nchannels, facts.gain, facts.zero);
    expect_spe_format(unconv, facts.nchannels, facts.gain, facts.zero);
    const std::vector<double> conv_values = spe_values(conv), unconv_values = spe_values(unconv);
    ASSERT_EQ(static_cast<int>(unconv_values.size()), facts.nchannels);
    // The CSV column of this order holds the same spectrum as its SPE file.
    for (int j = 0; j < facts.nchannels; j++) {
      // A row holds the channel, its energy and one column for each order from 1 to n. With n = 4
      // that makes 6 columns, and order 4 stands in column 5, hence the index order + 1.
      ASSERT_EQ(csv_unconv[j].size(), static_cast<std::size_t>(facts.n + 2));
      EXPECT_EQ(csv_unconv[j][0], j);
      EXPECT_NEAR(csv_unconv[j][1], j * facts.gain + facts.zero, 1e-9);
      // The tolerance is relative, so weak channels are compared as strictly as strong ones. A
      // channel that is 0 in the SPE file has to be exactly 0 in the CSV file.
      EXPECT_NEAR(csv_unconv[j][order + 1], unconv_values[j], 1e-5 * std::fabs(unconv_values[j]));
      EXPECT_NEAR(csv_conv[j][order + 1], conv_values[j], 1e-5 * std::fabs(conv_values[j]));
    }
    // Orders are cumulative: each holds every photon of the lower ones.
    const double order_sum = sum_of(unconv_values);
    EXPECT_GT(order_sum, 0.0);
    // An order that adds no photons is allowed, since equal sums pass. The tiny factor absorbs
    // rounding in the summation.
    EXPECT_GE(order_sum, previous_order_sum * (1 - 1e-12));
    previous_order_sum = order_sum;

    const std::string k = std::to_string(order);
    // x_conv.spe and x_unconv.spe are reused for each order. Stopping on a failed conversion keeps
    // the comparison from reading the file left by the order before.
    ASSERT_EQ(run("qlvo2spe", {"-i", k, d + "result.qlvo", d + "x_conv.spe"}).status, 0);
    EXPECT_TRUE(same_numbers(read_file(d + "x_conv.spe"), conv));
    // The unconvoluted conversion uses the long form of the option, so both spellings of the
    // interaction number are exercised.
    ASSERT_EQ(run("qlvo2spe", {"-u", "--interaction-number=" + k, d + "result.qlvo", d + "x_unconv.spe"}).status, 0);
    EXPECT_TRUE(same_numbers(read_file(d + "x_unconv.spe"), unconv));
  }

  // An order the output file does not hold is the conversion's failure.
  const std::string beyond = std::to_string(facts.n + 1);
  EXPECT_EQ(run("qlvo2spe", {"-i", beyond, d + "result.qlvo", d + "beyond.spe"}).status, 1);
  EXPECT_FALSE(file_exists(d + "beyond.spe"));
  // Without -i: the spectrum after one interaction; a third argument is ignored.
  ASSERT_EQ(run("qlvo2spe", {d + "result.qlvo", d + "default.spe", d + "ignored.spe"}).status, 0);
  EXPECT_TRUE(same_numbers(read_file(d + "default.spe"), read_file(d + "conv_1.spe")));
  EXPECT_FALSE(file_exists(d + "ignored.spe"));

  ASSERT_EQ(run("qlvo2csv", {d + "result.qlvo", d + "x_conv.csv"}).status, 0);
  EXPECT_TRUE(same_numbers(read_file(d + "x_conv.csv"), read_file(d + "conv.csv")));
  ASSERT_EQ(run("qlvo2csv", {"-u", d + "result.qlvo", d + "x_unconv.csv"}).status, 0);
  EXPECT_TRUE(same_numbers(read_file(d + "x_unconv.csv"), read_file(d + "unconv.csv")));
  for (const std::string kind : {"svg", "html"}) {
    const std::string program = kind == "svg" ? "qlvo2svg" : "qlvo2htm";
    ASSERT_EQ(run(program, {d + "result.qlvo", d + "x_conv." + kind}).status, 0);
    // These files are compared as exact text, unlike the SPE and CSV files above.
    EXPECT_EQ(read_file(d + "x_conv." + kind), read_file(d + "conv." + kind)) << kind;
    ASSERT_EQ(run(program, {"--unconvoluted", d + "result.qlvo", d + "x_unconv." + kind}).status, 0);
    EXPECT_EQ(read_file(d + "x_unconv." + kind), read_file(d + "unconv." + kind)) << kind;
    // Guards the comparisons above: if the unconvoluted switch were ignored on both sides, the
    // pairs would still match, but these two files would then be equal.
    EXPECT_NE(read_file(d + "conv." + kind), read_file(d + "unconv." + kind)) << kind;
  }

  // The input comes back as it was run, with or without a new output name.
  qel_input *original = read_input(input);
  ASSERT_EQ(run("qlvo2qlvi", {d + "result.qlvo", d + "same.qlvi"}).status, 0);
  qel_input *same = read_input(d + "same.qlvi");
  ASSERT_NE(same, nullptr);
  // The comparison returns 0 for equal inputs and otherwise tells which sections differ.
  EXPECT_EQ(qel_compare_input(original, same), 0);
  ASSERT_EQ(run("qlvo2qlvi", {"-o", "renamed.qlvo", d + "result.qlvo", d + "renamed.qlvi"}).status, 0);
  qel_input *renamed = read_input(d + "renamed.qlvi");
  ASSERT_NE(renamed, nullptr);
  EXPECT_STREQ(renamed->general->outputfile, "renamed.qlvo");
  // The output name belongs to the general section, so a changed name must show up there and in no
  // other section.
  EXPECT_EQ(qel_compare_input(original, renamed), QEL_SECTION_GENERAL);
  qel_free_input(original);
  qel_free_input(same);
  qel_free_input(renamed);
}

// Runs the test above once for each example file, with the instance named by test_name_of().
INSTANTIATE_TEST_SUITE_P(Examples, ExampleRun, ::testing::ValuesIn(examples), test_name_of);

// ---------------------------------------------------------------- options

TEST_F(DriverRun, HiddenFileOptionsTakeOneOrTwoArguments) {
  // The driver is started through run() and not simulate(), so the three location options reach it
  // exactly as each form spells them.
  const std::string input = example_input("painted-panel.qlvi");
  const std::string db = test_database(), sa = dir_ + "/solid-angles.h5", er = dir_ + "/escape-ratios.h5";
  const std::vector<std::vector<std::string>> forms = {
      {"--with-hdf5-data=" + db, "--with-solid-angles-data=" + sa, "--with-escape-ratios-data=" + er},
      {"--with-hdf5-data", db, "--with-solid-angles-data", sa, "--with-escape-ratios-data", er},
      // The one-argument form wins over the two-argument form, wherever it stands.
      {"--with-hdf5-data=" + db, "--with-hdf5-data", "/nonexistent/qelvoxdata.h5", "--with-solid-angles-data=" + sa,
       "--with-escape-ratios-data", er},
  };
  for (const std::vector<std::string> &form : forms) {
    std::vector<std::string> arguments = form;
    arguments.insert(arguments.end(), {"--verbose", input});
    Result r = run("qelvox", arguments, dir_);
    ASSERT_EQ(r.status, 0) << form[0] << "\n" << r.err;
    // The printed path tells which argument took effect. In the third form the nonexistent file
    // would appear here, or end the run, if the two-argument form won.
    EXPECT_TRUE(contains(r.out, "HDF5 datafile " + db + " successfully processed\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Querying " + sa + " for solid angle grid\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Querying " + er + " for escape peak ratios\n")) << r.out;
  }
}

// Without variance reduction or escape peaks their caches are not
// touched, not even created.
TEST_F(DriverRun, SwitchedOffStagesLeaveTheirCachesAlone) {
  const std::string input = example_input("painted-panel.qlvi");
  // example_input() has already put real caches in the directory. These names are new, so their
  // absence after the run shows that the driver did not create them.
  const std::string sa = dir_ + "/untouched-solid-angles.h5", er = dir_ + "/untouched-escape-ratios.h5";
  Result r = run("qelvox",
                 {"--with-hdf5-data=" + test_database(), "--with-solid-angles-data=" + sa,
                  "--with-escape-ratios-data=" + er, "--verbose", "--disable-variance-reduction",
                  "--disable-escape-peaks", input},
                 dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // Both switched-off stages still print a line, each in its usual place: the grid before the
  // simulation and the escape peaks after it.
  EXPECT_EQ(stage_lines(r.out), (std::vector<std::string>{
                                    "Operating in brute-force mode: solid angle grid is redundant",
                                    "Simulating interactions", "Interactions simulation finished",
                                    "No escape peaks requested: escape peak calculation is redundant"}));
  EXPECT_FALSE(file_exists(sa));
  EXPECT_FALSE(file_exists(er));
  std::string messages;
  EXPECT_EQ(xmllint_valid(dir_ + "/result.qlvo", messages), 0) << messages;
}

TEST_F(DriverRun, VeryVerbosePrintsTheInput) {
  const std::string input = example_input("gold-film-synchrotron.qlvi");
  Result r = simulate(dir_, input, {"--very-verbose", "--set-threads=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Option number of threads: 2\n"));
  // The first section name follows directly on the parse message, so the printed input has to
  // start right after parsing.
  EXPECT_TRUE(contains(r.out, "Inputfile " + input + " successfully parsed\ngeneral\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "detector crystal\n"));
}

// The SPE data end in a line end only when the channel count is a
// multiple of 8.
TEST_F(DriverRun, SpeFilesEndAsTheChannelCountSays) {
  const std::string path = example_input("gold-film-synchrotron.qlvi");
  qel_input *input = read_input(path);
  ASSERT_NE(input, nullptr);
  // 1021 is 127 times 8 plus 5, so the last line of data is not full. The usual 2048 channels are
  // 256 full lines and would not reach this case.
  input->detector->nchannels = 1021;
  // The changed input replaces the reduced example under the same path, which the run then reads.
  write_input(path, input);
  qel_free_input(input);
  Result r = simulate(dir_, path, {"--disable-escape-peaks", "--spe-file=" + dir_ + "/odd"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_spe_format(read_file(dir_ + "/odd_1.spe"), 1021, 0.01, 0.0);
}

// ---------------------------------------------------------------- failures

namespace {

// A directory that cannot exist: its parent is a regular file.
std::string impossible_dir(const std::string &dir) {
  // Any path below a regular file fails with "Not a directory", even for a test run as root, whom
  // missing write permission would not stop.
  write_file(dir + "/plain-file", "not a directory\n");
  return dir + "/plain-file/sub";
}

}  // namespace

// The paths of the side files are tried before the simulation, so one bad CSV path costs no
// computing time and leaves neither new SPE files nor a changed output file.
TEST_F(DriverRun, UnwritableCsvFileEndsTheRunBeforeAnySpeFile) {
  const std::string input = example_input("painted-panel.qlvi");
  const std::string csv = impossible_dir(dir_) + "/spectra.csv";
  // The output file of an earlier run stays as it was.
  write_file(dir_ + "/result.qlvo", "an earlier result\n");
  Result r = simulate(dir_, input, {"--verbose", "--spe-file=" + dir_ + "/conv", "--csv-file=" + csv});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Could not write to " + csv + ": ")) << r.err;
  EXPECT_FALSE(contains(r.out, "Simulating interactions"));
  EXPECT_FALSE(file_exists(dir_ + "/conv_1.spe"));
  EXPECT_EQ(read_file(dir_ + "/result.qlvo"), "an earlier result\n");
  EXPECT_FALSE(contains(r.out, "Output written"));
}

// An SPE file of a higher order that cannot be written ends the run before
// any file is written; a CSV file that stood before is not emptied.
TEST_F(DriverRun, UnwritableSpeFileOfAHigherOrderEndsTheRunBeforeAnyFile) {
  const std::string input = example_input("painted-panel.qlvi");
  // This example has four orders, so order 2 has neighbours on both sides. The checks on orders 1
  // and 3 show that files before and after the blocked one are held back too.
  fs::create_directories(dir_ + "/conv_2.spe");  // a directory in the way of order 2
  write_file(dir_ + "/old.csv", "a good old file\n");
  Result r = simulate(dir_, input, {"--verbose", "--spe-file=" + dir_ + "/conv", "--csv-file=" + dir_ + "/old.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "Could not write to " + dir_ + "/conv_2.spe: it is a directory\n")) << r.err;
  EXPECT_FALSE(contains(r.out, "Simulating interactions"));
  EXPECT_FALSE(file_exists(dir_ + "/conv_1.spe"));
  EXPECT_FALSE(file_exists(dir_ + "/conv_3.spe"));
  EXPECT_EQ(read_file(dir_ + "/old.csv"), "a good old file\n");
  EXPECT_FALSE(file_exists(dir_ + "/result.qlvo"));
  // No temporary file is left behind.
  for (const std::string &name : list_dir(dir_)) EXPECT_EQ(name.find(".spe."), std::string::npos) << name;
}

TEST_F(DriverRun, UnwritableOutputOrSideFileIsAFailure) {
  const std::string bad = impossible_dir(dir_);
  // The output name is stored in the input file and not given as an option, so the bad path has to
  // go in when the example is written.
  const std::string to_bad_dir = example_input("painted-panel.qlvi", bad + "/result.qlvo");
  // Where the files go does not depend on the physics: the quickest run serves.
  const std::vector<std::string> quick = {"--verbose", "--disable-variance-reduction", "--disable-escape-peaks"};
  Result no_output = simulate(dir_, to_bad_dir, quick);
  EXPECT_EQ(no_output.status, 1);
  EXPECT_FALSE(contains(no_output.out, "Output written to QLVO file"));
  // One line, with its reason, and before the simulation.
  EXPECT_EQ(lines_of(no_output.err), std::vector<std::string>{"Could not write to " + bad +
                                                               "/result.qlvo: its directory " + bad +
                                                               " cannot be used (Not a directory)"});
  EXPECT_FALSE(contains(no_output.out, "Simulating interactions"));

  // This input has a usable output name again, so only the side file under test can make the run
  // fail.
  const std::string input = example_input("painted-panel.qlvi");
  for (const std::string option : {"--svg-file=", "--svg-file-unconvoluted=", "--htm-file=", "--htm-file-unconvoluted="}) {
    // Each pass starts from a fresh copy, so just one bad option is present at a time.
    std::vector<std::string> arguments = quick;
    arguments.push_back(option + bad + "/side-file");
    Result r = simulate(dir_, input, arguments);
    EXPECT_EQ(r.status, 1) << option;
    // Found before the simulation, not after it.
    EXPECT_FALSE(contains(r.out, "Simulating interactions")) << option;
    EXPECT_FALSE(contains(r.out, "Output written to QLVO file")) << option;
    EXPECT_FALSE(contains(r.out, "Output written to SVG file")) << option;
    EXPECT_FALSE(contains(r.out, "Output written to HTML file")) << option;
  }
}

// Side-file names are not limited in length.
TEST_F(DriverRun, LongSpePrefix) {
  const std::string input = example_input("painted-panel.qlvi");
  // Each added directory name has 60 characters and the file names about 206, below the usual
  // limit of 255 for one name. The whole prefix comes to more than 900 characters, so only its
  // total length is unusual.
  std::string deep = dir_;
  while (deep.size() < 700) deep += "/" + std::string(60, 'd');
  fs::create_directories(deep);
  const std::string prefix = deep + "/" + std::string(200, 'p');
  Result r = simulate(dir_, input, {"--disable-escape-peaks", "--spe-file=" + prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(prefix + "_1.spe"));
  // Order 4 is the last one of this example, so the first and last names built from the prefix are
  // both checked.
  EXPECT_TRUE(file_exists(prefix + "_4.spe"));
}

// A cache option naming a file that is no cache of this system: the
// user's data survive the run, whatever the cache code makes of the file
// (an HDF5 file without the cache attributes is moved aside, other files
// are refused).
namespace {

// The function returns void because ASSERT_GE needs that. The file holds one small dataset and
// none of the cache attributes, which makes it valid HDF5 but no cache.
void write_foreign_hdf5(const std::string &path) {
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  const hsize_t size = 3;
  const double values[3] = {1.0, 2.0, 3.0};
  const hid_t space = H5Screate_simple(1, &size, nullptr);
  const hid_t set = H5Dcreate2(file, "my measurements", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT,
                               H5P_DEFAULT);
  H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
  // HDF5 by default keeps a file open while objects in it are open. Dataset and dataspace are
  // therefore closed before the file, so that the driver finds it complete and released.
  H5Dclose(set);
  H5Sclose(space);
  H5Fclose(file);
}

// Files in dir that still hold the user's dataset.
int files_with_my_measurements(const std::string &dir) {
  int found = 0;
  for (const std::string &name : list_dir(dir)) {
    const std::string path = dir + "/" + name;
    // The result is 0 for other kinds of file and negative when the check itself fails. Both are
    // passed over.
    if (H5Fis_hdf5(path.c_str()) <= 0) continue;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) continue;
    if (H5Lexists(file, "my measurements", H5P_DEFAULT) > 0) found++;
    H5Fclose(file);
  }
  return found;
}

Environment coarse_precalculation() {
  // The caller's sanitizer options are kept and the new one is added after a colon:
  // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0". An unset variable gives a
  // null pointer, from which no string may be built.
  const char *asan = std::getenv("ASAN_OPTIONS");
  // The shim comes before the sanitizer runtime in the list of libraries.
  return {{"LD_PRELOAD", QEL_FAST_PRECALCULATION},
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
}

}  // namespace

// Two runs are given files that are not caches: first a text file, then two HDF5 files with
// somebody's data. What counts is that the contents survive somewhere in the directory, under
// whatever name.
TEST_F(DriverRun, CacheOptionsKeepForeignFiles) {
  const std::string input = example_input("painted-panel.qlvi");
  const std::string notes = dir_ + "/notes.txt";
  write_file(notes, "my notes, not a cache\n");
  Result text = simulate(dir_, input, {"--with-escape-ratios-data=" + notes}, coarse_precalculation());
  bool kept = false;
  for (const std::string &name : list_dir(dir_))
    if (read_file(dir_ + "/" + name) == "my notes, not a cache\n") kept = true;
  EXPECT_TRUE(kept) << text.err;
  // The run with the text file may succeed or fail; a failure has to come with a message.
  if (text.status != 0) EXPECT_NE(text.err, "");

  // Stops HDF5 in the test process from printing its error stack when a call fails, as can happen
  // while the directory is searched below. The setting lasts for the rest of the process.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const std::string mine_sa = dir_ + "/mine-sa.h5", mine_er = dir_ + "/mine-er.h5";
  write_foreign_hdf5(mine_sa);
  write_foreign_hdf5(mine_er);
  Result hdf5 = simulate(dir_, input, {"--with-solid-angles-data=" + mine_sa, "--with-escape-ratios-data=" + mine_er},
                         coarse_precalculation());
  EXPECT_EQ(hdf5.status, 0) << hdf5.err;
  // One dataset was written to each of the two files, so both must still be found.
  EXPECT_EQ(files_with_my_measurements(dir_), 2) << hdf5.err;
}

// ---------------------------------------------------------------- detector-response modules

namespace {

std::string module_path(const std::string &name) { return std::string(QEL_TEST_MODULE_DIR) + "/" + name + ".so"; }

// Sets a variable for the length of a scope, so that driver runs started there inherit it and
// later tests do not. Only the pointer to the name is kept, so the name must outlive the object;
// the callers pass string literals.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char *name, const std::string &value) : name_(name) { g_setenv(name, value.c_str(), TRUE); }
  ~EnvironmentVariable() { g_unsetenv(name_); }

 private:
  const char *name_;
};

}  // namespace

// The test module hands the unconvoluted spectra back unchanged and logs what it was given. The
// log shows what the driver passed in, and the spectra show that the built-in response was not
// applied as well.
TEST_F(DriverRun, CustomDetectorResponseReplacesTheBuiltInOne) {
  const std::string input = example_input("painted-panel.qlvi");
  const std::string log = dir_ + "/module.log";
  EnvironmentVariable logged("QEL_TEST_RESPONSE_LOG", log);
  const std::string module = module_path("libqel_identity_response");
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "with escape peaks" : "without escape peaks");
    std::vector<std::string> options = {"--verbose", "--custom-detector-response=" + module,
                                        "--spe-file=" + dir_ + "/conv", "--spe-file-unconvoluted=" + dir_ + "/unconv"};
    if (!escape) options.push_back("--disable-escape-peaks");
    Result r = simulate(dir_, input, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "qel_detector_convolute_all_custom loaded from " + module + "\n"));
    // The log must hold exactly one line after each pass, so the second run has to replace the
    // line of the first. Without escape peaks it reads "n=4 zero=0 escape_ratios=none
    // escape_peaks=0 nchannels=2048".
    EXPECT_EQ(read_file(log), std::string("n=4 zero=0 escape_ratios=") + (escape ? "given" : "none") +
                                  " escape_peaks=" + (escape ? "1" : "0") + " nchannels=2048\n");
    for (int order = 1; order <= 4; order++) {
      const std::string k = std::to_string(order);
      EXPECT_EQ(read_file(dir_ + "/conv_" + k + ".spe"), read_file(dir_ + "/unconv_" + k + ".spe")) << k;
    }
  }
}

// Three ways for a module to fail, each at a later step: the library cannot be opened, it lacks
// the entry function, or the function returns without a spectrum.
TEST_F(DriverRun, BrokenDetectorResponseModulesEndTheRun) {
  const std::string input = example_input("painted-panel.qlvi");
  struct Case {
    std::string module;
    bool empty_slots;
    // Only the fixed part of the error message; the first two go on with a reason that depends on
    // the system.
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir_ + "/missing.so", false, "Could not open " + dir_ + "/missing.so: "},
      {module_path("libqel_no_entry_module"), false,
       "Error retrieving qel_detector_convolute_all_custom in " + module_path("libqel_no_entry_module") + ": "},
      {module_path("libqel_identity_response"), true, "did not fill the convoluted spectrum"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    // The optional lives for one pass, so the variable is set for the third case only. emplace
    // builds the object in place; a temporary copy would unset the variable when destroyed.
    std::optional<EnvironmentVariable> empty;
    if (c.empty_slots) empty.emplace("QEL_TEST_RESPONSE_EMPTY", "1");
    Result r = simulate(dir_, input,
                        {"--verbose", "--disable-escape-peaks", "--custom-detector-response=" + c.module,
                         "--spe-file=" + dir_ + "/conv", "--csv-file=" + dir_ + "/conv.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // These failures come after the simulation, unlike those of unwritable files, yet no result or
    // side file may be left.
    EXPECT_TRUE(contains(r.out, "Interactions simulation finished\n"));
    EXPECT_FALSE(file_exists(dir_ + "/conv_1.spe"));
    EXPECT_FALSE(file_exists(dir_ + "/conv.csv"));
    EXPECT_FALSE(file_exists(dir_ + "/result.qlvo"));
  }
}

// ---------------------------------------------------------------- progress through a pipe

// A parent reading through a pipe receives every line while the child is
// still running, not all of them at its exit.
TEST_F(DriverRun, ProgressLinesArriveWhileTheRunGoesOn) {
  const std::string input = example_input("brass-tube.qlvi");
  std::vector<std::string> argv = {staged_program("qelvox")};
  for (const std::string &a : run_arguments(dir_)) argv.push_back(a);
  argv.insert(argv.end(), {"--verbose", "--set-threads=2", input});
  std::vector<gchar *> c_argv;
  // The pointers lead into the strings of argv, so argv must be complete before this loop and stay
  // unchanged until the child is started. The closing null ends the list.
  for (std::string &a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  GPid pid = 0;
  gint out_fd = -1;
  GError *error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would detach the process, and waitpid below could not
  // ask about it.
  ASSERT_TRUE(g_spawn_async_with_pipes(dir_.c_str(), c_argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                       nullptr, &pid, nullptr, &out_fd, nullptr, &error))
      << (error ? error->message : "");
  FILE *out = fdopen(out_fd, "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::pair<std::string, bool>> received;  // line, child still running
  char *line = nullptr;
  std::size_t size = 0;
  while (getline(&line, &size, out) >= 0) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child is running. It comes after the line was
    // read, so true means that the line arrived before the child ended.
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    received.emplace_back(line, running);
    if (!running) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      // The child has been reaped. The zero keeps the code after the loop from waiting for it
      // again.
      pid = 0;
    }
  }
  free(line);
  fclose(out);
  // The pipe can close while the child still counts as running. The blocking wait then collects it
  // and its exit status.
  if (pid != 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  bool simulating_seen_live = false, percentage_seen = false;
  for (const auto &[text, running] : received) {
    // The line end is part of the comparison, which separates this stage line from the percentage
    // lines that begin with the same words.
    if (text == "Simulating interactions\n") simulating_seen_live = running;
    if (text.rfind("Simulating interactions at", 0) == 0) percentage_seen = true;
  }
  EXPECT_TRUE(simulating_seen_live);
  EXPECT_TRUE(percentage_seen);
}

// The detector-response module that users take as their model: the
// built-in response plus one count of background per channel from 1 keV.
#ifdef QEL_EXAMPLE_DETECTOR_MODULE
TEST_F(DriverRun, ExampleDetectorModuleAddsItsBackgroundToTheBuiltInResponse) {
  const std::string input_path = example_input("painted-panel.qlvi");
  Result r = simulate(dir_, input_path,
                      {"--disable-escape-peaks", "--custom-detector-response=" QEL_EXAMPLE_DETECTOR_MODULE});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(qel_xmlLoadCatalog(), 1);
  qel_output *output = nullptr;
  ASSERT_EQ(qel_read_output_xml((dir_ + "/result.qlvo").c_str(), &output), 1);

  qel_inputFPtr engine = nullptr;
  // The engine input is built from the input stored in the output file, so the expected spectra
  // rest on the same settings as the run.
  qel_input_C2F(output->input, &engine);
  ASSERT_EQ(qel_init_input(&engine), 1);
  // The braces set the options to zero first, so whatever is not switched on below stays off, in
  // keeping with the run without escape peaks.
  qel_main_options options{};
  options.use_M_lines = options.use_cascade_auger = options.use_cascade_radiative = 1;
  options.use_variance_reduction = 1;
  options.omp_num_threads = 1;
  // Refers into the output structure, which therefore has to live until the loops are done.
  const qel_detector &detector = *output->input->detector;
  for (int order = 1; order <= output->ninteractions; order++) {
    SCOPED_TRACE("order " + std::to_string(order));
    double *expected = nullptr;
    // The call allocates the spectrum it hands back through expected, so each order starts from a
    // null pointer and frees its own result at the end.
    qel_detector_convolute(engine, output->channels_unconv[order], &expected, options, nullptr, order);
    ASSERT_NE(expected, nullptr);
    double peak = 0.0;
    for (int c = 0; c < detector.nchannels; c++) peak = std::max(peak, expected[c]);
    ASSERT_GT(peak, 0.0);
    for (int c = 0; c < detector.nchannels; c++) {
      // With a gain of 0.01 and a zero of 0, channel 99 lies at 0.99 keV and gets nothing, while
      // channel 100 lies at 1 keV and gets one count.
      const double background = c * detector.gain + detector.zero >= 1.0 ? 1.0 : 0.0;
      // The tolerance is the same for the whole spectrum, one ten-thousandth of its highest
      // channel. The check that the peak is above 0 keeps it from shrinking to nothing.
      EXPECT_NEAR(output->channels_conv[order][c], expected[c] + background, 1e-4 * peak) << "channel " << c;
    }
    qel_deallocate(expected);
  }
  qel_free_input_F(&engine);
  qel_free_output(output);
}
#endif

// The driver computes what its caches lack, appends it, and the next run
// finds it. The preloaded shim makes both calculations coarse and quick.
TEST_F(DriverRun, MissingCacheEntriesAreComputedAndStored) {
  // A new subdirectory and a direct call of reduced_example() leave out the copied caches, so the
  // first run has nothing to find.
  const std::string dir = dir_ + "/fresh";
  fs::create_directories(dir);
  const std::string input = reduced_example("gold-film-synchrotron.qlvi", dir, "result.qlvo");
  const Environment coarse = coarse_precalculation();
  const std::string sa = dir + "/solid-angles.h5", er = dir + "/escape-ratios.h5";
  Result first = simulate(dir, input, {"--verbose"}, coarse);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(stage_lines(first.out),
            (std::vector<std::string>{"Precalculating solid angle grid", "Simulating interactions",
                                      "Interactions simulation finished", "Precalculating escape peak ratios"}));
  EXPECT_TRUE(contains(first.out, sa + " was successfully updated with new solid angle grid\n")) << first.out;
  EXPECT_TRUE(contains(first.out, er + " was successfully updated with new escape peak ratios\n")) << first.out;

  // The second run goes without the shim. It needs no calculation if the first run stored its
  // results under settings that match this input.
  Result second = simulate(dir, input, {"--verbose"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(stage_lines(second.out),
            (std::vector<std::string>{"Solid angle grid already present in ", "Simulating interactions",
                                      "Interactions simulation finished", "Escape peak ratios already present in "}));
}

// Whatever locale the user runs in, the files use a decimal point.
TEST_F(DriverRun, NumbersUseAPointWhateverTheUsersLocale) {
  const std::string input = example_input("gold-film-synchrotron.qlvi");
  Result r = simulate(dir_, input,
                      {"--disable-escape-peaks", "--spe-file=" + dir_ + "/conv", "--csv-file=" + dir_ + "/conv.csv"},
                      {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
  ASSERT_EQ(r.status, 0) << r.err;
  // A German locale writes 0.01 with a comma, so a number formatted by the user's locale would
  // break this text.
  EXPECT_TRUE(contains(read_file(dir_ + "/conv_1.spe"), "$MCA_CAL:\n2\n0 0.01\n\n"));
  EXPECT_EQ(read_file(dir_ + "/conv.csv").substr(0, 15).rfind("0,0,", 0), 0u);
  // In a CSV file a decimal comma would also shift the columns: channel 1 would begin "1,0,01,"
  // and read as one field more.
  EXPECT_TRUE(contains(read_file(dir_ + "/conv.csv"), "\n1,0.01,"));
  std::string messages;
  EXPECT_EQ(xmllint_valid(dir_ + "/result.qlvo", messages), 0) << messages;
  qel_input *back = read_input(input);
  ASSERT_NE(back, nullptr);
  EXPECT_DOUBLE_EQ(back->detector->gain, 0.01);
  qel_free_input(back);
}

// Without --with-hdf5-data the installed database is used, else the one in
// the working directory.
TEST_F(DriverRun, DatabaseIsLocatedWithoutTheOption) {
  const std::string input = example_input("painted-panel.qlvi");
  // The driver runs with dir_ as its working directory, so this link is what the fallback by bare
  // file name finds.
  fs::create_symlink(test_database(), dir_ + "/qelvoxdata.h5");
  const std::string installed = stage_dir() + "/share/qelvox/qelvoxdata.h5";
  Result r = run("qelvox",
                 {"--verbose", "--disable-variance-reduction", "--disable-escape-peaks",
                  "--with-solid-angles-data=" + dir_ + "/solid-angles.h5", input},
                 dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // Whether the staged installation contains the database depends on the build, so both outcomes
  // are covered. The installed file comes first even though the link is there.
  if (file_exists(installed)) {
    EXPECT_TRUE(contains(r.out, "HDF5 datafile " + installed + " successfully processed\n")) << r.out;
  } else {
    // The fallback is reported: the missing installed file is named on the error stream, and the
    // database then appears by its bare name because it was opened relative to the working
    // directory.
    EXPECT_TRUE(contains(r.err, "HDF5 data file " + installed + " found in registry is not accessible\n")) << r.err;
    EXPECT_TRUE(contains(r.out, "HDF5 datafile qelvoxdata.h5 successfully processed\n")) << r.out;
  }
}
