// Archive files: the scanned values of a batch and one result per grid
// point, stored as one gzip-compressed document.

#include <glib.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data_model/records_alloc.h"
#include "files/output_xml.h"
#include "files/xml_support.h"
#include "qel_xml.h"

using namespace qel::files;

namespace {

// Writes a grid of results with its scanned values to one compressed document and reads such a
// document back. Writing checks the whole record before it opens the output, then emits the scan
// values and the results row by row. Reading first collects scan values and results in whatever
// order they come, and builds the grid only when the document has been walked, because its size
// depends on nsteps1 and nsteps2. Until then the results are held by owning pointers, so an early
// return frees them.
constexpr int archive_compression = 9;

struct OutputDeleter {
  void operator()(qel_output *output) const { qel_free_output(output); }
};
using OutputPtr = std::unique_ptr<qel_output, OutputDeleter>;

// The step counts are intervals, so both loops include the upper end: nsteps1 = 2 and nsteps2 = 0
// mean 3 rows of 1 column. Null and negative values are ruled out before the loops index the grid.
bool writable(const qel_archive *archive) {
  auto fail = [](const char *why) {
    std::fprintf(stderr, "Error writing qelvox-archive: %s\n", why);
    return false;
  };
  if (archive == nullptr || archive->output == nullptr) return fail("the record is incomplete");
  if (archive->nsteps1 < 0 || archive->nsteps2 < 0) return fail("negative number of steps");
  if (archive->nsteps2 > 0 && archive->xpath2 == nullptr) return fail("the second scanned value has no xpath2");
  for (int i = 0; i <= archive->nsteps1; i++) {
    if (archive->output[i] == nullptr) return fail("a row of results is missing");
    for (int j = 0; j <= archive->nsteps2; j++)
      if (archive->output[i][j] == nullptr) return fail("a result of the grid is missing");
  }
  return true;
}

// The suffix completes each element name, so "2" gives start_value2, end_value2, nsteps2 and
// xpath2, the names read_scan_value looks for. The && chain stops at the first failed element, and
// a null path is written as empty text.
bool write_scan(xmlTextWriterPtr w, const char *suffix, double start, double end, int nsteps, const char *xpath) {
  const std::string s(suffix);
  return write_element(w, ("start_value" + s).c_str(), format_g(start), "Error writing start_value" + s + "\n") &&
         write_element(w, ("end_value" + s).c_str(), format_g(end), "Error writing end_value" + s + "\n") &&
         write_element(w, ("nsteps" + s).c_str(), std::to_string(nsteps), "Error writing nsteps" + s + "\n") &&
         write_element(w, ("xpath" + s).c_str(), xpath != nullptr ? xpath : "", "Error writing xpath" + s + "\n");
}

// Returns false so that a caller can report and fail in one statement; in the int function below
// it becomes 0.
bool archive_error(const char *what) {
  std::fprintf(stderr, "qel_read_archive_xml: %s\n", what);
  return false;
}

// The optional members tell a missing element from one that was read, and the reader insists on
// nsteps1 and xpath1. nsteps2 defaults to 0, which means a single column and no second scanned
// value.
struct ScanValues {
  double start_value1 = 0, end_value1 = 0, start_value2 = 0, end_value2 = 0;
  std::optional<long> nsteps1;
  long nsteps2 = 0;
  std::optional<std::string> xpath1;
  std::optional<std::string> xpath2;
};

struct PlacedResult {
  int step1 = 0, step2 = 0;
  OutputPtr output;
};

// False means only that a known element could not be read; an element of another name is passed
// over with true. If an element occurs twice, the later value replaces the earlier one.
bool read_scan_value(xmlNode *child, ScanValues &scan) {
  struct Double {
    const char *name;
    double *target;
  } doubles[] = {{"start_value1", &scan.start_value1},
                 {"end_value1", &scan.end_value1},
                 {"start_value2", &scan.start_value2},
                 {"end_value2", &scan.end_value2}};
  for (const auto &field : doubles) {
    if (!is_element(child, field.name)) continue;
    auto value = element_double(child);
    if (!value) {
      std::fprintf(stderr, "qel_read_archive_xml: could not read %s\n", field.name);
      return false;
    }
    *field.target = *value;
  }
  if (is_element(child, "nsteps1")) {
    // The limit INT_MAX - 1 keeps nsteps + 1, the number of rows or columns, within an int.
    if (!(scan.nsteps1 = element_long(child, 0, INT_MAX - 1))) return archive_error("could not read nsteps1");
  } else if (is_element(child, "nsteps2")) {
    auto value = element_long(child, 0, INT_MAX - 1);
    if (!value) return archive_error("could not read nsteps2");
    scan.nsteps2 = *value;
  } else if (is_element(child, "xpath1")) {
    scan.xpath1 = node_text(child);
  } else if (is_element(child, "xpath2")) {
    scan.xpath2 = node_text(child);
  }
  return true;
}

// Places every result in its own cell: each cell of the grid must be
// filled exactly once.
qel_archive *build_archive(ScanValues &scan, std::vector<PlacedResult> &results) {
  // The caller must have made sure that nsteps1 and xpath1 are set, as both are dereferenced here
  // without a test.
  const long rows = *scan.nsteps1 + 1, columns = scan.nsteps2 + 1;
  // The product is formed in long long because long may have only 32 bits. Comparing before the
  // allocations ties the grid's size to the number of results really read.
  if (static_cast<long long>(results.size()) != static_cast<long long>(rows) * columns) {
    std::fprintf(stderr, "qel_read_archive_xml: nfiles/nsteps mismatch\n");
    return nullptr;
  }
  std::vector<OutputPtr> cells(results.size());
  for (auto &result : results) {
    if (result.step1 < 0 || result.step1 >= rows || result.step2 < 0 || result.step2 >= columns) {
      std::fprintf(stderr, "qel_read_archive_xml: results of step1 %i step2 %i lie outside the grid\n", result.step1,
                   result.step2);
      return nullptr;
    }
    // Cells are laid out row by row: with nsteps2 = 2 there are 3 columns, and step1 = 1, step2 =
    // 2 lands in cell 1 * 3 + 2 = 5. The range test above must come first, or the index could fall
    // outside the vector.
    OutputPtr &cell = cells[static_cast<std::size_t>(result.step1 * columns + result.step2)];
    if (cell != nullptr) {
      std::fprintf(stderr, "qel_read_archive_xml: results of step1 %i step2 %i occur twice\n", result.step1,
                   result.step2);
      return nullptr;
    }
    cell = std::move(result.output);
  }
  // With as many results as cells and none twice, every cell is filled.
  auto *archive = qel::records::new_zeroed<qel_archive>();
  archive->start_value1 = scan.start_value1;
  archive->end_value1 = scan.end_value1;
  archive->nsteps1 = static_cast<int>(*scan.nsteps1);
  archive->xpath1 = g_strdup(scan.xpath1->c_str());
  // With nsteps2 = 0 the values of a second scan are dropped, even if the document carried them.
  archive->start_value2 = scan.nsteps2 > 0 ? scan.start_value2 : 0.0;
  archive->end_value2 = scan.nsteps2 > 0 ? scan.end_value2 : 0.0;
  archive->nsteps2 = static_cast<int>(scan.nsteps2);
  archive->xpath2 = scan.nsteps2 > 0 && scan.xpath2 ? g_strdup(scan.xpath2->c_str()) : nullptr;
  archive->input = qel::records::new_zeroed<qel_input **>(rows);
  archive->output = qel::records::new_zeroed<qel_output **>(rows);
  archive->inputfiles = qel::records::new_zeroed<char **>(rows);
  archive->outputfiles = qel::records::new_zeroed<char **>(rows);
  for (long i = 0; i < rows; i++) {
    archive->input[i] = qel::records::new_zeroed<qel_input *>(columns);
    archive->output[i] = qel::records::new_zeroed<qel_output *>(columns);
    archive->inputfiles[i] = qel::records::new_zeroed<char *>(columns);
    archive->outputfiles[i] = qel::records::new_zeroed<char *>(columns);
    for (long j = 0; j < columns; j++) {
      // From here the archive holds the result, and the cell no longer frees it.
      qel_output *output = cells[static_cast<std::size_t>(i * columns + j)].release();
      archive->output[i][j] = output;
      // The input and both file names are the same pointers the result holds, not copies, so they
      // must not be freed as separate objects. The last one also needs output->input->general to
      // be present.
      archive->input[i][j] = output->input;
      archive->inputfiles[i][j] = output->inputfile;
      archive->outputfiles[i][j] = output->input->general->outputfile;
    }
  }
  return archive;
}

}  // namespace

