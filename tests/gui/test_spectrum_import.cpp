/*
 * Feeds short spectrum texts to the importer and checks the records, messages and diagnostics that
 * come back. Most cases go through read(), which wraps a string in a stream, while one test writes
 * a real file to cover opening and a missing path. Kind 0 fills the discrete lines and kind 1 the
 * continuous points. Lines with unusable values are skipped, whereas a wrong number of columns
 * within the requested range refuses the whole text. The last test compares imported energies with
 * a list that is already there.
 */
#include "model/spectrum_import.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "qel_data_structs.h"

namespace {

// The defaults read everything: start_line counts from 1, and an n_lines of -1 sets no limit. The
// file name is used only in the messages.
SpectrumImportResult read(const std::string &text, int kind, int start = 1, int n = -1) {
  std::istringstream in(text);
  SpectrumImportRequest request;
  request.kind = kind;
  request.start_line = start;
  request.n_lines = n;
  return read_spectrum(in, request, "spectrum.txt");
}

// Expected whenever no usable record is left, whether the text was blank or each of its lines was
// skipped.
const std::string no_values = "No valid values found in file spectrum.txt\nNumber of columns must be 2, 3 or 7!\n";

TEST(SpectrumImport, ColumnsDecideTheRecord) {
  SpectrumImportResult result = read("10 2e9\n20 3 4\n30 1 2 0.1 0.2 0.3 0.4\n40 1 2 3 4 5 6 7 8\n50 6 x\n", 0);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.lines.size(), 5u);
  const qel_energy_discrete &halves = result.lines[0];
  // With two columns the intensity is split evenly between the directions: 2e9 gives 1e9 each.
  // Three columns give the two values separately.
  EXPECT_EQ(halves.horizontal_intensity, 1e9);
  EXPECT_EQ(halves.vertical_intensity, 1e9);
  EXPECT_EQ(halves.sigma_x, 0.0);
  EXPECT_EQ(halves.distribution_type, 0);
  EXPECT_EQ(halves.scale_parameter, 0.0);
  EXPECT_EQ(result.lines[1].horizontal_intensity, 3.0);
  EXPECT_EQ(result.lines[1].vertical_intensity, 4.0);
  const qel_energy_discrete &seven = result.lines[2];
  EXPECT_EQ(seven.sigma_x, 0.1);
  EXPECT_EQ(seven.sigma_y, 0.2);
  EXPECT_EQ(seven.sigma_xp, 0.3);
  EXPECT_EQ(seven.sigma_yp, 0.4);
  // More than seven numbers count as seven; a third field that is no
  // number makes a two-column line.
  EXPECT_EQ(result.lines[3].sigma_yp, 6.0);
  // "50 6 x" is read as two columns, so the 6 is halved to 3.
  EXPECT_EQ(result.lines[4].horizontal_intensity, 3.0);
}

TEST(SpectrumImport, RecordsAreSortedAndRepeatedDiscreteEnergiesMerged) {
  const SpectrumImportResult result = read("30 1\n20 1\n20 1\n", 0);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].energy, 20.0);
  // Each "20 1" gives 0.5 per direction, and merging the two adds up to 1.
  EXPECT_EQ(result.lines[0].horizontal_intensity, 1.0);
  EXPECT_EQ(result.lines[0].vertical_intensity, 1.0);
  EXPECT_EQ(result.lines[1].energy, 30.0);
  EXPECT_EQ(result.duplicate_warnings, 1);
  EXPECT_EQ(result.diagnostics, "Warning: Duplicate discrete line energy detected\nAdding to existing discrete line\n");
}

struct RefusedCase {
  const char *name;
  int kind;
  const char *text;
  std::string message;
};

