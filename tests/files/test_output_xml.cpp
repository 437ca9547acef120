// Output files: round trips, the listed orders, the graph block, and
// writes that fail without touching the file they would replace.

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "files/files_test_support.h"
#include "qel_xml.h"

using namespace files_test;

namespace {

// Checks that output records survive a round trip through XML, that the graph block is scaled
// correctly, and that a failed write leaves the existing file intact. Records are built from an
// input by sample_output, written to a scratch directory, and then examined in three ways: read
// back and compared, searched as text, or queried with XPath. Numbers are compared with a
// tolerance because the file keeps six significant digits. Each test loads the catalog before it
// writes or reads anything.
struct OutputFree {
  void operator()(qel_output *output) const {
    if (output != nullptr) qel_free_output(output);
  }
};
using OutputPtr = std::unique_ptr<qel_output, OutputFree>;

// Sits in an unnamed namespace, so it does not clash with the type of the same name in the input
// tests when both are linked into one program.
struct InputFree {
  void operator()(qel_input *input) const {
    if (input != nullptr) qel_free_input(input);
  }
};
using InputPtr = std::unique_ptr<qel_input, InputFree>;

// "%g" keeps six significant digits.
void expect_close(double expected, double actual, const std::string &what) {
  // Rounding to six digits is worst just above a power of ten: 1.000005 may be off by 5e-6, which
  // is the relative bound used here. The tiny constant keeps the bound positive when the expected
  // value is 0.
  EXPECT_NEAR(actual, expected, std::fabs(expected) * 5e-6 + 1e-300) << what;
}

// Compares two histories by position, so the order of elements, lines and interactions must
// survive too. Counts are asserted before each loop, as a shorter array in b would otherwise be
// read past its end. A failed ASSERT leaves only this function, and the caller goes on.
void expect_same_history(const qel_fluorescence_line_counts *a, int na, const qel_fluorescence_line_counts *b, int nb) {
  ASSERT_EQ(na, nb);
  if (na == 0) {
    // A history without elements must come back as a null pointer, not as an allocated empty
    // array.
    EXPECT_EQ(b, nullptr);
    return;
  }
  for (int i = 0; i < na; i++) {
    EXPECT_EQ(a[i].atomic_number, b[i].atomic_number);
    expect_close(a[i].total_counts, b[i].total_counts, "element total");
    ASSERT_EQ(a[i].n_lines, b[i].n_lines);
    for (int j = 0; j < a[i].n_lines; j++) {
      EXPECT_STREQ(a[i].lines[j].line_type, b[i].lines[j].line_type);
      expect_close(a[i].lines[j].energy, b[i].lines[j].energy, "line energy");
      expect_close(a[i].lines[j].total_counts, b[i].lines[j].total_counts, "line total");
      ASSERT_EQ(a[i].lines[j].n_interactions, b[i].lines[j].n_interactions);
      for (int k = 0; k < a[i].lines[j].n_interactions; k++) {
        EXPECT_EQ(a[i].lines[j].interactions[k].interaction_number, b[i].lines[j].interactions[k].interaction_number);
        expect_close(a[i].lines[j].interactions[k].counts, b[i].lines[j].interactions[k].counts, "line counts");
      }
    }
  }
}

}  // namespace

