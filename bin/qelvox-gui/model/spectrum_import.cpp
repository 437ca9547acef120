/*
 * Reads discrete lines or continuous points from a text file with 2, 3 or 7 columns and reports
 * failures as text. import_spectrum_file loads the whole file and hands it to read_spectrum, which
 * turns each line into a record by way of leading_numbers and record_of, checks it against the
 * rule of its kind and collects it. The result is sorted at the end, after which neighbouring
 * points can be checked. A syntax error ends the import, whereas a record with values out of range
 * is only skipped. The spectrum_overlaps functions compare imported energies with an existing
 * list.
 */
#include "model/spectrum_import.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "model/energy_fields.h"
#include "qel_aux.h"

namespace {

constexpr const char *columns_hint = "Number of columns must be 2, 3 or 7!\n";

// pattern is used as a printf format and must hold a single %s. The path goes in as an argument,
// so a "%" inside it does no harm.
std::string format(const char *pattern, const std::string &path) {
  gchar *text = g_strdup_printf(pattern, path.c_str());
  std::string result(text);
  g_free(text);
  return result;
}

// Starts from a fresh result, so records collected before the failure are not handed out.
SpectrumImportResult failure(std::string diagnostics, std::string message) {
  SpectrumImportResult result;
  result.diagnostics = std::move(diagnostics);
  result.message = std::move(message);
  return result;
}

std::string stripped(const std::string &line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && g_ascii_isspace(line[begin])) begin++;
  while (end > begin && g_ascii_isspace(line[end - 1])) end--;
  return line.substr(begin, end - begin);
}

// The record a line of 2, 3 or 7 numbers stands for, as a line; a
// continuous point uses its first seven fields.
qel_energy_discrete record_of(const std::vector<double> &numbers) {
  qel_energy_discrete line{};
  line.energy = numbers[0];
  if (numbers.size() == 2) {
    // Two columns give a total intensity, shared equally: "10 4" becomes 2 horizontal and 2
    // vertical.
    line.horizontal_intensity = line.vertical_intensity = numbers[1] / 2.0;
  } else {
    line.horizontal_intensity = numbers[1];
    line.vertical_intensity = numbers[2];
  }
  if (numbers.size() == 7) {
    line.sigma_x = numbers[3];
    line.sigma_y = numbers[4];
    line.sigma_xp = numbers[5];
    line.sigma_yp = numbers[6];
  }
  return line;
}

// The conversion also reads "inf" and "nan", and an infinite intensity would pass the range rules
// below.
bool all_finite(const std::vector<double> &numbers) {
  return std::all_of(numbers.begin(), numbers.end(), [](double value) { return std::isfinite(value); });
}

// The discrete rule, with a tolerance for intensities a hair below zero,
// which are taken as zero so that the line is one the input accepts.
bool accept_discrete(qel_energy_discrete &line) {
  const double e = line.energy, h = line.horizontal_intensity, v = line.vertical_intensity;
  // Written as a negated conjunction so that a NaN is refused too. An intensity of -5e-11 beside
  // one of 1 passes and is stored as 0.
  if (!(e > 1e-10 && e <= qel_max_excitation_energy_kev && h + v > 1e-9 && h >= -1e-10 && v >= -1e-10)) return false;
  line.horizontal_intensity = std::max(h, 0.0);
  line.vertical_intensity = std::max(v, 0.0);
  return true;
}

// Unlike a discrete line, a point may have a total intensity of zero; read_spectrum later refuses
// two such points in a row.
bool accept_continuous(const qel_energy_discrete &point) {
  const double e = point.energy, h = point.horizontal_intensity, v = point.vertical_intensity;
  return e > 0 && e <= qel_max_excitation_energy_kev && h + v >= 0 && h >= 0 && v >= 0;
}

qel_energy_continuous as_point(const qel_energy_discrete &line) {
  // The fields are filled by position, with sigma_xp before sigma_y, whereas the file's columns
  // have sigma_y before sigma_xp.
  return qel_energy_continuous{
      line.energy,  line.horizontal_intensity, line.vertical_intensity, line.sigma_x, line.sigma_xp, line.sigma_y,
      line.sigma_yp};
}

template <typename Record>
int find_energy(const std::vector<Record> &records, double energy, int (*compare)(const void *, const void *)) {
  // The search key has only its energy set; a record matches when compare returns 0, so the
  // comparator decides what counts as the same energy.
  Record key{};
  key.energy = energy;
  for (std::size_t i = 0; i < records.size(); i++) {
    if (compare(&records[i], &key) == 0) return static_cast<int>(i);
  }
  return -1;
}

template <typename Record>
void sort_by_energy(std::vector<Record> &records, int (*compare)(const void *, const void *)) {
  std::stable_sort(records.begin(), records.end(),
                   [compare](const Record &a, const Record &b) { return compare(&a, &b) < 0; });
}

}  // namespace

// Stops at the first text that is not a number or after seven values: "10.5 3 keV" gives two
// numbers, and a line of nine gives its first seven.
std::vector<double> leading_numbers(const std::string &line) {
  std::vector<double> numbers;
  const char *at = line.c_str();
  while (numbers.size() < 7) {
    char *end = nullptr;
    const double value = g_ascii_strtod(at, &end);
    if (end == at) break;
    numbers.push_back(value);
    at = end;
  }
  return numbers;
}

