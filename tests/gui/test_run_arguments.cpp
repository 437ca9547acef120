// The driver's command line built from the controls page's state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/export_names.h"
#include "model/run_arguments.h"

using qelvox_gui::build_run_arguments;
using qelvox_gui::RunPageState;

namespace {

// Fills in just the program, cache and input paths. The switches and the remaining fields keep the
// initial values of RunPageState, so a test that compares against leading_defaults also pins those
// initial values.
RunPageState defaults() {
  RunPageState state;
  state.executable = "/opt/q/bin/qelvox";
  state.solid_angles_cache = "/home/u/.local/share/QEL-VOX/qelvox-solid-angles.h5";
  state.escape_ratios_cache = "/home/u/.local/share/QEL-VOX/qelvox-escape-ratios.h5";
  state.input_file = "/data/run.qlvi";
  return state;
}

// Both the order and the spelling matter, because the tests compare whole vectors. The program
// path comes first, as argv[0], and --verbose stays in place even when the switches are flipped.
const std::vector<std::string> leading_defaults{
    "/opt/q/bin/qelvox",       "--enable-M-lines",           "--enable-radiative-cascade",
    "--enable-auger-cascade",  "--enable-variance-reduction", "--disable-pile-up",
    "--disable-poisson",       "--enable-escape-peaks",      "--disable-advanced-compton",
    "--verbose",               "--disable-opencl"};

const std::vector<std::string> cache_arguments{
    "--with-solid-angles-data=/home/u/.local/share/QEL-VOX/qelvox-solid-angles.h5",
    "--with-escape-ratios-data=/home/u/.local/share/QEL-VOX/qelvox-escape-ratios.h5"};

// Takes the first list by value and extends that copy, so the shared constants above stay
// unchanged and calls can be nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Sets nine switches opposite to leading_defaults in one state. Comparing the full vector then
// shows that each flag changes its prefix in place and that none moves, disappears or appears
// twice.
TEST(RunArguments, EverySwitchFlipsItsOwnArgumentOnly) {
  RunPageState state = defaults();
  state.m_lines = false;
  state.radiative_cascade = false;
  // This field drives the argument spelled auger-cascade; the two names differ.
  state.nonradiative_cascade = false;
  state.variance_reduction = false;
  state.pile_up = true;
  state.poisson = true;
  state.escape_peaks = false;
  state.advanced_compton = true;
  state.opencl = true;
  std::vector<std::string> expected{"/opt/q/bin/qelvox",          "--disable-M-lines",
                                    "--disable-radiative-cascade", "--disable-auger-cascade",
                                    "--disable-variance-reduction", "--enable-pile-up",
                                    "--enable-poisson",            "--disable-escape-peaks",
                                    "--enable-advanced-compton",   "--verbose",
                                    "--enable-opencl"};
  expected = concat(concat(expected, cache_arguments), {"/data/run.qlvi"});
  EXPECT_EQ(build_run_arguments(state), expected);
}

// The change member is a plain function pointer, so the lambdas in the table must not capture
// anything.
struct OptionalCase {
  const char *name;
  void (*change)(RunPageState &);
  std::vector<std::string> middle;  // between the OpenCL switch and the input file
};

TEST(RunArguments, OptionalArgumentsAppearInTheirOrder) {
  // Each row edits a fresh default state. An untouched threads value yields no --set-threads,
  // while 3.0 yields 3 and 7.9 is cut to 7, not rounded to 8.
  const OptionalCase cases[] = {
      {"defaults, no slider", [](RunPageState &) {}, cache_arguments},
      {"module box on, empty entry",
       [](RunPageState &s) { s.custom_response_active = true; }, cache_arguments},
      {"module box off, path in entry",
       [](RunPageState &s) { s.custom_response_path = "/m/resp.so"; }, cache_arguments},
      {"module box on with a path kept as typed",
       [](RunPageState &s) {
         // The argument needs both the active flag and a non-empty path. The leading blank
         // survives here, unlike in the export names, which are trimmed.
         s.custom_response_active = true;
         s.custom_response_path = " /m/my resp.so";
       },
       concat({"--custom-detector-response= /m/my resp.so"}, cache_arguments)},
      {"export entries of blanks",
       [](RunPageState &s) {
         // Names made up of blanks, tabs or newlines count as empty once trimmed, so no export
         // argument is produced.
         s.spe_prefix = "   ";
         s.svg_file = "\t";
         s.csv_file = " \n ";
         s.html_file = "";
       },
       cache_arguments},
      {"padded export names, SPE CSV SVG HTML order",
       [](RunPageState &s) {
         // Trimming strips the outer whitespace, so "  out/spec " becomes out/spec. The expected
         // order puts CSV before SVG, and the HTML field maps to --htm-file.
         s.spe_prefix = "  out/spec ";
         s.svg_file = " plot.svg";
         s.csv_file = "table.csv  ";
         s.html_file = "\treport.html\t";
       },
       concat({"--spe-file=out/spec", "--csv-file=table.csv", "--svg-file=plot.svg", "--htm-file=report.html"},
              cache_arguments)},
      {"slider at 3", [](RunPageState &s) { s.threads = 3.0; }, concat(cache_arguments, {"--set-threads=3"})},
      {"slider value truncated", [](RunPageState &s) { s.threads = 7.9; },
       concat(cache_arguments, {"--set-threads=7"})},
  };
  for (const OptionalCase &c : cases) {
    RunPageState state = defaults();
    c.change(state);
    std::vector<std::string> expected = concat(concat(leading_defaults, c.middle), {"/data/run.qlvi"});
    EXPECT_EQ(build_run_arguments(state), expected) << c.name;
  }
}

TEST(ExportNames, SuffixAppendedUnlessPresentInAnyCase) {
  const struct {
    const char *name, *suffix, *expected;
  } cases[] = {
      {"/r/report", ".html", "/r/report.html"},   {"/r/report.html", ".html", "/r/report.html"},
      {"/r/plot.SVG", ".svg", "/r/plot.SVG"},     {"/r/plot.svg.bak", ".svg", "/r/plot.svg.bak.svg"},
      {"/r/table.Csv", ".csv", "/r/table.Csv"},   {"/r/report.htm", ".html", "/r/report.htm.html"},
      {"sv", ".svg", "sv.svg"},
  };
  for (const auto &c : cases) EXPECT_EQ(qelvox_gui::with_suffix(c.name, c.suffix), c.expected) << c.name;
}
