// The command line of qelvox, checked without a simulation: every run here
// ends before the physics tables are needed.

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "qel_aux.h"
#include "qel_main.h"

using namespace driver_test;

namespace {

// Starts the staged qelvox program with arguments that end the run early, and compares its exit
// status, standard output and standard error with expected text. Most tests hand a table of
// argument lists to run() and loop over it. The option tests go through option_lines(), which
// names a missing input file, so the option values have been printed by the time the run fails.
// Expected version text and thread counts come from the library within the test process, not from
// constants. The input-file tests write unusable files to a scratch directory and check that
// neither a later stage nor an output file is reached.
std::string version_text() {
  std::unique_ptr<char, decltype(&g_free)> text(qel_version_string(), g_free);
  return text.get();
}

// With --very-verbose the option lines come before anything is read; a
// missing input file then ends the run.
Result option_lines(const std::vector<std::string> &switches) {
  // Both paths are meant not to exist, so a run cannot get as far as the physics even when all its
  // switches are accepted.
  std::vector<std::string> arguments{"--very-verbose", "--with-hdf5-data=/nonexistent/qelvoxdata.h5"};
  // The switches go in as one block ahead of the input file, so a switch and its separate value,
  // as in "--set-threads" "1", stay next to each other.
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  arguments.push_back("/nonexistent/input.qlvi");
  return run("qelvox", arguments);
}

// Builds the block of option lines in the order in which the driver is expected to print them. All
// ten parameters are int, so the compiler does not notice two swapped arguments; keep the
// parameters in the order of the lines.
std::string option_summary(int m_lines, int auger, int radiative, int var_red, int pile_up, int poisson, int escape,
                           int opencl, int threads, int compton) {
  return "Option M-lines: " + std::to_string(m_lines) + "\nOption non-radiative cascade: " + std::to_string(auger) +
         "\nOption radiative cascade: " + std::to_string(radiative) +
         "\nOption variance reduction: " + std::to_string(var_red) + "\nOption pile-up: " + std::to_string(pile_up) +
         "\nOption Poisson noise: " + std::to_string(poisson) + "\nOption escape peaks: " + std::to_string(escape) +
         "\nOption OpenCL: " + std::to_string(opencl) + "\nOption number of threads: " + std::to_string(threads) +
         "\nOption advanced Compton: " + std::to_string(compton) + "\n";
}

}  // namespace

TEST(QelvoxOptions, VeryVerbosePrintsTheDefaultsInOrder) {
  // The expected default is what the library reports in this process, so the test holds on
  // machines with different core counts.
  const int max = qel_omp_get_max_threads();
  Result r = option_lines({});
  // The status is 1 because of the missing input file, not because of the options.
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this text; otherwise it is npos. The catalog line directly after the block also
  // proves that no further option line follows.
  EXPECT_EQ(r.out.rfind(option_summary(1, 1, 1, 1, 0, 0, 1, 0, max, 0) + "XML catalog loaded\n", 0), 0u) << r.out;
}

// One row of the switch table: what is given to the driver and the one line that must appear in
// its output.
struct SwitchCase {
  std::vector<std::string> arguments;
  // The closing newline is part of the match: "threads: 1\n" is not found in "threads: 16\n",
  // while without it the shorter text would be.
  std::string expected_line;
};

