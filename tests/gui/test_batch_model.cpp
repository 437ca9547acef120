// Batch mode's plain rules: the parameter tree's rows and selection, the
// range wizard's proposals and checks, the generated input files, the
// runner's command line and the archive plot's numbers.

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "batch_test_support.h"
#include "model/archive_plot_values.h"
#include "model/batch_generator.h"
#include "model/batch_ranges.h"
#include "model/parameter_tree.h"
#include "model/run_arguments.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "support/test_files.h"

namespace {

using namespace qelvox_gui;

// Lets Input own a record allocated by the C reader: qel_free_input runs at the end of the scope,
// also when an ASSERT leaves the test early. std::unique_ptr skips the call for a null pointer.
struct InputFree {
  void operator()(qel_input *input) const { qel_free_input(input); }
};
using Input = std::unique_ptr<qel_input, InputFree>;

// The checks are EXPECT because gtest's ASSERT needs a function returning void. A failed read is
// therefore recorded and the helper still returns, with the pointer the reader stored or null.
Input read_example(const std::string &name) {
  EXPECT_EQ(qel_xmlLoadCatalog(), 1);
  qel_input *input = nullptr;
  EXPECT_EQ(qel_read_input_xml((std::string(QEL_EXAMPLES_DIR) + "/" + name).c_str(), &input), 1);
  return Input(input);
}

// The counterpart of read_example for text in memory, such as a serialised input that a test has
// edited.
Input read_text(const std::string &text) {
  EXPECT_EQ(qel_xmlLoadCatalog(), 1);
  qel_input *input = nullptr;
  EXPECT_EQ(qel_read_input_xml_from_string(text.c_str(), &input), 1);
  return Input(input);
}

// A layer of the given elements and percentages replaces the first layer.
void set_first_layer(qel_input &input, std::vector<int> Z, std::vector<double> percent, double thickness = 0.1) {
  qel_layer &layer = input.composition->layers[0];
  // The reader's arrays are released with g_free and replaced by g_new ones, so the layer goes on
  // owning GLib memory, with n_elements entries in each array.
  g_free(layer.Z);
  g_free(layer.weight);
  layer.n_elements = static_cast<int>(Z.size());
  layer.Z = g_new(int, Z.size());
  layer.weight = g_new(double, Z.size());
  for (std::size_t k = 0; k < Z.size(); ++k) {
    layer.Z[k] = Z[k];
    // The record holds fractions where the XML shows percentages: 40 is stored as 0.4. percent is
    // indexed along with Z and needs at least as many entries.
    layer.weight[k] = percent[k] / 100.0;
  }
  layer.thickness = thickness;
}

// Returns what a shell command printed, gathered in pieces of up to 255 characters. The result is
// empty if popen fails, and the exit status is not looked at, so callers judge a command by its
// text alone.
std::string run_output(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  return text;
}

// XPath's string() gives the text of the first node selected, or nothing if there is none. Both
// arguments stand in single quotes for the shell, so neither may contain one.
std::string xml_text_at(const std::string &file, const std::string &xpath) {
  return run_output("xmllint --xpath 'string(" + xpath + ")' '" + file + "' 2>/dev/null");
}

// ------------------------------------------------------------ parameter tree

TEST(ParameterTree, EveryRowsXPathSelectsOneNodeOfTheSerialisedInput) {
  for (const char *example : {"brass-tube.qlvi", "painted-panel.qlvi", "gold-film-synchrotron.qlvi"}) {
    SCOPED_TRACE(example);
    Input input = read_example(example);
    const std::string dir = qel_test::scratch_dir();
    const std::string file = dir + "/serialised.qlvi";
    // The paths are tried on the serialised record the rows come from, not on the example file,
    // whose elements may stand in another order.
    qel_test::write_file(file, serialise_input(*input));
    std::vector<ParameterRow> rows = parameter_tree_rows(*input);
    // With no rows at all the comparisons below would pass without comparing anything.
    ASSERT_GT(rows.size(), 40u);
    // One xmllint run for every row: the counts, one per line.
    std::string script;
    for (const ParameterRow &row : rows) script += "xpath count(" + row.xpath + ")\n";
    qel_test::write_file(dir + "/script", script);
    std::string counts = run_output("xmllint --shell '" + file + "' < '" + dir + "/script' 2>&1");
    std::istringstream lines(counts);
    std::vector<std::string> values;
    // The shell's prompts are mixed with its answers, so only lines reporting a number are kept,
    // cut after the colon: "Object is a number : 1" leaves "1". A path that cannot be evaluated
    // gives no such line; the size check then fails and shows the whole output, before values
    // could be compared with the wrong rows.
    for (std::string line; std::getline(lines, line);)
      if (line.find("Object is a number : ") != std::string::npos) values.push_back(line.substr(line.find(" : ") + 3));
    ASSERT_EQ(values.size(), rows.size()) << counts;
    // A count of 0 is a path that leads nowhere, and 2 or more one that does not settle which
    // value a scan changes.
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(values[k], "1") << rows[k].xpath;
  }
}

TEST(ParameterTree, RowsCarryTheirFlagsAndSelectability) {
  Input input = read_example("painted-panel.qlvi");
  std::vector<ParameterRow> rows = parameter_tree_rows(*input);
  // Looks a row up by its exact path. For a missing one it records a failure and hands back the
  // first row, so that the remaining checks still run. The references point into rows, which must
  // not change while they are in use.
  auto find = [&](const std::string &xpath) -> const ParameterRow & {
    for (const ParameterRow &row : rows)
      if (row.xpath == xpath) return row;
    ADD_FAILURE() << "no row " << xpath;
    return rows.front();
  };
  // Two discrete lines: no energy is offered; the Gaussian one offers its width.
  EXPECT_FALSE(find("/qelvox/excitation/discrete[1]/energy").selectable);
  const ParameterRow &width = find("/qelvox/excitation/discrete[1]/scale_parameter");
  EXPECT_EQ(width.label, "standard_deviation");
  EXPECT_TRUE(width.selectable);
  // The flags are compared whole: a bit too many fails just as a missing one does.
  EXPECT_EQ(width.allowed, PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE);
  EXPECT_EQ(find("/qelvox/excitation/discrete[1]/scale_parameter/@distribution_type").value, "gaussian");
  // A one-element layer shows but does not offer its fraction.
  const ParameterRow &beryllium = find("/qelvox/absorbers/detector_path/layer[1]/element[1]/weight_fraction");
  EXPECT_EQ(beryllium.value, "100");
  EXPECT_FALSE(beryllium.selectable);
  // Scanning a fraction needs other elements in the layer to take up the difference; a lone
  // element has to stay at 100.
  const ParameterRow &nitrogen = find("/qelvox/absorbers/excitation_path/layer[1]/element[1]/weight_fraction");
  EXPECT_TRUE(nitrogen.selectable);
  EXPECT_EQ(nitrogen.allowed, PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION);
  EXPECT_EQ(find("/qelvox/general/n_photons_line").allowed, PARAMETER_LONG | PARAMETER_STRICT_POSITIVE);
  EXPECT_EQ(find("/qelvox/detector/detector_type").value, "Si Drift Detector");
  // Without a collimator its rows are not offered.
  EXPECT_FALSE(find("/qelvox/geometry/collimator_height").selectable);
  // Scans take fractional steps, such as 0.1 to 0.2 in ten, so a row on offer has to accept a
  // double.
  for (const ParameterRow &row : rows)
    if (row.selectable) EXPECT_TRUE(row.allowed & PARAMETER_DOUBLE) << row.xpath;
}

TEST(ParameterTree, SelectionRules) {
  // The last two fields tell layers apart and count the layer's children. The count is two more
  // than the number of elements: 4 for a two-element layer, 5 for a three-element one.
  const SelectedParameter fraction_a{true, PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION, "1:0", 4};
  const SelectedParameter fraction_b = fraction_a;
  SelectedParameter fraction_of_three = fraction_a;
  fraction_of_three.layer_children = 5;
  SelectedParameter other_layer = fraction_a;
  other_layer.layer = "1:1";
  const SelectedParameter density{true, PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE, "1", 2};
  const SelectedParameter group{false, 0, "", 0};
  struct Case {
    const char *what;
    std::vector<SelectedParameter> rows;
    SelectionVerdict verdict;
  };
  // Two fractions scanned in one layer need a third element to absorb the change: with only two,
  // 30 fixes the other at 70. The same pair passes when the layer has a third element or the
  // fractions belong to different layers. Three rows are refused for their number, although
  // density is accepted alone.
  const Case cases[] = {
      {"nothing", {}, SelectionVerdict::refuse},
      {"one selectable", {density}, SelectionVerdict::accept},
      {"one group row", {group}, SelectionVerdict::refuse},
      {"a group in a pair", {density, group}, SelectionVerdict::refuse},
      {"two fractions of a two-element layer", {fraction_a, fraction_b}, SelectionVerdict::same_layer_too_few},
      {"two fractions of a three-element layer", {fraction_of_three, fraction_of_three}, SelectionVerdict::accept},
      {"fractions of two layers", {fraction_a, other_layer}, SelectionVerdict::accept},
      {"a fraction and a density", {fraction_a, density}, SelectionVerdict::accept},
      {"three rows", {density, density, density}, SelectionVerdict::too_many_rows},
  };
  for (const Case &c : cases) EXPECT_EQ(judge_parameter_selection(c.rows), c.verdict) << c.what;
}

// ------------------------------------------------------------ range wizard

TEST(RangeWizard, ProposalsStayBelowAHundredAndEnd) {
  struct Case {
    double cur1, cur2;
    bool same_layer;
    int allowed;
    const char *end1, *end2;
    bool fits;
  };
  const int fraction = PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION;
  // The expected ends come from a step of 1 that shrinks tenfold until the end fits below 100.
  // From 99.95, adding 1 or 0.1 goes too high and 0.01 gives 99.96. A pair is judged by its sum:
  // 60 and 38.5 have no room for 1 each (100.5) but do for 0.1 each (98.7). 0.5 is not a weight
  // fraction and simply gets the 1.
  const Case cases[] = {
      {30, 20, true, fraction, "31", "21", true},
      {60, 38.5, true, fraction, "60.1", "38.6", true},
      {99.95, 0, false, fraction, "99.96", "", true},
      {0.5, 0, false, PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE, "1.5", "", true},
      // No room left: the search ends, and the end stays at the start.
      {100, 0, false, fraction, "100", "", false},
      {100, 50, true, fraction, "100", "50", false},
  };
  for (const Case &c : cases) {
    if (c.same_layer) {
      auto pair = propose_same_layer_range(c.cur1, c.cur2);
      // Comparing the printed text keeps the last binary digits of a sum such as 38.5 + 0.1 out of
      // the check.
      EXPECT_EQ(proposal_text(pair[0].end), c.end1) << c.cur1;
      EXPECT_EQ(proposal_text(pair[1].end), c.end2) << c.cur2;
      EXPECT_EQ(pair[0].fits, c.fits);
    } else {
      RangeProposal p = propose_range(c.cur1, c.allowed);
      EXPECT_EQ(proposal_text(p.end), c.end1) << c.cur1;
      EXPECT_EQ(p.fits, c.fits);
    }
  }
}

TEST(RangeWizard, EveryEntryIsCheckedOnEveryChange) {
  // Each page check takes the texts for start, end and steps with their flags, then the same for
  // an optional second parameter, and last whether both are fractions of one layer. marked counts
  // through the entries in that order, so the second parameter's start is entry 3.
  const int fraction = PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION;
  const int strict = PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE;
  const int positive = PARAMETER_DOUBLE | PARAMETER_POSITIVE;
  // "abc" in Start stays red and the page incomplete whatever else is edited.
  RangePageCheck letters = check_range_page({"abc", "2", "10"}, strict, std::nullopt, 0, false);
  EXPECT_TRUE(letters.marked[0]);
  EXPECT_FALSE(letters.complete);
  RangePageCheck negative = check_range_page({"-5", "2", "10"}, strict, std::nullopt, 0, false);
  EXPECT_TRUE(negative.marked[0]);
  EXPECT_FALSE(negative.complete);
  // PARAMETER_POSITIVE admits 0 as a start, but the end still has to lie above the start, so 0 to
  // 0 is refused.
  EXPECT_TRUE(check_range_page({"0", "1", "10"}, positive, std::nullopt, 0, false).complete);
  EXPECT_FALSE(check_range_page({"0", "0", "10"}, positive, std::nullopt, 0, false).complete);
  // Either end may be the mistyped one, so both are marked.
  RangePageCheck reversed = check_range_page({"2", "1", "10"}, strict, std::nullopt, 0, false);
  EXPECT_TRUE(reversed.marked[0] && reversed.marked[1]);
  // "2x" begins with a valid number: the whole text has to be one, not just its start.
  for (const char *steps : {"0", "-3", "", "2x"}) {
    RangePageCheck bad = check_range_page({"1", "2", steps}, strict, std::nullopt, 0, false);
    EXPECT_TRUE(bad.marked[2]) << steps;
    EXPECT_FALSE(bad.complete) << steps;
  }
  // The second parameter's entries count as much as the first's.
  EXPECT_FALSE(check_range_page({"1", "2", "10"}, strict, RangeTexts{"x", "2", "3"}, strict, false).complete);
  // Within one layer the ends are added up. 60 + 41 = 101 is too much, and all four start and end
  // entries are marked although each range would pass by itself. 59 + 41 = 100 is accepted, so the
  // limit itself is allowed, and the step counts 2 and 3 need not agree.
  RangePageCheck sum = check_range_page({"30", "60", "10"}, fraction, RangeTexts{"20", "41", "10"}, fraction, true);
  EXPECT_FALSE(sum.complete);
  EXPECT_TRUE(sum.marked[0] && sum.marked[1] && sum.marked[3] && sum.marked[4]);
  EXPECT_TRUE(check_range_page({"30", "59", "2"}, fraction, RangeTexts{"20", "41", "3"}, fraction, true).complete);
  EXPECT_FALSE(check_range_page({"99.5", "100.5", "2"}, fraction, std::nullopt, 0, false).complete);
}

// ------------------------------------------------------------ generated inputs

struct Generated {
  // Kept beside the file lists because the expected file names are built from it.
  std::string dir;
  BatchFiles files;
};

// 4242 is the number that goes into the file names, as in qel_4242_3_0.qlvi; being fixed, it lets
// a test predict them. A failure is recorded with its error text, and g is returned as far as it
// was filled.
Generated generate(const qel_input &input, const ScannedValue &first, const std::optional<ScannedValue> &second) {
  Generated g{qel_test::scratch_dir(), {}};
  std::string error;
  EXPECT_TRUE(generate_batch_inputs(input, "input.qlvi", first, second, g.dir, 4242, g.files, error)) << error;
  return g;
}

// g_ascii_strtod reads a dot as the decimal point in any locale and stops at a trailing newline. A
// path that selects nothing gives empty text and so comes out as 0.
double number_at(const std::string &file, const std::string &xpath) {
  std::string text = xml_text_at(file, xpath);
  return g_ascii_strtod(text.c_str(), nullptr);
}

TEST(BatchInputs, AThicknessScanReadsBackExactly) {
  Input input = read_example("brass-tube.qlvi");
  const std::string xpath = "/qelvox/composition/layer[1]/thickness";
  Generated g = generate(*input, {xpath, PARAMETER_DOUBLE | PARAMETER_STRICT_POSITIVE, 0.1, 0.2, 10}, std::nullopt);
  // Ten steps make 11 values, both ends included: file 3 holds 0.1 + 3 * 0.1 / 10 = 0.13.
  ASSERT_EQ(g.files.inputs.size(), 11u);
  for (int i = 0; i <= 10; ++i) {
    const std::string &file = g.files.inputs[i];
    // The name ends with the steps of the first and the second value; the second stays 0 when only
    // one is scanned.
    EXPECT_EQ(file, g.dir + "/qel_4242_" + std::to_string(i) + "_0.qlvi");
    qel_input *read = nullptr;
    ASSERT_EQ(qel_read_input_xml(file.c_str(), &read), 1) << file;
    // The match is exact, so the file must carry enough digits to give the same double back. The
    // expected value multiplies before it divides; the other order could differ in the last bit.
    EXPECT_EQ(read->composition->layers[0].thickness, 0.1 + i * (0.2 - 0.1) / 10) << i;
    // Each input names its own output file, and outputs lists them in the order of inputs.
    EXPECT_EQ(std::string(read->general->outputfile), g.files.outputs[i]);
    qel_free_input(read);
  }
  // A fine scan keeps every step apart.
  Generated fine =
      generate(*input, {"/qelvox/excitation/discrete[1]/energy", PARAMETER_DOUBLE, 20, 20.0001, 10}, std::nullopt);
  std::vector<double> energies;
  for (const std::string &file : fine.files.inputs)
    energies.push_back(number_at(file, "/qelvox/excitation/discrete[1]/energy"));
  // The steps are 0.00001 wide. Written with six significant digits, 20.00001 would become 20 and
  // neighbouring files would hold the same energy.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(energies[i], scan_value(20, 20.0001, 10, i));
  for (int i = 1; i <= 10; ++i) EXPECT_GT(energies[i], energies[i - 1]);
}

TEST(BatchInputs, TheOtherFractionsOfTheLayerKeepItsTotal) {
  Input input = read_example("brass-tube.qlvi");
  set_first_layer(*input, {29, 30, 82}, {40, 35, 25});
  const std::string base = "/qelvox/composition/layer[1]/element";
  const int fraction = PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION;
  Generated g = generate(*input, {base + "[1]/weight_fraction", fraction, 40, 50, 1}, std::nullopt);
  ASSERT_EQ(g.files.inputs.size(), 2u);
  // The first fraction goes from 40 to 50, and the other two share the remaining 50 in their old
  // ratio of 35 to 25: 29.17 and 20.83, which brings the total back to 100.
  EXPECT_DOUBLE_EQ(number_at(g.files.inputs[1], base + "[1]/weight_fraction"), 50);
  EXPECT_DOUBLE_EQ(number_at(g.files.inputs[1], base + "[2]/weight_fraction"), 50.0 * 35 / 60);
  EXPECT_DOUBLE_EQ(number_at(g.files.inputs[1], base + "[3]/weight_fraction"), 50.0 * 25 / 60);

  // Two fractions of one layer: the other two share what is left.
  set_first_layer(*input, {13, 14, 29, 30}, {30, 20, 30, 20});
  Generated pair = generate(*input, {base + "[1]/weight_fraction", fraction, 30, 36, 1},
                            ScannedValue{base + "[2]/weight_fraction", fraction, 20, 24, 1});
  // One step for each value makes 2 * 2 files, and the last has both at their end. 36 + 24 leave
  // 40, split 30 to 20 between the other two elements: 24 and 16.
  ASSERT_EQ(pair.files.inputs.size(), 4u);
  const std::string &last = pair.files.inputs[3];
  EXPECT_DOUBLE_EQ(number_at(last, base + "[3]/weight_fraction"), 24);
  EXPECT_DOUBLE_EQ(number_at(last, base + "[4]/weight_fraction"), 16);
}

TEST(BatchInputs, TheChosenElementIsTheRecordsNotTheFilesOrder) {
  // The file names Cu before Fe; the record (and the tree) hold Fe first.
  Input example = read_example("brass-tube.qlvi");
  std::string text = serialise_input(*example);
  const std::string from = "<atomic_number>29</atomic_number>";
  const std::string to = "<atomic_number>26</atomic_number>";
  std::size_t zinc = text.find("<atomic_number>30</atomic_number>");
  ASSERT_NE(zinc, std::string::npos);
  // from only lends its length: the text replaced is zinc's entry, which is just as long.
  text.replace(zinc, from.size(), to);  // Cu 60.5, Fe 37, Pb 2.5 as written
  Input input = read_text(text);
  std::vector<ParameterRow> rows = parameter_tree_rows(*input);
  std::string fe_xpath;
  // An element's fraction is the row right after its atomic number, hence k + 1, and the loop ends
  // one row early to keep that index in range. The tree shows the symbol Fe, not 26.
  for (std::size_t k = 0; k + 1 < rows.size(); ++k)
    if (rows[k].label == "atomic_number" && rows[k].value == "Fe") fe_xpath = rows[k + 1].xpath;
  ASSERT_FALSE(fe_xpath.empty());
  Generated g = generate(*input, {fe_xpath, PARAMETER_DOUBLE | PARAMETER_WEIGHT_FRACTION, 37, 47, 1}, std::nullopt);
  qel_input *read = nullptr;
  ASSERT_EQ(qel_read_input_xml(g.files.inputs[1].c_str(), &read), 1);
  const qel_layer &layer = read->composition->layers[0];
  // Elements are found by atomic number, as their position is what is being tested. Iron goes from
  // 37 to 47 percent, which leaves 53 for copper and lead. They held 60.5 + 2.5 = 63 before, so
  // copper gets 53 * 60.5 / 63, about 50.9.
  for (int k = 0; k < layer.n_elements; ++k)
    if (layer.Z[k] == 26)
      EXPECT_NEAR(layer.weight[k], 0.47, 1e-12);
    else if (layer.Z[k] == 29)
      EXPECT_NEAR(layer.weight[k], 0.53 * 60.5 / 63, 1e-12);
  qel_free_input(read);
}

TEST(BatchInputs, TwoValuesAreWrittenRowByRow) {
  Input input = read_example("brass-tube.qlvi");
  Generated g = generate(*input, {"/qelvox/composition/layer[1]/thickness", PARAMETER_DOUBLE, 0.1, 0.3, 2},
                         ScannedValue{"/qelvox/composition/layer[1]/density", PARAMETER_DOUBLE, 8, 9.5, 3});
  ASSERT_EQ(g.files.inputs.size(), 12u);
  // The second value runs fastest, with four files for each thickness: i = 1 and j = 2 is
  // inputs[6], with a thickness of 0.2 and a density of 9.
  int k = 0;
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 3; ++j, ++k) {
      EXPECT_EQ(g.files.inputs[k], g.dir + "/qel_4242_" + std::to_string(i) + "_" + std::to_string(j) + ".qlvi");
      EXPECT_EQ(number_at(g.files.inputs[k], "/qelvox/composition/layer[1]/thickness"), scan_value(0.1, 0.3, 2, i));
      EXPECT_EQ(number_at(g.files.inputs[k], "/qelvox/composition/layer[1]/density"), scan_value(8, 9.5, 3, j));
    }
}

