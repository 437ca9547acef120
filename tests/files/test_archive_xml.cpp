// Archive files: gzip-compressed grids of results; every cell filled once.

#include <glib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "files/files_test_support.h"
#include "qel_xml.h"

using namespace files_test;

namespace {

// Collects the text in pieces until gzread returns 0 at the end or a negative value on an error,
// so a damaged file yields what was read up to then. A file that cannot be opened yields an empty
// text.
std::string gunzip(const std::string &path) {
  gzFile file = gzopen(path.c_str(), "rb");
  std::string text;
  char buffer[65536];
  int n = 0;
  while (file != nullptr && (n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  if (file != nullptr) gzclose(file);
  return text;
}

// Returns void because ASSERT_NE needs that. The 9 in the mode asks zlib for its strongest
// compression; the b keeps the bytes unchanged on platforms that translate line ends.
void gzip_to(const std::string &path, const std::string &text) {
  gzFile file = gzopen(path.c_str(), "wb9");
  ASSERT_NE(file, nullptr);
  gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
  gzclose(file);
}

// Compares the scan settings exactly, which works because values such as 0.01 and 30 survive being
// written as short decimals. The spectra go through expect_same_output, which allows for rounding.
void expect_same_archive(const qel_archive *written, const qel_archive *read) {
  EXPECT_EQ(read->nsteps1, written->nsteps1);
  EXPECT_EQ(read->nsteps2, written->nsteps2);
  EXPECT_DOUBLE_EQ(read->start_value1, written->start_value1);
  EXPECT_DOUBLE_EQ(read->end_value1, written->end_value1);
  EXPECT_STREQ(read->xpath1, written->xpath1);
  // A scan of one dimension has no second path, and its second start and end values are not
  // compared.
  if (written->nsteps2 == 0) {
    EXPECT_EQ(read->xpath2, nullptr);
  } else {
    EXPECT_STREQ(read->xpath2, written->xpath2);
    EXPECT_DOUBLE_EQ(read->start_value2, written->start_value2);
    EXPECT_DOUBLE_EQ(read->end_value2, written->end_value2);
  }
  // The bounds are inclusive, since n steps have n + 1 points.
  for (int i = 0; i <= written->nsteps1; i++) {
    for (int j = 0; j <= written->nsteps2; j++) {
      // Failures inside expect_same_output carry no cell of their own; the trace adds it to their
      // messages.
      SCOPED_TRACE("cell " + std::to_string(i) + "," + std::to_string(j));
      const qel_output *output = read->output[i][j];
      // Leaves the function before the null pointer would be followed below.
      ASSERT_NE(output, nullptr);
      expect_same_output(written->output[i][j], output);
      // These three compare addresses, not contents: the reader must fill the side tables with
      // pointers into the cell's output, as sample_archive does, and not with copies.
      EXPECT_EQ(read->input[i][j], output->input);
      EXPECT_EQ(read->inputfiles[i][j], output->inputfile);
      EXPECT_EQ(read->outputfiles[i][j], output->input->general->outputfile);
    }
  }
}

}  // namespace

// The pair holds nsteps1 and nsteps2, the numbers of steps and not of points.
class ArchiveRoundTrip : public testing::TestWithParam<std::pair<int, int>> {};

// Looks at one written file in four ways: its raw first bytes, its unpacked text, what the library
// reads back and what xmllint says about it.
TEST_P(ArchiveRoundTrip, ReadsBackEveryCell) {
  require_catalog();
  auto [nsteps1, nsteps2] = GetParam();
  std::string dir = scratch_dir();
  std::string path = dir + "/batch.qlva";
  qel_archive *archive = sample_archive(nsteps1, nsteps2);
  ASSERT_EQ(qel_write_archive_xml(path.c_str(), archive), 1);
  std::string raw = read_file(path);
  // Guards the two index accesses that follow.
  ASSERT_GE(raw.size(), 2u);
  // These two bytes open every gzip file. The cast matters where char is signed, because 0x8b
  // would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);

  std::string text = gunzip(path);
  // Searching backwards from position 0 can match nowhere but at the start, so a result of 0 means
  // that the text begins with this header.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE qelvox-archive SYSTEM "
                       "\"http://qelvox.invalid/dtd/qelvox-1.0.dtd\">\n<!--",
                       0),
            0u);
  // The trailing blank restricts the count to start tags with attributes. The 2 x 1 grid must have
  // 3 * 2 = 6 of them, the 4 x 0 grid 5 and the 0 x 0 grid 1.
  EXPECT_EQ(count_of(text, "<qelvox-results "), (nsteps1 + 1) * (nsteps2 + 1));
  EXPECT_EQ(count_of(text, "<svg_graphs"), 0);
  EXPECT_EQ(count_of(text, "<start_value2>"), nsteps2 > 0 ? 1 : 0);
  EXPECT_EQ(count_of(text, "<xpath2>"), nsteps2 > 0 ? 1 : 0);
  // Steps are numbered from 0, so the last cell carries nsteps1 and nsteps2 themselves.
  EXPECT_NE(text.find("<qelvox-results version=\"1.0\" step1=\"" + std::to_string(nsteps1) + "\" step2=\"" +
                      std::to_string(nsteps2) + "\">"),
            std::string::npos);

