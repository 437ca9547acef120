// Input files: round trips, the reader's rules, the comment block and the
// catalog.

#include <glib.h>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <string>

#include "files/files_test_support.h"
#include "files/text_safety.h"
#include "qel_xml.h"

using namespace files_test;

namespace {

// Checks that qel input records survive being written as XML and read back, and that the reader
// enforces rules the document type definition cannot express. Most tests load the catalog, build a
// record or edit the text of minimal.qlvi, send it through the writer or reader, then compare
// records, file text and captured standard error. Since a loaded catalog stays loaded for the
// process, the test of the missing catalog has to run before any other. The last test needs
// neither catalog nor files and checks only how text is made fit for an XML comment.
const std::string fixture_dir = std::string(QEL_TEST_SOURCE_DIR) + "/files/fixtures";

// Lets a unique_ptr release a record through qel_free_input, so a failing ASSERT that leaves the
// test early does not leak it.
struct InputFree {
  void operator()(qel_input *input) const {
    if (input != nullptr) qel_free_input(input);
  }
};
using InputPtr = std::unique_ptr<qel_input, InputFree>;

// Uses EXPECT and not ASSERT because a fatal assertion can only return from a void function.
// Callers must therefore check the returned pointer with ASSERT_NE before using it.
InputPtr read_back(const std::string &path) {
  qel_input *input = nullptr;
  EXPECT_EQ(qel_read_input_xml(path.c_str(), &input), 1);
  return InputPtr(input);
}

}  // namespace