// Defined outside the unnamed namespace because it belongs to files_test and is declared in an
// included header. The arguments are not interchangeable: written may have null spectra, read may
// not.
void files_test::expect_same_output(const qel_output *written, const qel_output *read) {
  EXPECT_STREQ(written->inputfile, read->inputfile);
  EXPECT_EQ(qel_compare_input(written->input, read->input), 0);
  const int n = written->input->general->n_interactions_trajectory;
  const int nch = written->input->detector->nchannels;
  EXPECT_EQ(read->ninteractions, n);
  EXPECT_EQ(read->use_zero_interactions, written->use_zero_interactions);
  // The loop includes n because the spectra are indexed by interaction order, from 0 to n, which
  // makes n + 1 entries.
  for (int k = 0; k <= n; k++) {
    ASSERT_NE(read->channels_conv[k], nullptr);
    ASSERT_NE(read->channels_unconv[k], nullptr);
    for (int c = 0; c < nch; c++) {
      // An order that was never recorded may be null in the written record. The reader still has
      // to provide an array for it, filled with zeros.
      double conv = written->channels_conv[k] != nullptr ? written->channels_conv[k][c] : 0.0;
      double unconv = written->channels_unconv[k] != nullptr ? written->channels_unconv[k][c] : 0.0;
      expect_close(conv, read->channels_conv[k][c], "conv " + std::to_string(k) + "/" + std::to_string(c));
      expect_close(unconv, read->channels_unconv[k][c], "unconv " + std::to_string(k) + "/" + std::to_string(c));
    }
  }
  expect_same_history(written->brute_force_history, written->nbrute_force_history, read->brute_force_history,
                      read->nbrute_force_history);
  expect_same_history(written->var_red_history, written->nvar_red_history, read->var_red_history,
                      read->nvar_red_history);
}

class OutputRoundTrip : public testing::TestWithParam<bool> {};

TEST_P(OutputRoundTrip, ReadsBackWhatWasWritten) {
  require_catalog();
  const bool zero_order = GetParam();
  std::string dir = scratch_dir();
  std::string path = dir + "/result.qlvo";
  InputPtr input(full_input(path));
  // The flags are opposites, so the two runs cover order 0 without a variance reduction history
  // and that history without order 0.
  OutputPtr output(sample_output(input.get(), zero_order, !zero_order));
  ASSERT_EQ(qel_write_output_xml(path.c_str(), output.get()), 1);
  qel_output *raw = nullptr;
  ASSERT_EQ(qel_read_output_xml(path.c_str(), &raw), 1);
  // Ownership passes to the smart pointer before any further check, so the record is freed however
  // the test ends.
  OutputPtr again(raw);
  expect_same_output(output.get(), again.get());
  if (!zero_order) {
    for (int c = 0; c < input->detector->nchannels; c++) ASSERT_EQ(again->channels_conv[0][c], 0.0);
  }

  const int n = input->general->n_interactions_trajectory, nch = input->detector->nchannels;
  std::string text = read_file(path);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE qelvox-results SYSTEM "
                       "\"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">\n<!--",
                       0),
            0u);
  // Order 0 appears once per channel in each of the two kinds of spectrum, convoluted and
  // unconvoluted, and nowhere when it is switched off.
  EXPECT_EQ(count_of(text, "<counts interaction_number=\"0\">"), zero_order ? 2 * nch : 0);
  // The highest order appears in both spectra of each channel and also three times in each filled
  // history. With order 0 only one history is filled, which adds 3; without it both are, which
  // adds 6.
  EXPECT_EQ(count_of(text, "<counts interaction_number=\"" + std::to_string(n) + "\">"), 2 * nch + 3 * (zero_order ? 1 : 2));
  // Each listed order gets one graph per kind of spectrum. For n = 3 that makes 6 graphs, or 8
  // when order 0 is listed.
  EXPECT_EQ(count_of(text, "<graphic>"), 2 * (n + (zero_order ? 1 : 0)));
  // The number of channel elements does not depend on the orders, since these are nested inside a
  // channel as counts.
  EXPECT_EQ(count_of(text, "<channel>"), 2 * nch);
  EXPECT_NE(text.find("<fluorescence_line_counts atomic_number=\"26\" symbol=\"Fe\" total_counts="), std::string::npos);
  EXPECT_NE(text.find("<fluorescence_line type=\"KL3\" energy=\"6.40384\""), std::string::npos);
  if (zero_order) EXPECT_NE(text.find("<variance_reduction_history/>"), std::string::npos);
  // A negative channel energy is written as it is and not raised to 0.
  EXPECT_NE(text.find("<energy>-0.05</energy>"), std::string::npos);
  // The input is embedded one level deeper than in an input file, so its general element is
  // indented by four spaces.
  EXPECT_NE(text.find("<qelvox-input>\n    <general version=\"1.0\">"), std::string::npos);

  std::string messages;
  EXPECT_EQ(xmllint_valid(path, messages), 0) << messages;
}