TEST(BatchInputs, BadXPathsAndUnwritableDirectoriesAreReported) {
  Input input = read_example("brass-tube.qlvi");
  BatchFiles files;
  std::string error;
  // Without an index on element the path selects the fraction of more than one element of the
  // brass, and a scan needs a single node.
  EXPECT_FALSE(generate_batch_inputs(*input, "in.qlvi",
                                     {"/qelvox/composition/layer[1]/element/weight_fraction", 33, 1, 2, 1},
                                     std::nullopt, qel_test::scratch_dir(), 1, files, error));
  EXPECT_EQ(error, "XPath error. Aborting batch mode");
  // This path is a good one, so the work gets as far as the first file, which the message then
  // names.
  EXPECT_FALSE(generate_batch_inputs(*input, "in.qlvi", {"/qelvox/composition/layer[1]/thickness", 9, 1, 2, 1},
                                     std::nullopt, "/nonexistent/dir", 1, files, error));
  EXPECT_EQ(error, "Could not write to /nonexistent/dir/qel_1_0_0.qlvi. Aborting batch mode");
}

// ------------------------------------------------------------ the runner's command line

TEST(BatchArguments, OrderVerbosityModuleAndThreads) {
  // The empty braces clear the remaining options, which is why most features show up as --disable
  // arguments below.
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_variance_reduction = 1;
  // The flag true asks for --very-verbose, and 3.7 threads are cut to 3, not rounded to 4.
  std::vector<std::string> argv = build_batch_arguments("/bin/qelvox", options, true, "sa.h5", "er.h5", 3.7, "in.qlvi");
  const std::vector<std::string> expected{"/bin/qelvox",
                                          "--enable-M-lines",
                                          "--disable-radiative-cascade",
                                          "--disable-auger-cascade",
                                          "--enable-variance-reduction",
                                          "--disable-pile-up",
                                          "--disable-poisson",
                                          "--very-verbose",
                                          "--disable-escape-peaks",
                                          "--disable-advanced-compton",
                                          "--with-solid-angles-data=sa.h5",
                                          "--with-escape-ratios-data=er.h5",
                                          "--disable-opencl",
                                          "--set-threads=3",
                                          "in.qlvi"};
  EXPECT_EQ(argv, expected);
  char module[] = "/lib/response.so";
  options.custom_detector_response = module;
  // With no thread count --set-threads drops out, and the module's argument takes place 13 after
  // --disable-opencl, so there are still 15 arguments.
  argv = build_batch_arguments("q", options, false, "a", "b", std::nullopt, "in");
  EXPECT_EQ(argv[7], "--verbose");
  EXPECT_EQ(argv[13], "--custom-detector-response=/lib/response.so");
  EXPECT_EQ(argv.size(), 15u);
}

