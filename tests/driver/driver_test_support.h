#pragma once
// Running the staged programs as a user would, and the files they leave.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qel_data_structs.h"
#include "support/test_files.h"

namespace driver_test {

struct Result {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs a staged program (stage/bin/<program>) with the arguments, in
// working_dir when given, with the variables of environment added to the
// test's own, and waits for it.
Result run(const std::string &program, const std::vector<std::string> &arguments,
           const std::string &working_dir = "", const Environment &environment = {});

std::string staged_program(const std::string &program);
std::string stage_dir();
// The small physics database of the test fixture.
std::string test_database();
std::string example_path(const std::string &name);

using qel_test::list_dir;
using qel_test::read_file;
using qel_test::scratch_dir;
using qel_test::write_file;
bool file_exists(const std::string &path);
bool contains(const std::string &text, const std::string &what);

// Reads an input file through the library (catalog installed once).
qel_input *read_input(const std::string &path);
// Writes it; fails the test on error.
void write_input(const std::string &path, qel_input *input);

// A copy of an example in dir with its photon counts divided so that it
// runs in about a second, its output file named output_name (relative to
// dir when not absolute). Returns the copy's path.
std::string reduced_example(const std::string &example, const std::string &dir, const std::string &output_name,
                            int n_photons_interval = 200, int n_photons_line = 2000);

// xmllint --valid --nonet through the staged catalog; 0 when valid.
int xmllint_valid(const std::string &path, std::string &messages);

// The arguments every run in the tests gives: the test database and
// caches of its own in dir.
std::vector<std::string> run_arguments(const std::string &dir);

// The directory of the caches that the cache fixture fills for one
// example, and a copy of them into dir (nothing when the fixture made
// none).
std::string shared_cache_dir(const std::string &example);
void copy_caches(const std::string &dir, const std::string &example);

// qelvox with run_arguments(dir), the extra arguments and the input, run
// in dir.
Result simulate(const std::string &dir, const std::string &input, const std::vector<std::string> &extra,
                const Environment &environment = {});

std::vector<std::string> lines_of(const std::string &text);
// The stage lines of the progress protocol found in out, in order; the
// lines that end in a path are given by their text before the path.
std::vector<std::string> stage_lines(const std::string &out);

// Equal texts but for numbers, which agree to the precision files carry.
testing::AssertionResult same_numbers(const std::string &a, const std::string &b);
// The SPE format: header, calibration, channel range, 8 values a line.
void expect_spe_format(const std::string &text, int nchannels, double gain, double zero);

}  // namespace driver_test