// Each enable/disable pair writes one field; the last one given wins.
TEST(QelvoxOptions, EverySwitchPairSetsItsField) {
  const std::string max = std::to_string(qel_omp_get_max_threads());
  // A switch that merely restates a default proves nothing alone, so it follows its opposite:
  // "--disable-M-lines" and then "--enable-M-lines" must print 1, which shows that the second
  // switch took effect. For the thread count, 0, -3 and 100000 must all fall back to the maximum,
  // while 1 is kept in both spellings.
  const std::vector<SwitchCase> cases = {
      {{"--disable-M-lines"}, "Option M-lines: 0\n"},
      {{"--disable-M-lines", "--enable-M-lines"}, "Option M-lines: 1\n"},
      {{"--disable-auger-cascade"}, "Option non-radiative cascade: 0\n"},
      {{"--disable-auger-cascade", "--enable-auger-cascade"}, "Option non-radiative cascade: 1\n"},
      {{"--disable-radiative-cascade"}, "Option radiative cascade: 0\n"},
      {{"--disable-radiative-cascade", "--enable-radiative-cascade"}, "Option radiative cascade: 1\n"},
      {{"--disable-variance-reduction"}, "Option variance reduction: 0\n"},
      {{"--disable-variance-reduction", "--enable-variance-reduction"}, "Option variance reduction: 1\n"},
      {{"--enable-pile-up"}, "Option pile-up: 1\n"},
      {{"--enable-pile-up", "--disable-pile-up"}, "Option pile-up: 0\n"},
      {{"--disable-escape-peaks"}, "Option escape peaks: 0\n"},
      {{"--disable-escape-peaks", "--enable-escape-peaks"}, "Option escape peaks: 1\n"},
      {{"--enable-poisson"}, "Option Poisson noise: 1\n"},
      {{"--enable-poisson", "--disable-poisson"}, "Option Poisson noise: 0\n"},
      {{"--enable-opencl"}, "Option OpenCL: 1\n"},
      {{"--enable-opencl", "--disable-opencl"}, "Option OpenCL: 0\n"},
      {{"--enable-advanced-compton"}, "Option advanced Compton: 1\n"},
      {{"--enable-advanced-compton", "--disable-advanced-compton"}, "Option advanced Compton: 0\n"},
      {{"--set-threads=1"}, "Option number of threads: 1\n"},
      {{"--set-threads", "1"}, "Option number of threads: 1\n"},
      {{"--set-threads=0"}, "Option number of threads: " + max + "\n"},
      {{"--set-threads=-3"}, "Option number of threads: " + max + "\n"},
      {{"--set-threads=100000"}, "Option number of threads: " + max + "\n"},
  };
  for (const SwitchCase &c : cases) {
    Result r = option_lines(c.arguments);
    EXPECT_EQ(r.status, 1);
    // Two rows can share their first argument, so the output is added to the failure message to
    // tell them apart.
    EXPECT_TRUE(contains(r.out, c.expected_line)) << c.arguments[0] << "\n" << r.out;
  }
}

// The three levels differ in what reaches standard output: -V prints the option lines, -v starts
// with the catalog line, and without either switch nothing is printed, even though the run fails.
TEST(QelvoxOptions, ShortVerboseSwitches) {
  Result very = run("qelvox", {"-V", "--with-hdf5-data=/nonexistent.h5", "/nonexistent/input.qlvi"});
  EXPECT_TRUE(contains(very.out, "Option M-lines: 1\n")) << very.out;
  Result verbose = run("qelvox", {"-v", "--with-hdf5-data=/nonexistent.h5", "/nonexistent/input.qlvi"});
  EXPECT_FALSE(contains(verbose.out, "Option M-lines"));
  EXPECT_EQ(verbose.out.rfind("XML catalog loaded\n", 0), 0u) << verbose.out;
  Result quiet = run("qelvox", {"--with-hdf5-data=/nonexistent.h5", "/nonexistent/input.qlvi"});
  EXPECT_EQ(quiet.out, "");
}

// One row of the exit table. An empty err_contains means that standard error is not checked; an
// empty out_prefix together with status 1 means that standard output must be empty.
struct ExitCase {
  std::vector<std::string> arguments;
  int status;
  std::string out_prefix;      // expected start of standard output
  std::string err_contains;    // expected in standard error
};