// ------------------------------------------------------------ archive plot numbers

struct ArchiveFree {
  void operator()(qel_archive *archive) const { qel_free_archive(archive); }
};
using Archive = std::unique_ptr<qel_archive, ArchiveFree>;

// Puts the raw pointer under Archive's ownership. The two numbers count steps, not outputs: 1 and
// 0 go with the two outputs of the test below.
Archive make_archive(std::vector<qel_output *> outputs, int nsteps1, int nsteps2) {
  return Archive(batch_test::make_archive(outputs, nsteps1, nsteps2));
}

using batch_test::make_output;

TEST(ArchivePlotValues, EachStepIsReadWithinItsOwnOutput) {
  // The first output has more channels and orders than the second.
  Archive archive = make_archive({make_output(100, 3, 5), make_output(10, 1, 7)}, 1, 0);
  RegionSettings region;
  region.first_channel = 0;
  region.last_channel = 99;
  region.order = 3;
  std::vector<double> values = region_values(*archive, region);
  ASSERT_EQ(values.size(), 2u);
  // The sum fits channels that hold their order plus a thousandth of their index: over channels 0
  // to 99, row 3 gives 300 + 4950 / 1000.
  EXPECT_NEAR(values[0], 3 * 100 + 4.95, 1e-9);
  EXPECT_EQ(values[1], 0.0);  // no order 3 there
  region.order = 1;
  values = region_values(*archive, region);
  // last_channel is still 99, but the sum has to end at this output's channel 9: 10 + 45 / 1000.
  EXPECT_NEAR(values[1], 10 + 0.045, 1e-9);  // its 10 channels only
  region.cumulative = false;
  region.order = 2;
  values = region_values(*archive, region);
  EXPECT_NEAR(values[0], 100, 1e-9);  // row 2 - row 1, channel by channel
  // Energies below zero or beyond the last channel stay inside the spectrum.
  EXPECT_EQ(channel_of_energy(-1, 0.02, 0.5, 100), 0);
  EXPECT_EQ(channel_of_energy(50, 0.02, 0, 100), 99);
  // 0.05 / 0.02 = 2.5 falls into channel 2. In the same way -1 with an offset of 0.5 gives -75 and
  // 50 gives 2500, which are held to 0 and 99.
  EXPECT_EQ(channel_of_energy(0.05, 0.02, 0, 100), 2);

  LineSettings lines;
  lines.atomic_number = 26;
  lines.line_type = "KL3";
  lines.order = 1;
  values = line_values(*archive, lines);
  EXPECT_EQ(values, (std::vector<double>{5, 7}));
  // Both outputs have this line, yet the element and its line type are listed once.
  std::vector<FluorData> elements = archive_element_list(*archive);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].atomic_number, 26);
  EXPECT_EQ(elements[0].line_types, std::vector<std::string>{"KL3"});
}