// Repeated energies refuse a continuous spectrum, though discrete ones are merged. Energies out of
// range are no syntax errors: their lines are skipped, and the refusal comes only because nothing
// is left.
TEST(SpectrumImport, RefusedFilesAndTheirMessages) {
  const std::string columns = "Number of columns must be 2, 3 or 7!\n";
  const std::string zero_pair =
      "Intensity problem detected in spectrum.txt. Two consecutive intensity densities cannot both have a total "
      "intensity of zero\n";
  const RefusedCase cases[] = {
      {"continuous duplicate", 1, "10 1\n20 1\n10 2\n",
       "Duplicate energies found in spectrum.txt. The energies of the lines or intervals in the first column must be "
       "unique\n"},
      {"neighbouring zero points", 1, "10 1\n20 0\n30 0 0\n40 1\n", zero_pair},
      {"only two zero points", 1, "30 0\n20 0\n", zero_pair},
      {"four numbers", 0, "10 1\n20 1\n30 1 2 3\n", "Syntax error in file spectrum.txt\n" + columns},
      {"one number", 1, "10\n", "Syntax error in file spectrum.txt\n" + columns},
      {"energies out of range", 0, "250 1\n0 1\n-3 1\n200.5 1 1\n", no_values},
      {"continuous out of range", 1, "250 1\n0 1\n", no_values},
      {"empty file", 0, "\n  \n", no_values},
  };
  for (const RefusedCase &c : cases) {
    const SpectrumImportResult result = read(c.text, c.kind);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
  // The syntax error names the line, the records read and the lines still
  // requested (negative when all are read).
  EXPECT_EQ(read("10 1\n\n20 1\n30 1 2 3\n", 0).diagnostics,
            "Syntax error in file spectrum.txt at line 4 after reading 2 lines of -2 requested\n" + columns);
  // The faulty line is the second of the five asked for, so it is reached and refuses the text.
  EXPECT_EQ(read("10 1\n30 1 2 3\n", 0, 1, 5).diagnostics,
            "Syntax error in file spectrum.txt at line 2 after reading 1 lines of 5 requested\n" + columns);
}

TEST(SpectrumImport, StartLineAndCountIncludeBlankAndRefusedLines) {
  const std::string file = "1 1\n2 1\n3 1\n4 1\n5 1\n\n7 1\n8 1\n9 1\n10 1\n";
  SpectrumImportResult result = read(file, 0, 5, 3);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].energy, 5.0);
  EXPECT_EQ(result.lines[1].energy, 7.0);

  // A refused line counts as one of the lines read; the reading stops
  // before a syntax error that lies beyond the count.
  result = read("5 1\n300 1\n7 1\n8 1 2 3\n", 1, 1, 3);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.points.size(), 2u);
  EXPECT_EQ(result.points[1].energy, 7.0);

  // A merged line counts as none.
  result = read("20 1\n20 1\n30 1\n40 1\n", 0, 1, 2);
  // The count of 2 is used up by the first 20 and by 30; the repeated 20 is free, and 40 is not
  // read.
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[1].energy, 30.0);
}

// Only finite numbers are values, and a discrete intensity a hair below
// zero becomes zero: every record read is one that the input accepts.
TEST(SpectrumImport, InfiniteValuesAreRefusedAndTinyNegativeIntensitiesBecomeZero) {
  SpectrumImportResult result = read("10 inf\n20 1 inf\n30 2 -1e-10\n40 nan\n50 1 1 inf 0 0 0\n", 0);
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0].energy, 30.0);
  EXPECT_EQ(result.lines[0].vertical_intensity, 0.0);
  // Negative zero equals 0.0, so the comparison above would let it pass; only the sign bit tells
  // them apart.
  EXPECT_FALSE(std::signbit(result.lines[0].vertical_intensity));
  EXPECT_EQ(read("10 inf\n20 1e999\n", 1).message, no_values);

  // The input's own check agrees: the line as read passes, the same line
  // with the intensity as written would not.
  auto excitation_refused = [](qel_energy_discrete line) {
    qel_input *input = qel_init_empty_input();
    // The copy below puts a new excitation into this pointer, so the one from the empty input is
    // freed first.
    qel_free_excitation(input->excitation);
    qel_excitation excitation{1, &line, 0, nullptr};
    qel_copy_excitation(&excitation, &input->excitation);
    // Only the excitation's bit counts here, whatever the check says about the other sections.
    const int refused = qel_validate_input(input) & QEL_SECTION_EXCITATION;
    qel_free_input(input);
    return refused != 0;
  };
  EXPECT_FALSE(excitation_refused(result.lines[0]));
  qel_energy_discrete as_written = result.lines[0];
  as_written.vertical_intensity = -1e-10;
  EXPECT_TRUE(excitation_refused(as_written));
}

TEST(SpectrumImport, FilesAreReadWithAPointWhateverTheirPlace) {
  const std::string dir = g_get_tmp_dir();
  const std::string path = dir + "/qelvox-spectrum-import-test.txt";
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // import. It mixes leading blanks, a tab, a carriage return and an empty line.
  std::ofstream(path) << "  12.5\t3e5 \r\n\n17.4 1e6 2e6\n";
  const SpectrumImportResult result = import_spectrum_file(path, SpectrumImportRequest{});
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].energy, 12.5);
  EXPECT_EQ(result.lines[0].horizontal_intensity, 1.5e5);
  // Removing the file also sets up the next case, which imports the same path and must fail to
  // open it.
  std::remove(path.c_str());

  const SpectrumImportResult missing = import_spectrum_file(path, SpectrumImportRequest{});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Could not open file " + path);
  EXPECT_EQ(missing.diagnostics, "Could not open file " + path + "\n");
}

TEST(SpectrumImport, OverlapWithTheCurrentListAnywhere) {
  qel_energy_discrete current[2] = {};
  current[0].energy = 10;
  current[1].energy = 50;
  std::vector<qel_energy_discrete> imported(3);
  imported[0].energy = 5;
  imported[1].energy = 20;
  imported[2].energy = 60;
  // 20 lies between 10 and 50 but equals neither, so overlap means a shared energy and not a
  // shared range.
  EXPECT_FALSE(spectrum_overlaps(imported, current, 2));
  // A difference of 1e-10 still counts as the same energy, and the match is found at the end of
  // both lists.
  imported[2].energy = 50 + 1e-10;
  EXPECT_TRUE(spectrum_overlaps(imported, current, 2));
}

}  // namespace