TEST(QelvoxOptions, ExitStatusAndMessages) {
  const std::string version = version_text();
  // The rows also fix which rule wins: "--version" succeeds with two input files, which alone give
  // the usage text, but an unknown option beside it still fails. Parsing errors are expected on
  // standard output, the usage text on standard error.
  const std::vector<ExitCase> cases = {
      {{"--version"}, 0, version, ""},
      {{"--version", "--disable-M-lines", "--set-threads=2"}, 0, version, ""},
      {{"--version", "one.qlvi", "two.qlvi"}, 0, version, ""},
      {{"--version", "--no-such-option"}, 1, "option parsing failed: ", ""},
      {{"--no-such-option", "input.qlvi"}, 1, "option parsing failed: ", ""},
      {{"--set-threads=many", "input.qlvi"}, 1, "option parsing failed: ", ""},
      {{"input.qlvi", "--spe-file"}, 1, "option parsing failed: ", ""},
      {{}, 1, "", "Usage:"},
      {{"one.qlvi", "two.qlvi"}, 1, "", "Usage:"},
      {{"--verbose"}, 1, "", "qelvox: a program for the Monte-Carlo simulation of X-ray fluorescence spectra"},
  };
  for (const ExitCase &c : cases) {
    Result r = run("qelvox", c.arguments);
    // The row without arguments has no first element to use as a label.
    const std::string label = c.arguments.empty() ? "(no arguments)" : c.arguments[0];
    EXPECT_EQ(r.status, c.status) << label;
    // substr accepts output shorter than the prefix and then returns all of it, so the comparison
    // fails instead of throwing. An empty prefix matches whatever was printed.
    EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix) << label << "\n" << r.out;
    // For the version rows a matching start is not enough: nothing may follow the version text.
    if (c.out_prefix == version) EXPECT_EQ(r.out, version) << label;
    if (!c.err_contains.empty()) EXPECT_TRUE(contains(r.err, c.err_contains)) << label << "\n" << r.err;
    if (c.status == 1 && c.out_prefix.empty()) EXPECT_EQ(r.out, "") << label;
  }
}

// The help text lists every option but the three hidden file options.
TEST(QelvoxOptions, HelpTextListsTheVisibleOptions) {
  // Without arguments the driver prints its help on standard error and ends with status 1.
  Result r = run("qelvox", {});
  ASSERT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "inputfile")) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  // The order of the rows matters, because the search below only moves forward through the help
  // text.
  const std::vector<std::pair<std::string, std::string>> visible = {
      {"--enable-M-lines", "Enable M lines (default)"},
      {"--disable-M-lines", "Disable M lines"},
      {"--enable-auger-cascade", "Enable Auger (non radiative) cascade effects (default)"},
      {"--disable-auger-cascade", "Disable Auger cascade effects"},
      {"--enable-radiative-cascade", "Enable radiative cascade effects (default)"},
      {"--disable-radiative-cascade", "Disable radiative cascade effects"},
      {"--enable-variance-reduction", "Enable variance reduction (default)"},
      {"--disable-variance-reduction", "Disable variance reduction"},
      {"--spe-file-unconvoluted", "Write detector unconvoluted spectra to file"},
      {"--spe-file", "Write detector convoluted spectra to file"},
      {"--csv-file-unconvoluted", "Write detector unconvoluted spectra to CSV file"},
      {"--csv-file", "Write detector convoluted spectra to CSV file"},
      {"--svg-file-unconvoluted", "Write detector unconvoluted spectra to SVG file"},
      {"--svg-file", "Write detector convoluted spectra to SVG file"},
      {"--htm-file-unconvoluted", "Write detector unconvoluted spectra to HTML file"},
      {"--htm-file", "Write detector convoluted spectra to HTML file"},
      {"--enable-pile-up", "Enable pile-up"},
      {"--disable-pile-up", "Disable pile-up (default)"},
      {"--enable-escape-peaks", "Enable escape peaks (default)"},
      {"--disable-escape-peaks", "Disable escape peaks"},
      {"--enable-poisson", "Generate Poisson noise in the spectra"},
      {"--disable-poisson", "Disable the generating of spectral Poisson noise (default)"},
      {"--enable-opencl", "Enable OpenCL"},
      {"--disable-opencl", "Disable OpenCL (default)"},
      {"--enable-advanced-compton", "Enable advanced yet slower Compton simulation"},
      {"--disable-advanced-compton", "Disable advanced yet slower Compton simulation (default)"},
      {"--custom-detector-response", "Use the supplied library for the detector response routine"},
      {"--set-threads", "Set the number of threads (default=max)"},
      {"-v, --verbose", "Verbose mode"},
      {"-V, --very-verbose", "Even more verbose mode"},
      {"--version", "Display version information"},
  };
  std::size_t previous = 0;
  for (const auto &[name, help] : visible) {
    // The added space keeps "--spe-file" from matching inside "--spe-file-unconvoluted". Starting
    // at the previous match makes the test fail when an option is listed earlier than its row
    // demands.
    const std::size_t at = r.err.find(name + " ", previous);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t line_end = r.err.find('\n', at);
    // The description must stand on the same line as its option, so a text that belongs to another
    // option does not count.
    EXPECT_TRUE(contains(r.err.substr(at, line_end - at), help)) << name;
    previous = at;
  }
  EXPECT_FALSE(contains(r.err, "with-hdf5-data"));
  EXPECT_FALSE(contains(r.err, "with-solid-angles-data"));
  EXPECT_FALSE(contains(r.err, "with-escape-ratios-data"));
}