SpectrumImportResult read_spectrum(std::istream &in, const SpectrumImportRequest &request, const std::string &path) {
  const bool discrete = request.kind == 0;
  SpectrumImportResult result;
  // The request counts lines of the file, not records: of 5 lines with one blank, 4 records remain
  // wanted. A negative count never equals the number read, so reading goes on to the end.
  int n_wanted = request.n_lines;  // lowered by every skipped line
  int line_number = 0;
  std::string line;
  auto n_read = [&] { return static_cast<int>(discrete ? result.lines.size() : result.points.size()); };
  while (std::getline(in, line)) {
    line_number++;
    if (line_number < request.start_line) continue;
    const std::string text = stripped(line);
    if (text.empty()) {
      n_wanted--;
      continue;
    }
    // A skipped line may have lowered n_wanted to the number already read. With 2 requested, one
    // record and one blank line, this stops before the third line is parsed and could raise a
    // syntax error.
    if (n_read() == n_wanted) break;
    std::vector<double> numbers = leading_numbers(text);
    if (numbers.size() != 2 && numbers.size() != 3 && numbers.size() != 7) {
      gchar *diagnostics =
          g_strdup_printf("Syntax error in file %s at line %i after reading %u lines of %i requested\n%s", path.c_str(),
                          line_number, static_cast<unsigned>(n_read()), n_wanted, columns_hint);
      SpectrumImportResult error = failure(diagnostics, format("Syntax error in file %s\n", path) + columns_hint);
      g_free(diagnostics);
      return error;
    }
    qel_energy_discrete record = record_of(numbers);
    const bool accepted = all_finite(numbers) && (discrete ? accept_discrete(record) : accept_continuous(record));
    if (!accepted) {
      n_wanted--;
      continue;
    }
    if (discrete) {
      // A repeated energy adds to the line already stored and leaves a warning, while for points
      // it ends the import.
      const int same = find_energy(result.lines, record.energy, qel_cmp_struct_qel_energy_discrete);
      if (same >= 0) {
        result.lines[same].horizontal_intensity += record.horizontal_intensity;
        result.lines[same].vertical_intensity += record.vertical_intensity;
        result.diagnostics += "Warning: Duplicate discrete line energy detected\nAdding to existing discrete line\n";
        result.duplicate_warnings++;
        continue;
      }
      result.lines.push_back(record);
    } else {
      if (find_energy(result.points, record.energy, qel_cmp_struct_qel_energy_continuous) >= 0) {
        return failure(format("Duplicate energies found in %s\n", path),
                       format("Duplicate energies found in %s. The energies of the lines or intervals in the first "
                              "column must be unique\n",
                              path));
      }
      result.points.push_back(as_point(record));
    }
    if (n_read() == n_wanted) break;
  }

  // Only the list of the requested kind holds records. The sort must precede the loop below, which
  // looks at neighbours in energy and not in file order.
  sort_by_energy(result.lines, qel_cmp_struct_qel_energy_discrete);
  sort_by_energy(result.points, qel_cmp_struct_qel_energy_continuous);
  for (std::size_t i = 1; i < result.points.size(); i++) {
    const qel_energy_continuous &a = result.points[i - 1], &b = result.points[i];
    if (a.horizontal_intensity + a.vertical_intensity == 0 && b.horizontal_intensity + b.vertical_intensity == 0) {
      return failure(
          "Error: Two consecutive continuous intensity densities cannot both have a total intensity of zero\n",
          format("Intensity problem detected in %s. Two consecutive intensity densities cannot both have a total "
                 "intensity of zero\n",
                 path));
    }
  }
  if (n_read() == 0) {
    SpectrumImportResult empty =
        failure(result.diagnostics, format("No valid values found in file %s\n", path) + columns_hint);
    empty.duplicate_warnings = result.duplicate_warnings;
    return empty;
  }
  result.ok = true;
  return result;
}

SpectrumImportResult import_spectrum_file(const std::string &path, const SpectrumImportRequest &request) {
  FILE *file = g_fopen(path.c_str(), "r");
  if (file == nullptr) return failure(format("Could not open file %s\n", path), format("Could not open file %s", path));
  std::string contents;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  const bool read_error = std::ferror(file) != 0;
  // The file is closed before any parsing, so the error returns of read_spectrum have no handle to
  // release. A read error and a failed close give the same message.
  if (std::fclose(file) != 0 || read_error)
    return failure(format("Could not close file %s\n", path), format("Could not close file %s", path));
  std::istringstream in(contents);
  return read_spectrum(in, request, path);
}

// True as soon as one imported energy is found among the n given lines; an empty import overlaps
// nothing.
bool spectrum_overlaps(const std::vector<qel_energy_discrete> &imported, const qel_energy_discrete *lines, int n) {
  return std::any_of(imported.begin(), imported.end(),
                     [&](const qel_energy_discrete &line) { return discrete_energy_exists(lines, n, line.energy); });
}

bool spectrum_overlaps(const std::vector<qel_energy_continuous> &imported, const qel_energy_continuous *points, int n) {
  return std::any_of(imported.begin(), imported.end(), [&](const qel_energy_continuous &point) {
    return continuous_energy_exists(points, n, point.energy);
  });
}