// Runs before any catalog is loaded when the tests run one per process.
TEST(Catalog, ReadersRefuseWithoutCatalog) {
  qel_input *input = nullptr;
  std::string path = fixture_dir + "/minimal.qlvi";
  int result = 1;
  std::string messages = capture_stderr([&] { result = qel_read_input_xml(path.c_str(), &input); });
  // Success here means another test in the same process has already loaded the catalog, so the
  // refusal cannot be observed. The record then exists and is freed before the skip, which returns
  // from the test.
  if (result == 1) {
    qel_free_input(input);
    GTEST_SKIP() << "the catalog was loaded by an earlier test of this process";
  }
  EXPECT_EQ(input, nullptr);
  EXPECT_NE(messages.find("qel_xmlLoadCatalog"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Error validating " + path), std::string::npos) << messages;
}

TEST(Catalog, LaterCallsKeepTheFirstOutcome) {
  EXPECT_EQ(qel_xmlLoadCatalog(), 1);
  // The second call must report the same success as the first and not treat the loaded catalog as
  // an error.
  EXPECT_EQ(qel_xmlLoadCatalog(), 1);
}

TEST(InputFile, RoundTripKeepsEveryField) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/full.qlvi";
  InputPtr input(full_input(dir + "/full.qlvo"));
  ASSERT_EQ(qel_write_input_xml(path.c_str(), input.get()), 1);
  InputPtr again = read_back(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(qel_compare_input(input.get(), again.get()), 0);
  // The comment text is compared on its own, so the test does not rely on qel_compare_input
  // looking at it.
  EXPECT_STREQ(again->general->comments, input->general->comments);

  std::string text = read_file(path);
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // test. The XML declaration and the DOCTYPE must come first, with nothing before them.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">\n",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_EQ(count_of(text, "<!--"), 2);
  EXPECT_NE(text.find("<!--DO NOT MODIFY THIS FILE UNLESS YOU KNOW WHAT YOU ARE DOING!-->"), std::string::npos);
  EXPECT_NE(text.find("<Creator>"), std::string::npos);
  EXPECT_NE(text.find("<general version=\"1.0\">"), std::string::npos);
  EXPECT_NE(text.find("<scale_parameter distribution_type=\"gaussian\">0.005</scale_parameter>"), std::string::npos);
  EXPECT_NE(text.find("<scale_parameter distribution_type=\"lorentzian\">0.02</scale_parameter>"), std::string::npos);
  // The count shows that no discrete line apart from the gaussian and lorentzian ones checked
  // above carries the element.
  EXPECT_EQ(count_of(text, "<scale_parameter"), 2);
  EXPECT_NE(text.find("<excitation_path>"), std::string::npos);
  EXPECT_NE(text.find("<detector_path>"), std::string::npos);
  EXPECT_NE(text.find("<detector_type>Si_SDD</detector_type>"), std::string::npos);
  // Four spaces at two per level place this element two levels below the root, so the search pins
  // the indentation as well as the value.
  EXPECT_NE(text.find("    <n_photons_line>123456</n_photons_line>\n"), std::string::npos) << "indent of two";
  EXPECT_NE(text.find("<horizontal_intensity>1e+12</horizontal_intensity>"), std::string::npos);

  std::string messages;
  EXPECT_EQ(xmllint_valid(path, messages), 0) << messages;
}

TEST(InputFile, OptionalElementsAreLeftOutAndReadBack) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/plain.qlvi";
  InputPtr input(plain_input("plain.qlvo"));
  ASSERT_EQ(qel_write_input_xml(path.c_str(), input.get()), 1);
  std::string text = read_file(path);
  // Searching for the bare name without brackets covers opening tags, closing tags and empty
  // elements at once.
  EXPECT_EQ(text.find("scale_parameter"), std::string::npos);
  EXPECT_EQ(text.find("excitation_path"), std::string::npos);
  EXPECT_EQ(text.find("detector_path"), std::string::npos);
  InputPtr again = read_back(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(qel_compare_input(input.get(), again.get()), 0);
  // With no scale_parameter in the file the reader has to supply both values itself: monochromatic
  // as the type and 0 as the scale.
  EXPECT_EQ(again->excitation->discrete[0].distribution_type, QEL_DISCRETE_MONOCHROMATIC);
  EXPECT_EQ(again->excitation->discrete[0].scale_parameter, 0.0);
  EXPECT_EQ(again->absorbers->n_exc_layers, 0);
  EXPECT_EQ(again->absorbers->n_det_layers, 0);
  std::string messages;
  EXPECT_EQ(xmllint_valid(path, messages), 0) << messages;
}

TEST(InputFile, KeepsSixSignificantDigits) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/digits.qlvi";
  InputPtr input(full_input("digits.qlvo"));
  // Weights are fractions in memory and percentages in the file. 0.123456789 becomes 12.3456789,
  // is written with six digits as 12.3457, and is divided by 100 on reading to give 0.123457.
  input->composition->layers[0].weight[1] = 0.123456789;
  ASSERT_EQ(qel_write_input_xml(path.c_str(), input.get()), 1);
  EXPECT_NE(read_file(path).find("<weight_fraction>12.3457</weight_fraction>"), std::string::npos);
  InputPtr again = read_back(path);
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(again->composition->layers[0].weight[1], 0.123457);
}

TEST(InputFile, CommaLocaleStillUsesDecimalPoints) {
  require_catalog();
  // Set up before the first write, so that all writing and reading below happens under a locale
  // where plain printf and strtod would use a comma.
  CommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma installed";
  std::string dir = scratch_dir();
  std::string path = dir + "/comma.qlvi";
  InputPtr input(full_input("comma.qlvo"));
  ASSERT_EQ(qel_write_input_xml(path.c_str(), input.get()), 1);
  std::string text = read_file(path);
  EXPECT_NE(text.find("<density>5.5</density>"), std::string::npos);
  EXPECT_NE(text.find("<sigma_xp>0.0001</sigma_xp>"), std::string::npos);
  EXPECT_EQ(text.find("5,5"), std::string::npos);
  InputPtr again = read_back(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(qel_compare_input(input.get(), again.get()), 0);

  // A hand-written file is read as well, because a round trip alone would pass if writer and
  // reader both used commas.
  InputPtr minimal = read_back(fixture_dir + "/minimal.qlvi");
  ASSERT_NE(minimal, nullptr);
  EXPECT_DOUBLE_EQ(minimal->composition->layers[0].density, 2.5);
  EXPECT_DOUBLE_EQ(minimal->detector->gain, 0.02);

  char *key = nullptr;
  ASSERT_EQ(qel_write_input_xml_to_string(&key, input.get()), 1);
  EXPECT_NE(std::string(key).find("<density>5.5</density>"), std::string::npos);
  qel_input *from_key = nullptr;
  EXPECT_EQ(qel_read_input_xml_from_string(key, &from_key), 1);
  // The buffer comes from libxml2 and needs xmlFree. Freeing it before the assertion avoids a leak
  // on failure, and the comparison that follows requires the record not to point into the text.
  xmlFree(key);
  ASSERT_NE(from_key, nullptr);
  EXPECT_EQ(qel_compare_input(input.get(), from_key), 0);
  qel_free_input(from_key);
}

TEST(InputFile, StringFormHasNoCommentsAndReadsBack) {
  require_catalog();
  InputPtr input(full_input("key.qlvo"));
  char *text = nullptr;
  ASSERT_EQ(qel_write_input_xml_to_string(&text, input.get()), 1);
  std::string key(text);
  EXPECT_EQ(key.find("<!--"), std::string::npos);
  EXPECT_EQ(key.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">", 0),
            0u);
  qel_input *again = nullptr;
  ASSERT_EQ(qel_read_input_xml_from_string(text, &again), 1);
  EXPECT_EQ(qel_compare_input(input.get(), again), 0);
  qel_free_input(again);
  // The same input gives the same key.
  char *second = nullptr;
  // Text used as a key has to be reproducible, so nothing that changes between calls, such as a
  // time, may enter it.
  ASSERT_EQ(qel_write_input_xml_to_string(&second, input.get()), 1);
  EXPECT_STREQ(text, second);
  xmlFree(text);
  xmlFree(second);
}

TEST(InputFile, MissingChannelCountMeans2048AndElementsSortByZ) {
  require_catalog();
  InputPtr input = read_back(fixture_dir + "/minimal.qlvi");
  ASSERT_NE(input, nullptr);
  // The fixture gives no channel count, so 2048 is the reader's default. The rewrite at the end of
  // the test shows that the default is then stored explicitly.
  EXPECT_EQ(input->detector->nchannels, 2048);
  const qel_layer &layer = input->composition->layers[0];
  ASSERT_EQ(layer.n_elements, 2);
  // Weights are checked next to their atomic numbers because sorting one array without the other
  // would attach 0.6 to element 29 instead of 8.
  EXPECT_EQ(layer.Z[0], 8);
  EXPECT_DOUBLE_EQ(layer.weight[0], 0.6);
  EXPECT_EQ(layer.Z[1], 29);
  EXPECT_DOUBLE_EQ(layer.weight[1], 0.4);
  std::string dir = scratch_dir();
  ASSERT_EQ(qel_write_input_xml((dir + "/again.qlvi").c_str(), input.get()), 1);
  EXPECT_NE(read_file(dir + "/again.qlvi").find("<nchannels>2048</nchannels>"), std::string::npos);
}

// Rules of the reader beyond the document type definition, on variants of
// the hand-written minimal input.
struct ReaderRule {
  // Becomes the last part of the test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *name;
  // Text that must occur in minimal.qlvi; it is exchanged for the next field to form the variant.
  const char *from;
  const char *to;
  bool accepted;
  const char *message;  // expected on standard error
};

class InputReaderRules : public testing::TestWithParam<ReaderRule> {};

TEST_P(InputReaderRules, AppliesRule) {
  require_catalog();
  const ReaderRule &rule = GetParam();
  std::string dir = scratch_dir();
  std::string path = dir + "/variant.qlvi";
  write_file(path, replace_once(read_file(fixture_dir + "/minimal.qlvi"), rule.from, rule.to));
  qel_input *input = nullptr;
  // Starts at -1, which is neither success nor refusal, so a call that never stored its result
  // cannot pass.
  int result = -1;
  std::string messages = capture_stderr([&] { result = qel_read_input_xml(path.c_str(), &input); });
  EXPECT_EQ(result, rule.accepted ? 1 : 0) << messages;
  if (rule.accepted) {
    ASSERT_NE(input, nullptr);
    qel_free_input(input);
  } else {
    // A refused file must leave the caller's pointer null, so there is nothing to free.
    EXPECT_EQ(input, nullptr);
  }
  EXPECT_NE(messages.find(rule.message), std::string::npos) << messages;
}

// The rows probe the edges of each range. Layers count from 1 and the fixture has one, so 0 and 2
// both fail. A discrete energy must lie above 0 and at most at 200 keV: 200 passes, 200.001 does
// not. One zero intensity is allowed while the other remains. An element of weight 0 does not
// count, which leaves the crystal layer empty. The scale of a monochromatic line is not even
// parsed, so junk is accepted there.
INSTANTIATE_TEST_SUITE_P(
    Table, InputReaderRules,
    testing::Values(
        ReaderRule{"reference_layer_0", "<reference_layer>1<", "<reference_layer>0<", false,
                   "invalid reference_layer value detected\n"},
        ReaderRule{"reference_layer_beyond", "<reference_layer>1<", "<reference_layer>2<", false,
                   "invalid reference_layer value detected\n"},
        ReaderRule{"discrete_200_keV", "<energy>20</energy>", "<energy>200</energy>", true, ""},
        ReaderRule{"discrete_above_200_keV", "<energy>20</energy>", "<energy>200.001</energy>", false,
                   "Error: Invalid discrete energy detected\n"},
        ReaderRule{"discrete_0_keV", "<energy>20</energy>", "<energy>0</energy>", false,
                   "Error: Invalid discrete energy detected\n"},
        ReaderRule{"discrete_no_intensity", "<horizontal_intensity>1e+12<", "<horizontal_intensity>0<", true, ""},
        ReaderRule{"only_element_weight_0", "<weight_fraction>100</weight_fraction>",
                   "<weight_fraction>0</weight_fraction>", false,
                   "Error validating input data: detector, crystal layer 1: must hold at least one element\n"},
        ReaderRule{"unknown_detector_type", "<detector_type>SiLi<", "<detector_type>CdTe<", false,
                   "Unknown detector type\n"},
        ReaderRule{"empty_output_file", "<outputfile>minimal.qlvo</outputfile>", "<outputfile></outputfile>", false,
                   "Error validating input data: general: outputfile must not be empty\n"},
        ReaderRule{"monochromatic_scale_ignored", "<sigma_yp>0</sigma_yp>",
                   "<sigma_yp>0</sigma_yp><scale_parameter distribution_type=\"monochromatic\">junk</scale_parameter>",
                   true, ""}),
    [](const testing::TestParamInfo<ReaderRule> &info) { return std::string(info.param.name); });

TEST(InputFile, OneContinuousPointIsRefused) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string text = read_file(fixture_dir + "/minimal.qlvi");
  // Opening and closing tags are renamed separately, turning the fixture's single line into a
  // single continuous point. One point spans no interval, hence the refusal.
  text = replace_once(text, "<discrete>", "<continuous>");
  text = replace_once(text, "</discrete>", "</continuous>");
  write_file(dir + "/one.qlvi", text);
  qel_input *input = nullptr;
  std::string messages = capture_stderr([&] { EXPECT_EQ(qel_read_input_xml((dir + "/one.qlvi").c_str(), &input), 0); });
  EXPECT_NE(messages.find("Error: Found only one continuous interval in xml file\nMust be either none or at least two\n"),
            std::string::npos)
      << messages;
}