// Input files that cannot serve end the run at once, before any table is
// loaded and without an output file.
TEST(QelvoxInput, UnusableInputFilesEndTheRun) {
  const std::string dir = scratch_dir();
  write_file(dir + "/not-xml.qlvi", "this is no input file\n");
  write_file(dir + "/wrong-root.qlvi",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">\n"
             "<qelvox><general version=\"1.0\"/></qelvox>\n");
  // Valid against the document type, but a layer without density.
  std::string valid = read_file(example_path("gold-film-synchrotron.qlvi"));
  const std::string density = "<density>19.3</density>";
  // Stops the test if the example no longer has this density; find would then return npos and the
  // replace below would throw.
  ASSERT_TRUE(contains(valid, density));
  valid.replace(valid.find(density), density.size(), "<density>0</density>");
  const std::string output = dir + "/never.qlvo";
  // The output is named by an absolute path, so the check at the end looks exactly where a run
  // would have written it.
  valid.replace(valid.find("gold-film-synchrotron.qlvo"), std::string("gold-film-synchrotron.qlvo").size(), output);
  write_file(dir + "/zero-density.qlvi", valid);
  // Every table ends at 200 keV.
  std::string hard = read_file(example_path("gold-film-synchrotron.qlvi"));
  const std::size_t energy = hard.find("<energy>");
  ASSERT_NE(energy, std::string::npos);
  // The replaced part runs from "<energy>" up to, but not including, "</energy>", so the closing
  // tag stays and the first energy becomes <energy>250</energy>, above the 200 keV limit.
  hard.replace(energy, hard.find("</energy>", energy) - energy, "<energy>250");
  hard.replace(hard.find("gold-film-synchrotron.qlvo"), std::string("gold-film-synchrotron.qlvo").size(), output);
  write_file(dir + "/above-the-tables.qlvi", hard);

  // For the first three files the message has to name the file; for the last two, which are
  // well-formed input, it has to give the reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir + "/missing.qlvi", "missing.qlvi"},
      {dir + "/not-xml.qlvi", "not-xml.qlvi"},
      {dir + "/wrong-root.qlvi", "wrong-root.qlvi"},
      {dir + "/zero-density.qlvi", "Error validating input data"},
      {dir + "/above-the-tables.qlvi", "Invalid discrete energy detected"},
  };
  for (const auto &[path, message] : cases) {
    // With --verbose the later stages would announce themselves on standard output, which gives
    // the two checks for absent lines below their meaning.
    Result r = run("qelvox", {"--verbose", "--with-hdf5-data=/nonexistent/qelvoxdata.h5", path});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_TRUE(contains(r.err, message)) << path << "\n" << r.err;
    EXPECT_FALSE(contains(r.out, "successfully parsed")) << path;
    EXPECT_FALSE(contains(r.out, "Reading HDF5 datafile")) << path;
  }
  // One check serves both altered examples, since they name the same output file.
  EXPECT_FALSE(file_exists(output));
}
