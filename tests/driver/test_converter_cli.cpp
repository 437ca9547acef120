// The command lines of the five output-file converters.

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_test_support.h"
#include "qel_aux.h"

using namespace driver_test;

namespace {

// Runs each of the five converters with the same sets of arguments and compares the results with a
// table holding one row per program. The rows carry the texts that differ between programs; the
// tests loop over them and name the program in any failure. Only error paths and --version are
// exercised, so no valid output file is needed. Parsing errors are expected on standard output,
// and a wrong argument count on standard error with standard output empty.
struct Converter {
  std::string program;
  std::string parameter_text;
  std::string summary;
  std::string count_message;
};

// The table is built on the first call and shared by later ones. The qlvo2qlvi row has a count
// message of its own because that program takes exactly two arguments.
const std::vector<Converter> &converters() {
  static const std::vector<Converter> all = {
      {"qlvo2spe", "QLVO_file SPE_file", "qlvo2spe: a utility for the extraction of SPE files from an QLVO file",
       "At least two arguments are required\n"},
      {"qlvo2qlvi", "QLVO_file QLVI_file",
       "qlvo2qlvi: a utility for the extraction of the QLVI inputfile from an QLVO file",
       "Two arguments are required\n"},
      {"qlvo2svg", "QLVO_file SVG_file", "qlvo2svg: a utility for the extraction of the SVG data from an QLVO file",
       "At least two arguments are required\n"},
      {"qlvo2csv", "QLVO_file CSV_file",
       "qlvo2csv: a utility for the conversion of the spectral data contained within an QLVO file to a CSV file",
       "At least two arguments are required\n"},
      {"qlvo2htm", "QLVO_file HTML_file", "qlvo2htm: a utility for the extraction of the html file from an QLVO file",
       "At least two arguments are required\n"},
  };
  return all;
}

}  // namespace

TEST(ConverterCommandLine, VersionParsingAndArgumentCount) {
  std::unique_ptr<char, decltype(&g_free)> version(qel_version_string(), g_free);
  for (const Converter &c : converters()) {
    SCOPED_TRACE(c.program);
    Result v = run(c.program, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, version.get());

    // Two file names are given as well, so the argument count cannot be the cause of the failure.
    Result bad = run(c.program, {"--no-such-option", "a.qlvo", "b"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out.rfind("option parsing failed: ", 0), 0u) << bad.out;

    // Tries no argument and one argument, the two counts that are too few for every converter.
    for (const std::vector<std::string> &arguments : {std::vector<std::string>{}, {"only.qlvo"}}) {
      Result few = run(c.program, arguments);
      EXPECT_EQ(few.status, 1);
      EXPECT_EQ(few.err.rfind(c.count_message, 0), 0u) << few.err;
      EXPECT_TRUE(contains(few.err, c.parameter_text)) << few.err;
      EXPECT_TRUE(contains(few.err, c.summary)) << few.err;
      EXPECT_TRUE(contains(few.err, "display version information")) << few.err;
      EXPECT_EQ(few.out, "");
    }
  }
}

TEST(ConverterCommandLine, ThreeArgumentsOnlyForTheLenientOnes) {
  const std::string dir = scratch_dir();
  for (const Converter &c : converters()) {
    SCOPED_TRACE(c.program);
    // The input does not exist, so a converter that accepts the third argument still fails, but
    // later and with another message.
    Result r = run(c.program, {dir + "/missing.qlvo", dir + "/target", dir + "/third"});
    EXPECT_EQ(r.status, 1);
    if (c.program == "qlvo2qlvi")
      EXPECT_EQ(r.err.rfind("Two arguments are required\n", 0), 0u) << r.err;
    else
      EXPECT_FALSE(contains(r.err, c.count_message)) << r.err;  // the conversion itself failed
    // Neither a refused nor a failed conversion may leave a file behind.
    EXPECT_FALSE(file_exists(dir + "/target"));
    EXPECT_FALSE(file_exists(dir + "/third"));
  }
}

TEST(ConverterCommandLine, OptionArgumentsAreChecked) {
  // The option stands last, so there is no following argument that could be taken as its value.
  Result no_number = run("qlvo2spe", {"a.qlvo", "b.spe", "-i"});
  EXPECT_EQ(no_number.status, 1);
  EXPECT_EQ(no_number.out.rfind("option parsing failed: ", 0), 0u);
  Result not_a_number = run("qlvo2spe", {"--interaction-number=two", "a.qlvo", "b.spe"});
  EXPECT_EQ(not_a_number.status, 1);
  EXPECT_EQ(not_a_number.out.rfind("option parsing failed: ", 0), 0u);
  Result no_name = run("qlvo2qlvi", {"a.qlvo", "b.qlvi", "-o"});
  EXPECT_EQ(no_name.status, 1);
  EXPECT_EQ(no_name.out.rfind("option parsing failed: ", 0), 0u);
}