TEST(ArchivePlotValues, ZeroStepsAndFlatValuesNeedNoDivision) {
  // Zero steps leave only the start value; dividing by the step count would give 0 / 0.
  EXPECT_EQ(scan_axis(2, 5, 0), std::vector<double>{2});
  EXPECT_EQ(scan_value(3, 3, 4, 2), 3);
  // A single point has no extent, and a plot scaled by maximum minus minimum would divide by 0, so
  // both ranges have to be widened.
  CurveRanges flat = curve_ranges({2}, {0}, false);
  EXPECT_TRUE(std::isfinite(flat.xmin) && std::isfinite(flat.xmax) && flat.xmax > flat.xmin);
  EXPECT_EQ(flat.ymin, 0);
  EXPECT_EQ(flat.ymax, 1);
  CurveRanges equal = curve_ranges({1, 2}, {5, 5}, false);
  EXPECT_GT(equal.ymax, equal.ymin);
  CurveRanges from_zero = curve_ranges({0, 1}, {1, 2}, false);
  EXPECT_EQ(from_zero.xmin, 0);
  std::vector<double> logs{0, 3, 0.5};
  // The floor is the smallest positive value, here 0.5. It replaces the 0, which has no logarithm.
  apply_floor(logs, logarithmic_floor(logs));
  EXPECT_EQ(logs, (std::vector<double>{0.5, 3, 0.5}));
  EXPECT_TRUE(needs_exponential_labels(0.0001, 0.0023));
  EXPECT_TRUE(needs_exponential_labels(0, 2e4));
  EXPECT_FALSE(needs_exponential_labels(0, 0.5));
  EXPECT_FALSE(needs_exponential_labels(0, 0));
  // Values below 1 have negative logarithms, here about -0.30 and -0.10, and the limits must keep
  // their order there too.
  CurveRanges small_log = curve_ranges({0, 1}, {0.5, 0.8}, true);
  EXPECT_GT(small_log.ymax, small_log.ymin);
}