TEST(InputFile, DuplicateLineEnergies) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string text = read_file(fixture_dir + "/minimal.qlvi");
  // The 11 is the length of "</discrete>", so end lies just past the closing tag and line holds
  // the whole element.
  std::size_t begin = text.find("<discrete>"), end = text.find("</discrete>") + 11;
  std::string line = text.substr(begin, end - begin);
  // The twin differs by 1e-10 keV, which a double can still tell from 20, so the reader must match
  // energies within a tolerance and not by equality.
  std::string twin = replace_once(line, "<energy>20</energy>", "<energy>20.0000000001</energy>");
  write_file(dir + "/twin.qlvi", text.substr(0, end) + twin + text.substr(end));
  qel_input *input = nullptr;
  std::string messages = capture_stderr([&] { EXPECT_EQ(qel_read_input_xml((dir + "/twin.qlvi").c_str(), &input), 1); });
  EXPECT_NE(messages.find("Warning: Duplicate discrete line energy detected\nAdding to existing discrete line\n"),
            std::string::npos);
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(input->excitation->n_discrete, 1);
  // Each line carries 1e12 horizontally and 1e9 vertically, so merging the two gives exactly
  // double.
  EXPECT_DOUBLE_EQ(input->excitation->discrete[0].horizontal_intensity, 2e12);
  EXPECT_DOUBLE_EQ(input->excitation->discrete[0].vertical_intensity, 2e9);
  qel_free_input(input);

  // The first replacement changes the opening tag, where the name occurs first; the second reaches
  // the closing tag through its slash.
  std::string points = replace_once(line, "discrete", "continuous");
  points = replace_once(points, "/discrete", "/continuous");
  // Two points satisfy the minimum of two, so the reader gets as far as the duplicate check.
  // Unlike discrete lines, equal continuous energies are refused and not merged.
  write_file(dir + "/points.qlvi", replace_once(text, line, points + points));
  messages = capture_stderr([&] { EXPECT_EQ(qel_read_input_xml((dir + "/points.qlvi").c_str(), &input), 0); });
  EXPECT_NE(messages.find("Error: Duplicate continuous energy interval energy detected\n"), std::string::npos)
      << messages;
}

TEST(DefaultComments, DashesCannotEndTheComment) {
  using qel::files::comment_safe;
  // XML forbids "--" inside a comment and a dash right before its end. The last two samples add a
  // control character, which XML 1.0 does not allow, and bytes that are not UTF-8.
  for (const char *raw : {"a--b", "---", "x-", "--", "name -->", "a\x01z", "\xff\xfe broken"}) {
    std::string safe = comment_safe(raw);
    EXPECT_EQ(safe.find("--"), std::string::npos) << raw << " -> " << safe;
    // The test for empty comes first because back() on an empty string is undefined.
    EXPECT_FALSE(!safe.empty() && safe.back() == '-') << raw;
    EXPECT_TRUE(g_utf8_validate(safe.c_str(), -1, nullptr)) << raw;
    EXPECT_EQ(safe.find('\x01'), std::string::npos);
  }
  // A single dash inside a word is legal and has to stay; only a pair is split, by a space between
  // the dashes.
  EXPECT_EQ(comment_safe("Jean-Luc"), "Jean-Luc");
  EXPECT_EQ(comment_safe("a--b"), "a- -b");
}