INSTANTIATE_TEST_SUITE_P(OrderZero, OutputRoundTrip, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "with_order_0" : "without_order_0");
                         });

namespace {

// The text of every node that the XPath expression selects in the file.
std::vector<std::string> select_texts(const std::string &path, const std::string &expression) {
  std::vector<std::string> texts;
  // The DOCTYPE names an http address, and XML_PARSE_NONET makes sure that parsing never goes to
  // the network for it.
  xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  if (doc == nullptr) return texts;
  xmlXPathContext *context = xmlXPathNewContext(doc);
  xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
  if (result != nullptr && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; i++) {
      // xmlNodeGetContent returns a new string owned by the caller, so it is copied into the
      // vector and then freed.
      xmlChar *content = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
      texts.emplace_back(reinterpret_cast<const char *>(content));
      xmlFree(content);
    }
  }
  // The result refers to nodes of the document, so it is released first and the document last.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return texts;
}

// Ignores the locale, so a decimal point is understood whatever locale is set.
double number(const std::string &text) { return g_ascii_strtod(text.c_str(), nullptr); }

// An output of one order whose spectra are the given arrays (both kinds
// the same).
OutputPtr one_order_output(int nchannels, double gain, double zero, const std::vector<double> &spectrum) {
  // This input is freed when the function returns, so the output must not depend on it afterwards.
  // The detector settings have to be in place before sample_output, which builds the record from
  // them.
  InputPtr input(plain_input("graph.qlvo"));
  input->general->n_interactions_trajectory = 1;
  input->detector->nchannels = nchannels;
  input->detector->gain = gain;
  input->detector->zero = zero;
  OutputPtr output(sample_output(input.get(), false, false));
  for (int c = 0; c < nchannels; c++) {
    // Index 1 is the only order in use, as n is 1 and order 0 is off. The spectrum must hold at
    // least nchannels values.
    output->channels_conv[1][c] = spectrum[c];
    output->channels_unconv[1][c] = spectrum[c];
  }
  return output;
}

}  // namespace

TEST(GraphBlock, ScalesAsDocumented) {
  require_catalog();
  std::string dir = scratch_dir();
  std::vector<double> spectrum(2048, 0.0);
  // Channels 10 to 1500 hold 3.5 counts, except channel 700 with the maximum of 2500.5; the rest
  // stay at 0.
  for (int c = 10; c <= 1500; c++) spectrum[c] = 0.5 + (c == 700 ? 2500.0 : 3.0);
  OutputPtr output = one_order_output(2048, 0.02, 0.0, spectrum);
  std::string path = dir + "/graph.qlvo";
  ASSERT_EQ(qel_write_output_xml(path.c_str(), output.get()), 1);
  const std::string graphic = "/qelvox-results/svg_graphs/graphic[1]";
  EXPECT_EQ(select_texts(path, graphic + "/id/name"), std::vector<std::string>{"convoluted"});
  EXPECT_EQ(select_texts(path, graphic + "/id/interaction"), std::vector<std::string>{"1"});
  auto xs = select_texts(path, graphic + "/points/point/x");
  auto ys = select_texts(path, graphic + "/points/point/y");
  // Points run from channel 0 to the last one with counts, 1500, which makes 1501. The empty
  // channels behind it are left out, while those before channel 10 are kept.
  ASSERT_EQ(xs.size(), 1501u);
  EXPECT_EQ(xs.back(), "500");
  EXPECT_EQ(select_texts(path, graphic + "/points/color"), std::vector<std::string>{"blue"});
  // The axis ends at the energy of channel 1499, which is 1499 * 0.02 = 29.98 keV, one channel
  // before the last point.
  EXPECT_EQ(select_texts(path, graphic + "/rect/size/max_energy"), std::vector<std::string>{"29.98"});
  EXPECT_EQ(select_texts(path, graphic + "/rect/size/width"), std::vector<std::string>{"500"});
  EXPECT_EQ(select_texts(path, graphic + "/rect/size/height"), std::vector<std::string>{"250"});
  auto x_names = select_texts(path, graphic + "/rect/x-axis/index/name");
  auto x_values = select_texts(path, graphic + "/rect/x-axis/index/value");
  EXPECT_EQ(x_names, (std::vector<std::string>{"0.0", "5.0", "10.0", "15.0", "20.0", "25.0", "30.0"}));
  ASSERT_EQ(x_values.size(), 7u);
  // 25 / 29.98 * 500 gives 416.945. The mark for 30 keV would come to 500.33 and is held at the
  // width of 500, as is the last point.
  EXPECT_EQ(x_values[5], "416.945");
  EXPECT_EQ(x_values[6], "500");
  EXPECT_EQ(select_texts(path, graphic + "/rect/x-axis/name"), std::vector<std::string>{"Energy (keV)"});
  EXPECT_EQ(select_texts(path, graphic + "/rect/y-axis/name"), std::vector<std::string>{"Intensity (counts)"});
  auto y_names = select_texts(path, graphic + "/rect/y-axis/index/name");
  auto y_values = select_texts(path, graphic + "/rect/y-axis/index/value");
  EXPECT_EQ(y_names, (std::vector<std::string>{"1", "10", "100", "1000"}));
  ASSERT_EQ(y_values.size(), 4u);
  // The y axis is logarithmic, with the maximum at the full height of 250. log10(2500.5) is about
  // 3.398, so the marks for 1, 10, 100 and 1000 lie near 0, 73.57, 147.14 and 220.72.
  for (int i = 0; i < 4; i++) EXPECT_NEAR(number(y_values[i]), 250.0 * i / std::log10(2500.5), 1e-3);
  EXPECT_EQ(ys[0], "0");  // a count below 1
  EXPECT_NEAR(number(ys[700]), 250.0, 1e-3);
}

