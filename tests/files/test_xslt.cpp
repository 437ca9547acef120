// Stylesheet conversions of output files: the input file, SPE and CSV
// texts equal to the driver's side files, and a readable SVG plot and HTML
// report.

#include <glib.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <clocale>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>
#include <cstdio>
#include <string>

#include "files/files_test_support.h"
#include "qel_xml.h"
#include "qel_xslt.h"

using namespace files_test;

namespace {

struct Fixture {
  std::string dir;
  std::string qlvo;
  qel_input *input = nullptr;
  qel_output *output = nullptr;
  ~Fixture() {
    if (output != nullptr) qel_free_output(output);
    if (input != nullptr) qel_free_input(input);
  }
};

void make_output(Fixture &f, bool zero_order, int nchannels = 203) {
  f.dir = scratch_dir();
  f.qlvo = f.dir + "/result.qlvo";
  f.input = full_input(f.qlvo);
  f.input->detector->nchannels = nchannels;
  f.output = sample_output(f.input, zero_order, true);
  ASSERT_EQ(qel_write_output_xml(f.qlvo.c_str(), f.output), 1);
}

std::string c_format_g(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The driver's SPE side file, built here from the record the way it is
// specified for the driver: header, calibration "zero gain", the first and
// last channel, then eight values a line.
std::string driver_spe(const qel_detector &d, const double *spectrum) {
  std::string text = "$SPEC_ID:\n\n$MCA_CAL:\n2\n" + c_format_g(d.zero) + " " + c_format_g(d.gain) + "\n\n$DATA:\n";
  text += "0\t" + std::to_string(d.nchannels - 1) + "\n";
  for (int c = 0; c < d.nchannels; c++) text += c_format_g(spectrum[c]) + ((c + 1) % 8 == 0 ? "\n" : "     ");
  return text;
}

// The driver's CSV side file: channel, energy, one count per order.
std::string driver_csv(const qel_detector &d, double *const *spectra, int first, int last) {
  std::string text;
  for (int c = 0; c < d.nchannels; c++) {
    text += std::to_string(c) + "," + c_format_g(c * d.gain + d.zero);
    for (int k = first; k <= last; k++) text += "," + c_format_g(spectra[k][c]);
    text += "\n";
  }
  return text;
}

xmlDoc *parse_well_formed(const std::string &path) {
  return xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
}

int xpath_count(xmlDoc *doc, const char *expression, const char *prefix = nullptr, const char *uri = nullptr) {
  xmlXPathContext *context = xmlXPathNewContext(doc);
  if (prefix != nullptr) xmlXPathRegisterNs(context, BAD_CAST prefix, BAD_CAST uri);
  xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST expression, context);
  int count = result != nullptr && result->nodesetval != nullptr ? result->nodesetval->nodeNr : -1;
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return count;
}

}  // namespace

TEST(QlvoToQlvi, WritesTheEmbeddedInput) {
  require_catalog();
  Fixture f;
  make_output(f, false);
  std::string kept = f.dir + "/kept.qlvi";
  ASSERT_EQ(qel_qlvo_to_qlvi_xslt(f.qlvo.c_str(), kept.c_str(), nullptr), 1);
  qel_input *read = nullptr;
  ASSERT_EQ(qel_read_input_xml(kept.c_str(), &read), 1);
  EXPECT_EQ(qel_compare_input(f.input, read), 0);
  qel_free_input(read);
  std::string messages;
  EXPECT_EQ(xmllint_valid(kept, messages), 0) << messages;

  std::string renamed = f.dir + "/renamed.qlvi";
  const char *name = "/other place/new & improved.qlvo";
  ASSERT_EQ(qel_qlvo_to_qlvi_xslt(f.qlvo.c_str(), renamed.c_str(), name), 1);
  ASSERT_EQ(qel_read_input_xml(renamed.c_str(), &read), 1);
  EXPECT_STREQ(read->general->outputfile, name);
  EXPECT_EQ(qel_compare_input(f.input, read), 1) << "only the general section differs";
  qel_free_input(read);
}