  qel_archive *again = nullptr;
  ASSERT_EQ(qel_read_archive_xml(path.c_str(), &again), 1);
  expect_same_archive(archive, again);
  qel_free_archive(again);

  std::string messages;
  // Has a program outside the library confirm that the file obeys the document type definition
  // found through the installed catalog.
  EXPECT_EQ(xmllint_valid(path, messages), 0) << messages;
  qel_free_archive(archive);
}

// Covers a scan of two dimensions, one of a single dimension and a lone cell. The generated names,
// such as grid_2x1, keep to letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Grids, ArchiveRoundTrip,
                         testing::Values(std::make_pair(2, 1), std::make_pair(4, 0), std::make_pair(0, 0)),
                         [](const testing::TestParamInfo<std::pair<int, int>> &info) {
                           return "grid_" + std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// Grids that only a foreign writer could produce: each refused with its
// reason, never read with a hole.
struct GridFault {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  std::string (*edit)(const std::string &text);
  // Looked for anywhere in the captured standard error. Where it ends in a line break, the
  // reported line has to end there too.
  const char *message;
};

namespace {

// Returns the whole element of one cell with both its tags. The start tag must match the writer's
// attribute order and spacing character by character.
std::string results_element(const std::string &text, int step1, int step2) {
  std::string start = "<qelvox-results version=\"1.0\" step1=\"" + std::to_string(step1) + "\" step2=\"" +
                      std::to_string(step2) + "\">";
  std::size_t begin = text.find(start);
  std::size_t end = text.find("</qelvox-results>", begin);
  EXPECT_NE(begin, std::string::npos);
  // The 17 is the length of the closing tag, which the search position points to the start of.
  return text.substr(begin, end + 17 - begin);
}

std::string remove_results(const std::string &text, int step1, int step2) {
  return replace_once(text, results_element(text, step1, step2), "");
}

// The edits assume the archive of sample_archive(2, 1): step1 from 0 to 2, step2 from 0 to 1, six
// results.
const GridFault grid_faults[] = {
    {"one_result_too_few", [](const std::string &t) { return remove_results(t, 2, 1); },
     "qel_read_archive_xml: nfiles/nsteps mismatch\n"},
    {"one_result_too_many",
     [](const std::string &t) {
       // Seven results face six cells. The copy also repeats cell 0,0, but the expected message is
       // the one about the number of files.
       std::string extra = results_element(t, 0, 0);
       return replace_once(t, "</qelvox-archive>", extra + "</qelvox-archive>");
     },
     "qel_read_archive_xml: nfiles/nsteps mismatch\n"},
    {"cell_twice_another_empty",
     [](const std::string &t) {
       // The number of results stays at six, so counting them cannot reveal this fault: cell 1,0
       // is filled twice and cell 1,1 not at all.
       return replace_once(t, "step1=\"1\" step2=\"1\"", "step1=\"1\" step2=\"0\"");
     },
     "results of step1 1 step2 0 occur twice"},
    {"step_outside_grid",
     [](const std::string &t) { return replace_once(t, "step1=\"2\" step2=\"1\"", "step1=\"3\" step2=\"1\""); },
     "results of step1 3 step2 1 lie outside the grid"},
    {"negative_step",
     [](const std::string &t) { return replace_once(t, "step1=\"2\" step2=\"1\"", "step1=\"2\" step2=\"-1\""); },
     "lie outside the grid"},
    {"bad_step_attribute",
     [](const std::string &t) { return replace_once(t, "step1=\"2\" step2=\"1\"", "step1=\"2\" step2=\"one\""); },
     "error reading in step2 attribute of xml file\n"},
    {"negative_nsteps", [](const std::string &t) { return replace_once(t, "<nsteps1>2<", "<nsteps1>-2<"); },
     "qel_read_archive_xml: could not read nsteps1\n"},
    {"bad_start_value",
     [](const std::string &t) { return replace_once(t, "<start_value2>10<", "<start_value2>ten<"); },
     "qel_read_archive_xml: could not read start_value2\n"},
    {"results_before_scan_values",
     [](const std::string &t) {
       // Moves one result without changing its content, so the order of the elements is the sole
       // fault, and that is for validation to find.
       std::string first = results_element(t, 0, 0);
       std::string without = replace_once(t, first, "");
       return replace_once(without, "<start_value1>", first + "<start_value1>");
     },
     "Error validating"},
};

}  // namespace

class ArchiveGridFault : public testing::TestWithParam<GridFault> {};

TEST_P(ArchiveGridFault, IsRefused) {
  require_catalog();
  const GridFault &fault = GetParam();
  std::string dir = scratch_dir();
  std::string path = dir + "/batch.qlva";
  qel_archive *archive = sample_archive(2, 1);
  ASSERT_EQ(qel_write_archive_xml(path.c_str(), archive), 1);
  // The comparison needs only the file, so the records can go before it is damaged.
  qel_free_archive(archive);
  // The argument is evaluated first, so the old text is completely in memory before gzip_to opens
  // the same path and truncates it.
  gzip_to(path, fault.edit(gunzip(path)));

  qel_archive *read = nullptr;
  // Starts at neither 0 nor 1, so the 0 expected below must come from the call.
  int result = -1;
  std::string messages = capture_stderr([&] { result = qel_read_archive_xml(path.c_str(), &read); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read, nullptr);
  EXPECT_NE(messages.find(fault.message), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveGridFault, testing::ValuesIn(grid_faults),
                         [](const testing::TestParamInfo<GridFault> &info) { return std::string(info.param.name); });

// The file keeps its name but loses its compression, so the reader has to go by the content and
// not by the extension.
TEST(ArchiveFile, PlainTextIsReadToo) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/batch.qlva";
  qel_archive *archive = sample_archive(1, 0);
  ASSERT_EQ(qel_write_archive_xml(path.c_str(), archive), 1);
  write_file(path, gunzip(path));
  qel_archive *read = nullptr;
  ASSERT_EQ(qel_read_archive_xml(path.c_str(), &read), 1);
  expect_same_archive(archive, read);
  qel_free_archive(read);
  qel_free_archive(archive);
}

TEST(ArchiveFile, TruncatedGzipIsRefused) {
  require_catalog();
  std::string dir = scratch_dir();
  std::string path = dir + "/batch.qlva";
  qel_archive *archive = sample_archive(2, 1);
  ASSERT_EQ(qel_write_archive_xml(path.c_str(), archive), 1);
  qel_free_archive(archive);
  const std::string whole = read_file(path);
  // The cuts fall close to the start, in the middle and shortly before the end, where most of the
  // data can still be unpacked. Each is taken from the whole file, not from the previous cut.
  for (double share : {0.01, 0.5, 0.97}) {
    std::string cut = dir + "/cut.qlva";
    write_file(cut, whole.substr(0, static_cast<std::size_t>(whole.size() * share)));
    qel_archive *read = nullptr;
    int result = -1;
    std::string messages = capture_stderr([&] { result = qel_read_archive_xml(cut.c_str(), &read); });
    EXPECT_EQ(result, 0) << share;
    EXPECT_EQ(read, nullptr);
    EXPECT_NE(messages.find(cut), std::string::npos) << messages;
  }
}

TEST(ArchiveFile, IncompleteGridIsNotWritten) {
  require_catalog();
  std::string dir = scratch_dir();
  qel_archive *archive = sample_archive(1, 1);
  // The pointer is kept so that it can be put back before the archive is freed; the side tables of
  // the archive still point into this output.
  qel_output *kept = archive->output[1][1];
  archive->output[1][1] = nullptr;
  int result = -1;
  std::string messages =
      capture_stderr([&] { result = qel_write_archive_xml((dir + "/batch.qlva").c_str(), archive); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(messages.find("a result of the grid is missing"), std::string::npos) << messages;
  // The refusal must leave nothing behind, neither a partial archive nor a temporary file.
  EXPECT_TRUE(list_dir(dir).empty());
  archive->output[1][1] = kept;
  qel_free_archive(archive);
}
