#pragma once
// Records, files and tools shared by the file-format tests.

#include <glib.h>

#include <string>
#include <vector>

#include "qel_data_structs.h"
#include "support/test_files.h"

namespace files_test {

// Every set-up a test of the file formats needs: the catalog in place.
void require_catalog();

// An input using every element of the format: two sample layers, lines of
// all three distribution types, continuous points, both absorber paths,
// a collimator and a non-default channel count.
qel_input *full_input(const std::string &outputfile);
// The smallest valid input: one layer, one monochromatic line, no
// absorbers.
qel_input *plain_input(const std::string &outputfile);

// An output of the given input with synthetic spectra (peaks on a
// background) for orders 0..n, order 0 present only with zero_order; a
// brute-force history of two elements, and a variance-reduction history
// only with var_red.
qel_output *sample_output(qel_input *input, bool zero_order, bool var_red);

// An archive over nsteps1 x nsteps2 steps of sample outputs.
qel_archive *sample_archive(int nsteps1, int nsteps2);

using qel_test::list_dir;
using qel_test::read_file;
using qel_test::scratch_dir;
using qel_test::write_file;

// Replaces the first occurrence of from by to; fails the test when from
// does not occur.
std::string replace_once(const std::string &text, const std::string &from, const std::string &to);
int count_of(const std::string &text, const std::string &what);

// Runs xmllint --valid --nonet through our installed catalog; returns its
// exit status and keeps its messages in messages.
int xmllint_valid(const std::string &path, std::string &messages);

// Runs f with standard error captured.
template <typename F>
std::string capture_stderr(F &&f);

std::string stage_share_dir();

// Expects read to hold what written held, to the six digits of the files
// (defined with the output-file tests).
void expect_same_output(const qel_output *written, const qel_output *read);

// Switches the whole process to a locale with a decimal comma for its
// lifetime; ok() is false when no such locale is installed.
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

}  // namespace files_test

#include <gtest/gtest.h>

namespace files_test {
template <typename F>
std::string capture_stderr(F &&f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}
}  // namespace files_test