class QlvoToSpe : public testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(QlvoToSpe, EqualsTheDriverSideFile) {
  require_catalog();
  auto [zero_order, nchannels] = GetParam();
  Fixture f;
  make_output(f, zero_order, nchannels);
  const int n = f.input->general->n_interactions_trajectory;
  for (int convoluted = 0; convoluted <= 1; convoluted++) {
    for (int k = zero_order ? 0 : 1; k <= n; k++) {
      std::string spe = f.dir + "/spectrum_" + std::to_string(convoluted) + "_" + std::to_string(k) + ".spe";
      ASSERT_EQ(qel_qlvo_to_spe_xslt(f.qlvo.c_str(), spe.c_str(), convoluted, k), 1);
      const double *spectrum = convoluted ? f.output->channels_conv[k] : f.output->channels_unconv[k];
      EXPECT_EQ(read_file(spe), driver_spe(*f.input->detector, spectrum)) << spe;
    }
  }
  std::string text = read_file(f.dir + "/spectrum_1_1.spe");
  if (nchannels % 8 == 0)
    EXPECT_EQ(text.back(), '\n');
  else
    EXPECT_EQ(text.substr(text.size() - 5), "     ");
}

INSTANTIATE_TEST_SUITE_P(Layouts, QlvoToSpe,
                         testing::Values(std::make_tuple(false, 203), std::make_tuple(true, 200)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>> &info) {
                           return std::string(std::get<0>(info.param) ? "order_0_" : "orders_1_") +
                                  std::to_string(std::get<1>(info.param)) + "_channels";
                         });

TEST(QlvoToCsv, EqualsTheDriverSideFile) {
  require_catalog();
  for (bool zero_order : {false, true}) {
    Fixture f;
    make_output(f, zero_order);
    const int n = f.input->general->n_interactions_trajectory;
    std::string conv = f.dir + "/conv.csv", unconv = f.dir + "/unconv.csv";
    ASSERT_EQ(qel_qlvo_to_csv_xslt(f.qlvo.c_str(), conv.c_str(), 1), 1);
    ASSERT_EQ(qel_qlvo_to_csv_xslt(f.qlvo.c_str(), unconv.c_str(), 0), 1);
    const int first = zero_order ? 0 : 1;
    EXPECT_EQ(read_file(conv), driver_csv(*f.input->detector, f.output->channels_conv, first, n));
    EXPECT_EQ(read_file(unconv), driver_csv(*f.input->detector, f.output->channels_unconv, first, n));
    std::string text = read_file(conv);
    std::string line = text.substr(0, text.find('\n'));
    EXPECT_EQ(count_of(line, ","), n - first + 2) << line;
    EXPECT_EQ(line.rfind("0,-0.05,", 0), 0u) << line;
  }
}

TEST(QlvoToSvg, DrawsOneCurvePerOrder) {
  require_catalog();
  Fixture f;
  make_output(f, true, 300);
  const int n = f.input->general->n_interactions_trajectory;
  for (unsigned convoluted : {1u, 0u}) {
    std::string svg = f.dir + (convoluted ? "/conv.svg" : "/unconv.svg");
    ASSERT_EQ(qel_qlvo_to_svg_xslt(f.qlvo.c_str(), svg.c_str(), convoluted), 1);
    xmlDoc *doc = parse_well_formed(svg);
    ASSERT_NE(doc, nullptr) << "well-formed";
    const char *ns = "http://www.w3.org/2000/svg";
    EXPECT_EQ(xpath_count(doc, "/s:svg", "s", ns), 1);
    EXPECT_EQ(xpath_count(doc, "//s:path[@class='spectrum']", "s", ns), n + 1);
    EXPECT_EQ(xpath_count(doc, "//s:text[.='Energy (keV)']", "s", ns), 1);
    EXPECT_EQ(xpath_count(doc, "//s:text[.='Intensity (counts)']", "s", ns), 1);
    EXPECT_GE(xpath_count(doc, "//s:text[@class='tick-label']", "s", ns), 6);
    xmlFreeDoc(doc);
    std::string text = read_file(svg);
    EXPECT_EQ(text.find("NaN"), std::string::npos);
    EXPECT_EQ(text.find("Infinity"), std::string::npos);
    EXPECT_NE(text.find(convoluted ? "with the detector response" : "before the detector response"), std::string::npos);
    // Every curve carries one point per channel up to the last counted one.
    if (convoluted) EXPECT_GE(count_of(text, ","), (n + 1) * 200);
  }
  // A renderer draws it.
  std::string png = f.dir + "/conv.png";
  std::string command = "rsvg-convert -o '" + png + "' '" + f.dir + "/conv.svg' 2>&1";
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_GT(read_file(png).size(), 10000u);
  }
}