extern "C" {

int qel_write_archive_xml(const char *xmlfile, qel_archive *archive) {
  check_library_version();
  if (!writable(archive)) return 0;
  auto writer = Writer::to_file(xmlfile, archive_compression);
  if (writer == nullptr) return 0;
  xmlTextWriterPtr w = writer->raw();
  if (!writer->start_document(root_archive) || qel_write_default_comments(w) == 0 ||
      !start_element(w, root_archive, "Error writing qelvox-archive tag\n") ||
      !write_scan(w, "1", archive->start_value1, archive->end_value1, archive->nsteps1, archive->xpath1))
    return 0;
  // Without a second scan these elements are left out, and the reader falls back to nsteps2 = 0.
  if (archive->nsteps2 > 0 &&
      !write_scan(w, "2", archive->start_value2, archive->end_value2, archive->nsteps2, archive->xpath2))
    return 0;
  // Both indices go along with each result, because reading places results by step1 and step2, not
  // by their order in the document.
  for (int i = 0; i <= archive->nsteps1; i++)
    for (int j = 0; j <= archive->nsteps2; j++)
      if (!write_output_body(w, archive->output[i][j], i, j, false)) return 0;
  if (!end_element(w, "Error ending qelvox-archive\n")) return 0;
  return writer->finish() ? 1 : 0;
}

int qel_read_archive_xml(const char *qlvafile, qel_archive **archive) {
  DocPtr doc = parse_file_validated(qlvafile);
  if (doc == nullptr) return 0;
  xmlNode *root = document_root(doc.get(), root_archive, qlvafile);
  if (root == nullptr) return 0;
  ScanValues scan;
  std::vector<PlacedResult> results;
  for (xmlNode *child = first_element(root->children); child != nullptr; child = next_element(child)) {
    if (is_element(child, root_output)) {
      PlacedResult result;
      // The raw pointer gets its owner at once, so a later failure in this loop frees it together
      // with the results gathered so far.
      result.output.reset(read_output_body(child, &result.step1, &result.step2));
      if (result.output == nullptr) return 0;
      results.push_back(std::move(result));
    } else if (!read_scan_value(child, scan)) {
      return 0;
    }
  }
  if (!scan.nsteps1) return archive_error("could not read nsteps1");
  if (!scan.xpath1) return archive_error("could not read xpath1");
  if (scan.nsteps2 > 0 && !scan.xpath2) return archive_error("could not read xpath2");
  // Scan values and results no longer need the parsed tree, so it is released before the grid is
  // allocated.
  doc.reset();
  qel_archive *record = build_archive(scan, results);
  // The caller's pointer is assigned only after this test, so a failed read leaves it as it was.
  if (record == nullptr) return 0;
  *archive = record;
  return 1;
}

}  // extern "C"