TEST(ArchivePlotValues, CsvOfTwoValuesHasARowPerSecondValue) {
  const int n1 = 2, n2 = 3;
  std::vector<double> x, y, z;
  for (int i = 0; i <= n1; ++i)
    for (int j = 0; j <= n2; ++j) {
      x.push_back(i);
      y.push_back(10 + j);
      // Each cell shows its own two steps, so exchanged rows and columns would be noticed: 103
      // belongs to i = 1, j = 3.
      z.push_back(100 * i + j);
    }
  std::string text = archive_csv_text(x, y, z, n1, n2, true);
  std::istringstream lines(text);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // A header and n2 + 1 = 4 rows. The vectors run through the second value fastest, while the text
  // has the first value across, so row j collects z from places j, j + 4 and j + 8.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n2 + 2));
  EXPECT_EQ(rows[0], ",0,1,2");
  EXPECT_EQ(rows[1], "10,0,100,200");
  EXPECT_EQ(rows[4], "13,3,103,203");
  for (const std::string &row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), ','), n1 + 1) << row;
  // A scan of one value has no header and no z, just x and y on each line.
  EXPECT_EQ(archive_csv_text({1, 2}, {3.5, 1e-7}, {}, 1, 0, false), "1,3.5\n2,1e-07\n");

  std::string error;
  const std::string dir = qel_test::scratch_dir();
  EXPECT_EQ(write_text_file(dir + "/a.csv", text, error), TextFileWrite::written);
  EXPECT_EQ(qel_test::read_file(dir + "/a.csv"), text);
  // The missing directory is not created on the way; the file simply cannot be opened.
  EXPECT_EQ(write_text_file(dir + "/missing/a.csv", text, error), TextFileWrite::not_opened);
  // A full disk is a failed write, not a success.
  if (std::filesystem::exists("/dev/full"))
    EXPECT_EQ(write_text_file("/dev/full", text, error), TextFileWrite::not_written);
}

}  // namespace