TEST(GraphBlock, DegenerateSpectraGiveFiniteNumbers) {
  require_catalog();
  std::string dir = scratch_dir();
  // Each case removes something the scaling divides by or takes a logarithm of. Without counts
  // there is no maximum, a lone first channel gives the x axis no width, a maximum of 1 has
  // logarithm 0, and one below 1 has a negative logarithm.
  struct Case {
    const char *name;
    std::vector<std::pair<int, double>> counts;
  } cases[] = {
      {"empty", {}},
      {"only_channel_0", {{0, 5.0}}},
      {"only_channel_1", {{1, 50.0}}},
      {"maximum_1", {{3, 1.0}, {7, 1.0}}},
      {"below_1", {{3, 0.9}, {40, 0.2}}},
  };
  for (const Case &c : cases) {
    std::vector<double> spectrum(64, 0.0);
    for (auto [channel, value] : c.counts) spectrum[channel] = value;
    // With a gain of 0.5 and a zero of 1.0, channel 0 lies at 1.0 keV. An axis that ended there
    // would have no width, hence the check further down that max_energy exceeds 1.0.
    OutputPtr output = one_order_output(64, 0.5, 1.0, spectrum);
    std::string path = dir + "/" + c.name + ".qlvo";
    ASSERT_EQ(qel_write_output_xml(path.c_str(), output.get()), 1) << c.name;
    std::string text = read_file(path);
    // The leading ">" limits the match to the start of element text, so names that merely contain
    // these letters do not count.
    EXPECT_FALSE(std::regex_search(text, std::regex(">[-+]?(nan|inf)", std::regex::icase))) << c.name;
    for (const char *field : {"points/point/x", "points/point/y", "rect/x-axis/index/value", "rect/y-axis/index/value",
                              "rect/size/min_energy", "rect/size/max_energy"}) {
      for (const std::string &value : select_texts(path, std::string("//graphic/") + field)) {
        double v = number(value);
        EXPECT_TRUE(std::isfinite(v)) << c.name << " " << field << " " << value;
        EXPECT_GE(v, 0.0) << c.name << " " << field;
        // One bound serves all the fields: 500 is the width, the height is smaller, and 64
        // channels reach only 32.5 keV.
        EXPECT_LE(v, 500.0) << c.name << " " << field;
      }
    }
    auto max_energy = select_texts(path, "//graphic[1]/rect/size/max_energy");
    ASSERT_EQ(max_energy.size(), 1u);
    EXPECT_GT(number(max_energy[0]), 1.0) << c.name << ": the x scale has a width";
    std::string messages;
    EXPECT_EQ(xmllint_valid(path, messages), 0) << messages;
  }
}

