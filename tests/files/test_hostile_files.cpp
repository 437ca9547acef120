// Malformed and hostile files: each is refused with a clear message, never
// read half-way, never allowed to pull in other files or the network.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "files/files_test_support.h"
#include "qel_xml.h"

using namespace files_test;

namespace {

const std::string fixture_dir = std::string(QEL_TEST_SOURCE_DIR) + "/files/fixtures";
// Must equal the declaration in minimal.qlvi character by character, because with_doctype finds it
// by plain search.
const std::string doctype = "<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">";
// A marker that the test puts into secret.txt. If it turns up in a message, the reader has
// followed a reference out of the document.
constexpr const char *secret = "TOPSECRET-4711";

// One row of the table: a function that damages the good input and a part of the message that the
// refusal must print.
struct Hostile {
  const char *name;
  // Builds the file's text from the good minimal input; dir holds a file
  // "secret.txt" that no read may reveal.
  std::string (*make)(const std::string &good, const std::string &dir);
  const char *message;
};

// Swaps the whole declaration, so the replacement can name another type or identifier, or add an
// internal subset.
std::string with_doctype(const std::string &good, const std::string &replacement) {
  return replace_once(good, doctype, replacement);
}

// The path must be absolute, because g_filename_to_uri returns null for a relative one. Characters
// that a URI cannot hold are escaped, a blank as %20 for instance. The text is copied before
// GLib's string is freed.
std::string file_uri(const std::string &path) {
  gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result(uri);
  g_free(uri);
  return result;
}

// The expected message tells which stage has to refuse the file: "xmlCtxtReadFile error" for text
// that does not parse, "Error validating" for a structure that breaks the document type
// definition, and "error reading in" for a value. A definition of this kind cannot demand that an
// element's text be a number, so values like 2.5x get past validation and must be caught when they
// are converted.
const Hostile hostile_inputs[] = {
    {"missing_element", [](const std::string &g, const std::string &) { return replace_once(g, "<density>2.5</density>", ""); },
     "Error validating"},
    {"wrong_order",
     [](const std::string &g, const std::string &) {
       // Both elements are still there with good values; just their order is wrong.
       return replace_once(g, "<density>2.5</density>\n      <thickness>0.1</thickness>",
                           "<thickness>0.1</thickness>\n      <density>2.5</density>");
     },
     "Error validating"},
    {"unknown_element",
     [](const std::string &g, const std::string &) { return replace_once(g, "<comments>", "<script/><comments>"); },
     "Error validating"},
    {"bad_number",
     [](const std::string &g, const std::string &) { return replace_once(g, "<density>2.5<", "<density>2.5x<"); },
     "error reading in density of xml file\n"},
    {"empty_number",
     [](const std::string &g, const std::string &) { return replace_once(g, "<density>2.5<", "<density><"); },
     "error reading in density of xml file\n"},
    {"decimal_comma",
     [](const std::string &g, const std::string &) { return replace_once(g, "<density>2.5<", "<density>2,5<"); },
     "error reading in density of xml file\n"},
    {"not_a_number",
     [](const std::string &g, const std::string &) { return replace_once(g, "<density>2.5<", "<density>nan<"); },
     "error reading in density of xml file\n"},
    {"infinite_number",
     [](const std::string &g, const std::string &) { return replace_once(g, "<gain>0.02<", "<gain>inf<"); },
     "error reading in gain of xml file\n"},
    {"hexadecimal_integer",
     [](const std::string &g, const std::string &) {
       // 0x1d is 29, the value it replaces, so it is the notation that has to be refused and not
       // the number.
       return replace_once(g, "<atomic_number>29<", "<atomic_number>0x1d<");
     },
     "error reading in atomic_number of xml file\n"},
    {"integer_overflow",
     [](const std::string &g, const std::string &) {
       // 99999999999 is too large for a 32-bit integer but fits into 64 bits, so a conversion by
       // way of a wider type must check the range before narrowing.
       return replace_once(g, "<n_photons_line>100000<", "<n_photons_line>99999999999<");
     },
     "error reading in n_photons_line of xml file\n"},
    {"bad_vector_component",
     [](const std::string &g, const std::string &) { return replace_once(g, "<y>-0.707107</y>", "<y>minus</y>"); },
     "error reading in n_sample_orientation y of xml file\n"},
    {"bad_version",
     [](const std::string &g, const std::string &) {
       // An attribute is checked like an element's text: it has to be a number too.
       return replace_once(g, "<general version=\"1.0\">", "<general version=\"one\">");
     },
     "error reading in version of xml file\n"},
    {"internal_subset",
     [](const std::string &g, const std::string &) {
       // The right definition is still named, but the document adds a declaration of its own, by
       // which the root could hold any content.
       return with_doctype(g, "<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\" [\n"
                              "<!ELEMENT qelvox ANY>\n]>");
     },
     "internal subset"},
    {"internal_subset_only",
     [](const std::string &g, const std::string &) {
       // No external definition is named here, so the document would be judged by its own rule
       // alone. With the density removed it breaks the real definition, yet the message must be
       // about the definition that is not named.
       std::string text = with_doctype(g, "<!DOCTYPE qelvox [\n<!ELEMENT qelvox ANY>\n]>");
       return replace_once(text, "<density>2.5</density>", "");
     },
     "must name the document type definition"},
    {"external_entity",
     [](const std::string &g, const std::string &dir) {
       // If the entity were expanded, the content of secret.txt would become the comment of the
       // input. The target exists, so the refusal cannot come from a file that is not found.
       std::string text = with_doctype(g, "<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\" [\n"
                                          "<!ENTITY secret SYSTEM \"" +
                                              file_uri(dir + "/secret.txt") + "\">\n]>");
       return replace_once(text, "<comments></comments>", "<comments>&secret;</comments>");
     },
     "internal subset"},
    {"parameter_entity",
     [](const std::string &g, const std::string &dir) {
       // Unlike the general entity above, a parameter entity is used inside the declarations
       // themselves, so it would be fetched before the first element is reached.
       return with_doctype(g, "<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\" [\n"
                              "<!ENTITY % remote SYSTEM \"" +
                                  file_uri(dir + "/secret.txt") + "\">\n%remote;\n]>");
     },
     "Error validating"},
    {"billion_laughs",
     [](const std::string &g, const std::string &) {
       std::string subset = "<!ENTITY a0 \"ha\">\n";
       // Each level repeats the one before ten times: a1 stands for 10 copies of "ha", a2 for 100
       // and a11 for 10^11, which would be 2 * 10^11 characters from a file of a few kilobytes.
       for (int i = 1; i < 12; i++) {
         std::string previous = "&a" + std::to_string(i - 1) + ";";
         std::string value;
         for (int j = 0; j < 10; j++) value += previous;
         subset += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">\n";
       }
       std::string text = with_doctype(
           g, "<!DOCTYPE qelvox SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\" [\n" + subset + "]>");
       // The declarations alone expand nothing; this single reference would set off the whole
       // chain.
       return replace_once(text, "<comments></comments>", "<comments>&a11;</comments>");
     },
     ""},
    {"undeclared_entity",
     [](const std::string &g, const std::string &) {
       // XML itself predefines just lt, gt, amp, apos and quot. The name nbsp comes from HTML and
       // is unknown without a declaration.
       return replace_once(g, "<comments></comments>", "<comments>&nbsp;</comments>");
     },
     ""},
    {"foreign_system_identifier_local_copy",
     [](const std::string &g, const std::string &dir) {
       // The test puts an exact copy of the definition at this place, so the content would fit.
       // The identifier alone decides.
       return with_doctype(g, "<!DOCTYPE qelvox SYSTEM \"" + file_uri(dir + "/qelvox-1.0.dtd") + "\">");
     },
     "must name the document type definition http://qelvox.invalid/dtd/qelvox-1.0.dtd"},
    {"foreign_system_identifier_network",
     [](const std::string &g, const std::string &) {
       // Points to another host, so the refusal must come from comparing the identifier and needs
       // no connection.
       return with_doctype(g, "<!DOCTYPE qelvox SYSTEM \"http://example.com/qelvox-1.0.dtd\">");
     },
     "must name the document type definition"},
    {"public_identifier",
     [](const std::string &g, const std::string &) {
       // The system identifier is the right one; the public identifier in front of it is what has
       // to be refused.
       return with_doctype(
           g, "<!DOCTYPE qelvox PUBLIC \"-//Other//DTD x//EN\" \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">");
     },
     "must name the document type definition"},
    {"no_doctype", [](const std::string &g, const std::string &) { return with_doctype(g, ""); },
     "has no document type declaration"},
    {"doctype_of_other_kind",
     [](const std::string &g, const std::string &) {
       // The declared type is one the library knows, but it does not match the root element of
       // this document.
       return with_doctype(g, "<!DOCTYPE qelvox-results SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">");
     },
     "has root element qelvox but declares qelvox-results"},
    {"unknown_doctype",
     [](const std::string &g, const std::string &) {
       // The root element is renamed together with the declaration, so the two agree and the
       // refusal must come from the unknown name itself.
       std::string text = with_doctype(g, "<!DOCTYPE report SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">");
       text = replace_once(text, "<qelvox>", "<report>");
       return replace_once(text, "</qelvox>", "</report>");
     },
     "declares an unknown document type report"},
    {"truncated", [](const std::string &g, const std::string &) { return g.substr(0, g.size() / 2); },
     "xmlCtxtReadFile error for"},
    {"empty_file", [](const std::string &, const std::string &) { return std::string(); }, "xmlCtxtReadFile error for"},
    {"not_xml", [](const std::string &, const std::string &) { return std::string("density = 2.5\n"); },
     "xmlCtxtReadFile error for"},
};

class HostileInput : public testing::TestWithParam<Hostile> {};

// Sends the same text through three entries of the library: reading a file, reading a string and,
// for some rows, turning a file into a string. Each has to return 0 and leave its result pointer
// null.
TEST_P(HostileInput, IsRefused) {
  require_catalog();
  const Hostile &hostile = GetParam();
  std::string dir = scratch_dir();
  // Both files must be in place before the read. Without them a reader that follows references
  // would fail for want of a target, and the test would pass for the wrong reason.
  write_file(dir + "/secret.txt", secret);
  write_file(dir + "/qelvox-1.0.dtd", read_file(stage_share_dir() + "/qelvox-1.0.dtd"));
  std::string text = hostile.make(read_file(fixture_dir + "/minimal.qlvi"), dir);
  std::string path = dir + "/hostile.qlvi";
  write_file(path, text);

  qel_input *input = nullptr;
  int result = -1;
  std::string messages = capture_stderr([&] { result = qel_read_input_xml(path.c_str(), &input); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(input, nullptr);
  EXPECT_NE(messages.find(hostile.message), std::string::npos) << messages;
  // Parser errors often quote the text they stumble over, so the messages are searched for the
  // marker as well.
  EXPECT_EQ(messages.find(secret), std::string::npos) << messages;

  // Held in memory, as cache keys are, the same text is refused as well.
  messages = capture_stderr([&] { result = qel_read_input_xml_from_string(text.c_str(), &input); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(messages.find(secret), std::string::npos) << messages;

  // Files refused before their values are read are refused as documents.
  if (std::string(hostile.message).rfind("error reading in", 0) != 0) {
    char *serialised = nullptr;
    int length = 0;
    // The capture just keeps the messages out of the test log; their wording is not compared here.
    capture_stderr([&] { result = qel_xmlfile_to_string(path.c_str(), &serialised, &length); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(serialised, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(hostile_inputs),
                         [](const testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

// Covers a path without a file and then sound files of the wrong kind: results read as an input,
// results read as an archive and an input read as results. Each message must name the path or the
// expected kind.
TEST(HostileInput, MissingFileAndOtherKinds) {
  require_catalog();
  std::string dir = scratch_dir();
  qel_input *input = nullptr;
  std::string messages =
      capture_stderr([&] { EXPECT_EQ(qel_read_input_xml((dir + "/none.qlvi").c_str(), &input), 0); });
  EXPECT_NE(messages.find("xmlCtxtReadFile error for " + dir + "/none.qlvi"), std::string::npos) << messages;

  qel_input *source = plain_input("x.qlvo");
  qel_output *output = sample_output(source, false, false);
  std::string qlvo = dir + "/out.qlvo";
  // The file has to be a good results file, so that its kind is the sole reason left for the two
  // refusals below.
  ASSERT_EQ(qel_write_output_xml(qlvo.c_str(), output), 1);
  messages = capture_stderr([&] { EXPECT_EQ(qel_read_input_xml(qlvo.c_str(), &input), 0); });
  EXPECT_NE(messages.find("XML document is " + qlvo + " of wrong type, expected qelvox\n"), std::string::npos)
      << messages;
  qel_archive *archive = nullptr;
  messages = capture_stderr([&] { EXPECT_EQ(qel_read_archive_xml(qlvo.c_str(), &archive), 0); });
  EXPECT_NE(messages.find("expected qelvox-archive"), std::string::npos) << messages;
  qel_output *none = nullptr;
  messages = capture_stderr(
      [&] { EXPECT_EQ(qel_read_output_xml((fixture_dir + "/minimal.qlvi").c_str(), &none), 0); });
  EXPECT_NE(messages.find("expected qelvox-results"), std::string::npos) << messages;
  // Both are freed, because sample_output works on a copy of the input.
  qel_free_output(output);
  qel_free_input(source);
}

// Output files that only a foreign writer could produce.
struct HostileOutputCase {
  const char *name;
  // The text to look for in the written file. Its first occurrence is replaced, and the test fails
  // if there is none.
  const char *from;
  const char *to;
  // Needs to be only a part of what the reader prints.
  const char *message;
};

class HostileOutput : public testing::TestWithParam<HostileOutputCase> {};

// Writes a good results file, changes one piece of its text and expects the reader to refuse it
// without handing out a half-filled output.
TEST_P(HostileOutput, IsRefused) {
  require_catalog();
  const HostileOutputCase &c = GetParam();
  std::string dir = scratch_dir();
  qel_input *source = plain_input("x.qlvo");
  // Two orders without order 0 give each channel of a spectrum the counts 1 and 2, which the edits
  // of the interaction numbers rely on.
  source->general->n_interactions_trajectory = 2;
  qel_output *good = sample_output(source, false, true);
  std::string path = dir + "/good.qlvo";
  ASSERT_EQ(qel_write_output_xml(path.c_str(), good), 1);
  qel_free_output(good);
  qel_free_input(source);
  // The old text is read and edited in full before write_file is entered, so the same path can be
  // used for both.
  write_file(path, replace_once(read_file(path), c.from, c.to));

  qel_output *output = nullptr;
  int result = -1;
  std::string messages = capture_stderr([&] { result = qel_read_output_xml(path.c_str(), &output); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, nullptr);
  EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileOutput,
    testing::Values(
        HostileOutputCase{"order_beyond_n", "<counts interaction_number=\"1\">", "<counts interaction_number=\"9\">",
                          "readSpectrumXML: could not read counts"},
        HostileOutputCase{"negative_order", "<counts interaction_number=\"1\">", "<counts interaction_number=\"-1\">",
                          "readSpectrumXML: could not read counts"},
        HostileOutputCase{"order_missing_in_channel", "<counts interaction_number=\"1\">",
                          "<counts interaction_number=\"2\">", "repeats interaction order 2"},
        HostileOutputCase{"bad_counts", "<counts interaction_number=\"1\">", "<counts interaction_number=\"1\">x",
                          "readSpectrumXML: could not read counts"},
        HostileOutputCase{"channel_count_differs", "<nchannels>200</nchannels>", "<nchannels>201</nchannels>",
                          "readSpectrumXML: spectrum holds 200 channels where the input has 201"},
        HostileOutputCase{"line_type_too_long", "type=\"KL3\"", "type=\"KL3KL3KL3KL3\"",
                          "readHistoryXML: error reading in line_type\n"},
        HostileOutputCase{"line_type_with_blank", "type=\"KL3\"", "type=\"KL 3\"",
                          "readHistoryXML: error reading in line_type\n"},
        HostileOutputCase{"history_order_0", "<counts interaction_number=\"1\">1234.57</counts>",
                          "<counts interaction_number=\"0\">1234.57</counts>",
                          "readHistoryXML: error reading in interaction_number\n"},
        HostileOutputCase{"history_atomic_number", "atomic_number=\"26\"", "atomic_number=\"iron\"",
                          "readHistoryXML: error reading in atomic_number\n"},
        HostileOutputCase{"embedded_input_invalid", "<outputfile>x.qlvo</outputfile>", "<outputfile></outputfile>",
                          "Error validating input data: general: outputfile must not be empty\n"},
        HostileOutputCase{"internal_subset",
                          "<!DOCTYPE qelvox-results SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">",
                          "<!DOCTYPE qelvox-results SYSTEM \"http://qelvox.invalid/dtd/qelvox-1.0.dtd\" "
                          "[<!ATTLIST counts interaction_number CDATA \"1\">]>",
                          "internal subset"}),
    [](const testing::TestParamInfo<HostileOutputCase> &info) { return std::string(info.param.name); });

}  // namespace