TEST(QlvoToHtm, ReportCarriesTheData) {
  require_catalog();
  Fixture f;
  make_output(f, false);
  const int n = f.input->general->n_interactions_trajectory;
  std::string htm = f.dir + "/report.html";
  ASSERT_EQ(qel_qlvo_to_htm_xslt(f.qlvo.c_str(), htm.c_str(), 1), 1);
  std::string text = read_file(htm);
  EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
  xmlDoc *doc = parse_well_formed(htm);
  ASSERT_NE(doc, nullptr) << "well-formed";
  const char *h = "http://www.w3.org/1999/xhtml";
  EXPECT_EQ(xpath_count(doc, "//h:section", "h", h), 7);
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='spectra']//*[local-name()='path']", "h", h), n);
  // Line intensities: variance reduction history, two elements, three lines.
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='lines']//h:h3", "h", h), 2);
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='lines']//h:tbody/h:tr", "h", h), 3);
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='channels']//h:tbody/h:tr", "h", h), f.input->detector->nchannels);
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='sample']//h:h3", "h", h), 3);
  xmlFreeDoc(doc);
  for (const char *expected : {"Fe (Z = 26)", "Cu (Z = 29)", "KL3", "6.404", "/data/experiment one/sample.qlvi",
                               "Si drift detector", "Gaussian", "Lorentzian", "Fe-Ni alloy on a polymer foil",
                               "Absorbers in the beam", "Counts with variance reduction"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_EQ(text.find("NaN"), std::string::npos);

  std::string unconv = f.dir + "/unconv.html";
  ASSERT_EQ(qel_qlvo_to_htm_xslt(f.qlvo.c_str(), unconv.c_str(), 0), 1);
  EXPECT_NE(read_file(unconv).find("before the detector response"), std::string::npos);
}

TEST(Conversions, FailWithoutTouchingTheTarget) {
  require_catalog();
  Fixture f;
  make_output(f, false);
  const int n = f.input->general->n_interactions_trajectory;
  std::string target = f.dir + "/kept.spe";
  write_file(target, "a good old file");
  int result = -1;
  // Interaction orders the file does not hold.
  for (int order : {0, n + 1, -1}) {
    std::string messages =
        capture_stderr([&] { result = qel_qlvo_to_spe_xslt(f.qlvo.c_str(), target.c_str(), 1, order); });
    EXPECT_EQ(result, 0) << order;
    EXPECT_NE(messages.find("holds no convoluted spectrum of interaction order " + std::to_string(order)),
              std::string::npos)
        << messages;
  }
  // A target that cannot be saved.
  std::string messages = capture_stderr(
      [&] { result = qel_qlvo_to_csv_xslt(f.qlvo.c_str(), (f.dir + "/none/x.csv").c_str(), 1); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("Could not write to " + f.dir + "/none/x.csv"), std::string::npos) << messages;
  // An output file that does not validate is refused before any stylesheet runs.
  std::string bad = f.dir + "/bad.qlvo";
  write_file(bad, replace_once(read_file(f.qlvo), "<inputfile>", "<inputfile>&secret;"));
  messages = capture_stderr([&] { result = qel_qlvo_to_svg_xslt(bad.c_str(), target.c_str(), 1); });
  EXPECT_EQ(result, 0);
  messages = capture_stderr([&] { result = qel_qlvo_to_htm_xslt((f.dir + "/none.qlvo").c_str(), target.c_str(), 1); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("xmlCtxtReadFile error for"), std::string::npos) << messages;
  // An input file is not an output file.
  std::string qlvi = f.dir + "/input.qlvi";
  ASSERT_EQ(qel_write_input_xml(qlvi.c_str(), f.input), 1);
  messages = capture_stderr([&] { result = qel_qlvo_to_qlvi_xslt(qlvi.c_str(), target.c_str(), nullptr); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("expected qelvox-results"), std::string::npos) << messages;

  EXPECT_EQ(read_file(target), "a good old file");
  EXPECT_EQ(list_dir(f.dir), (std::vector<std::string>{"bad.qlvo", "input.qlvi", "kept.spe", "result.qlvo"}));
}

TEST(Conversions, CommaLocaleGivesTheSameTexts) {
  require_catalog();
  Fixture f;
  make_output(f, true);
  struct Target {
    std::string name;
    int (*convert)(const std::string &, const std::string &);
  } targets[] = {
      {"spe", [](const std::string &q, const std::string &t) { return qel_qlvo_to_spe_xslt(q.c_str(), t.c_str(), 1, 2); }},
      {"csv", [](const std::string &q, const std::string &t) { return qel_qlvo_to_csv_xslt(q.c_str(), t.c_str(), 0); }},
      {"svg", [](const std::string &q, const std::string &t) { return qel_qlvo_to_svg_xslt(q.c_str(), t.c_str(), 1); }},
      {"htm", [](const std::string &q, const std::string &t) { return qel_qlvo_to_htm_xslt(q.c_str(), t.c_str(), 1); }},
      {"qlvi",
       [](const std::string &q, const std::string &t) { return qel_qlvo_to_qlvi_xslt(q.c_str(), t.c_str(), "x.qlvo"); }},
  };
  for (const Target &target : targets) ASSERT_EQ(target.convert(f.qlvo, f.dir + "/point." + target.name), 1);
  CommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma installed";
  for (const Target &target : targets) {
    ASSERT_EQ(target.convert(f.qlvo, f.dir + "/comma." + target.name), 1);
    EXPECT_EQ(read_file(f.dir + "/comma." + target.name), read_file(f.dir + "/point." + target.name)) << target.name;
  }
}

namespace {

std::vector<std::string> xpath_texts(xmlDoc *doc, const char *expression, const char *prefix, const char *uri) {
  xmlXPathContext *context = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(context, BAD_CAST prefix, BAD_CAST uri);
  xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST expression, context);
  std::vector<std::string> texts;
  if (result != nullptr && result->nodesetval != nullptr)
    for (int i = 0; i < result->nodesetval->nodeNr; i++) {
      xmlChar *text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
      texts.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "");
      xmlFree(text);
    }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return texts;
}

// The y coordinates of the points of a path's "M x,y L x,y h2 ..." data.
std::vector<double> path_ys(const std::string &d) {
  std::vector<double> ys;
  static const std::regex point("[ML]([-0-9.]+),([-0-9.]+)");
  for (std::sregex_iterator it(d.begin(), d.end(), point), end; it != end; ++it)
    ys.push_back(std::strtod((*it)[2].str().c_str(), nullptr));
  return ys;
}

bool renders(const std::string &svg) {
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) return true;
  const std::string png = svg + ".png";
  return std::system(("rsvg-convert -o '" + png + "' '" + svg + "' 2>&1").c_str()) == 0 && read_file(png).size() > 10000;
}

}  // namespace

// What a reader of the plot needs: the strongest lines named above their
// peaks, one style of decade labels, an energy axis up to the highest
// excitation energy, the orders told apart, and no curve along the axis
// where channels hold nothing.
TEST(QlvoToSvg, LabelsLinesAndKeepsEmptyChannelsOffTheAxis) {
  require_catalog();
  Fixture f;
  make_output(f, false, 300);
  const int n = f.input->general->n_interactions_trajectory;
  const char *ns = "http://www.w3.org/2000/svg";
  const double plot_bottom = 480;  // plot top 70 plus the plot area's 410
  for (unsigned convoluted : {1u, 0u}) {
    SCOPED_TRACE(convoluted ? "convoluted" : "unconvoluted");
    const std::string svg = f.dir + (convoluted ? "/labels-conv.svg" : "/labels-unconv.svg");
    ASSERT_EQ(qel_qlvo_to_svg_xslt(f.qlvo.c_str(), svg.c_str(), convoluted), 1);
    EXPECT_TRUE(renders(svg));
    xmlDoc *doc = parse_well_formed(svg);
    ASSERT_NE(doc, nullptr);

    // The history's lines, strongest first, by element symbol and line.
    // Fe KM3 lies too close to the stronger Fe KL3 for a label of its own;
    // Cu KL2 has no peak before the detector response.
    const std::vector<std::string> labels = xpath_texts(doc, "//s:text[@class='line-label']", "s", ns);
    EXPECT_EQ(labels, convoluted ? (std::vector<std::string>{"Fe KL3", "Cu KL2"}) : std::vector<std::string>{"Fe KL3"});

    // Decades all as powers of ten; the energy axis reaches 40 keV, the
    // highest excitation energy, beyond the last channel (29.95 keV).
    const int y_ticks = xpath_count(doc, "//s:text[@class='tick-label'][@text-anchor='end']", "s", ns);
    EXPECT_GE(y_ticks, 3);
    EXPECT_EQ(xpath_count(doc, "//s:text[@class='tick-label'][@text-anchor='end'][s:tspan[@class='exponent']]", "s", ns),
              y_ticks);
    double highest_tick = 0;
    for (const std::string &tick : xpath_texts(doc, "//s:text[@class='tick-label'][@text-anchor='middle']", "s", ns))
      highest_tick = std::max(highest_tick, std::strtod(tick.c_str(), nullptr));
    EXPECT_GE(highest_tick, 40.0);

    // The highest order solid, the first dashed; the legend says the
    // orders are cumulative.
    EXPECT_EQ(xpath_texts(doc, ("//s:path[@data-interaction='" + std::to_string(n) + "']/@stroke-dasharray").c_str(),
                          "s", ns),
              std::vector<std::string>{"none"});
    EXPECT_EQ(xpath_texts(doc, "//s:path[@data-interaction='1']/@stroke-dasharray", "s", ns),
              std::vector<std::string>{"8 4"});
    EXPECT_EQ(xpath_count(doc, "//s:g[@class='legend']//s:text[contains(., 'cumulative')]", "s", ns), 1);

    // No point of any curve lies on the axis: channels below one count are
    // left out, which splits the sparse unconvoluted curves into pieces.
    for (const std::string &d : xpath_texts(doc, "//s:path[@class='spectrum']/@d", "s", ns)) {
      const std::vector<double> ys = path_ys(d);
      EXPECT_FALSE(ys.empty());
      for (double y : ys) EXPECT_LT(y, plot_bottom) << d.substr(0, 80);
      if (!convoluted) EXPECT_GT(std::count(d.begin(), d.end(), 'M'), 1) << d.substr(0, 80);
    }
    xmlFreeDoc(doc);
  }
}

// The report: the table of orders says what it holds, line tables are
// sorted by intensity with the faint lines folded away, every number has
// one format, and the detector and run settings stand with the set-up.
TEST(QlvoToHtm, SortsLinesFoldsFaintOnesAndFormatsNumbersAlike) {
  require_catalog();
  Fixture f;
  make_output(f, false);
  // Fe: KL3 far weaker than KM3 (below 1e-4 of it), listed first.
  for (qel_fluorescence_line_counts *history : {f.output->var_red_history, f.output->brute_force_history}) {
    history[0].lines[0].total_counts = 50.0;
    history[0].lines[1].total_counts = 1.0e6;
  }
  ASSERT_EQ(qel_write_output_xml(f.qlvo.c_str(), f.output), 1);
  const std::string htm = f.dir + "/sorted.html";
  ASSERT_EQ(qel_qlvo_to_htm_xslt(f.qlvo.c_str(), htm.c_str(), 1), 1);
  xmlDoc *doc = parse_well_formed(htm);
  ASSERT_NE(doc, nullptr);
  const char *h = "http://www.w3.org/1999/xhtml";
  EXPECT_EQ(xpath_count(doc, "//h:section[@id='spectra']//h:th[. = 'Highest channel count']", "h", h), 1);
  // The first Fe table lists KM3; KL3 is folded into the details below it.
  const std::string fe = "//h:section[@id='lines']/h:h3[starts-with(., 'Fe')]";
  const std::vector<std::string> shown =
      xpath_texts(doc, (fe + "/following-sibling::h:table[1]/h:tbody/h:tr/h:td[1]").c_str(), "h", h);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].substr(0, 3), "KM3");
  const std::vector<std::string> folded =
      xpath_texts(doc, (fe + "/following-sibling::h:details[1]//h:tbody/h:tr/h:td[1]").c_str(), "h", h);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].substr(0, 3), "KL3");
  // The detector's response parameters and the run's settings.
  for (const char *fact : {"Fano factor", "Electronic noise", "Pulse width", "Live time", "Variance reduction"})
    EXPECT_EQ(xpath_count(doc, ("//h:table[@class='facts']//h:th[. = '" + std::string(fact) + "']").c_str(), "h", h), 1)
        << fact;
  EXPECT_EQ(xpath_texts(doc, "//h:th[. = 'Variance reduction']/following-sibling::h:td", "h", h),
            std::vector<std::string>{"on (forced detection)"});
  EXPECT_EQ(xpath_texts(doc, "//h:th[. = 'Fano factor']/following-sibling::h:td", "h", h),
            std::vector<std::string>{"0.12"});
  xmlFreeDoc(doc);
  // No number outside the plot in C's exponent notation: large and small
  // values are written as powers of ten.
  std::string text = read_file(htm);
  for (const auto &[open, close] : {std::pair<std::string, std::string>{"<svg", "</svg>"}, {"<style", "</style>"}})
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
      const std::size_t end = text.find(close, at);
      text.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
  EXPECT_FALSE(std::regex_search(text, std::regex("[0-9]e[-+]?[0-9]"))) << "exponent notation in the report";
  EXPECT_NE(text.find("1.000 × 10<sup>10</sup>"), std::string::npos);  // the 8.04 keV line's 1e10 photons/s
}