TEST(OutputFile, FailedWriteLeavesTheOldFile) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/keep.qlvo";
  InputPtr input(full_input(path));
  OutputPtr output(sample_output(input.get(), true, true));
  ASSERT_EQ(qel_write_output_xml(path.c_str(), output.get()), 1);
  const std::string good = read_file(path);

  // A disk that fills up half-way through the file.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write call fails with an error that the writer can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // limit again. The test needs a result file larger than these 20000 bytes.
  small.rlim_cur = 20000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int result = -1;
  std::string messages = capture_stderr([&] { result = qel_write_output_xml(path.c_str(), output.get()); });
  // Limit and handler are restored before any check, because both apply to the whole process and
  // would disturb later writes.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("Could not write to " + path), std::string::npos) << messages;
  EXPECT_EQ(read_file(path), good);
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"keep.qlvo"}) << "no temporary file is left behind";

  // A directory that does not exist, and a target that is a directory.
  messages = capture_stderr([&] { result = qel_write_output_xml((dir + "/none/x.qlvo").c_str(), output.get()); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("Could not write to " + dir + "/none/x.qlvo"), std::string::npos) << messages;
  // The first and the last match coincide only if the message occurs exactly once.
  EXPECT_EQ(messages.find("Could not write to"), messages.rfind("Could not write to")) << "one line: " << messages;
  g_mkdir((dir + "/folder.qlvo").c_str(), 0755);
  messages = capture_stderr([&] { result = qel_write_output_xml((dir + "/folder.qlvo").c_str(), output.get()); });
  EXPECT_EQ(result, 0);
  // The directory must still be there as a directory, neither removed nor replaced by a file.
  EXPECT_TRUE(g_file_test((dir + "/folder.qlvo").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"folder.qlvo", "keep.qlvo"}));

  // A file protected from writing stays as it is.
  g_chmod(path.c_str(), 0444);
  if (access(path.c_str(), W_OK) != 0) {  // root may write anyway
    messages = capture_stderr([&] { result = qel_write_output_xml(path.c_str(), output.get()); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(messages.find("not writable"), std::string::npos) << messages;
  }
  g_chmod(path.c_str(), 0644);
  EXPECT_EQ(read_file(path), good);

  // An input file is replaced only by a complete new one, too.
  std::string qlvi = dir + "/keep.qlvi";
  ASSERT_EQ(qel_write_input_xml(qlvi.c_str(), input.get()), 1);
  std::string good_input = read_file(qlvi);
  input->detector->detector_type = 7;  // cannot be written
  // The messages are dropped, as only the result and the unchanged file matter here.
  capture_stderr([&] { result = qel_write_input_xml(qlvi.c_str(), input.get()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(qlvi), good_input);
}

TEST(OutputFile, IncompleteRecordIsNotWritten) {
  require_catalog();
  std::string dir = scratch_dir();
  InputPtr input(plain_input("x.qlvo"));
  OutputPtr output(sample_output(input.get(), false, false));
  // A missing spectrum is accepted for order 0 only while this flag is off; once it is set, the
  // writer would have to list counts that do not exist.
  output->use_zero_interactions = 1;  // but order 0 holds no spectrum
  int result = -1;
  std::string messages =
      capture_stderr([&] { result = qel_write_output_xml((dir + "/x.qlvo").c_str(), output.get()); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("spectrum of an interaction order is missing"), std::string::npos) << messages;
  // The directory was empty before, so this rules out both a partial result and a leftover
  // temporary file.
  EXPECT_TRUE(list_dir(dir).empty());
}
