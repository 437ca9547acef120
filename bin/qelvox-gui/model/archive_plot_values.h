#pragma once
// The numbers of the archive plot: the element list, the scan axes, the
// value of every step (a region of a spectrum or lines of a history), the
// logarithmic floor, the curve's ranges and the CSV export. Each step is
// read within its own output's channels and orders, whatever the first
// output holds.

#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

struct FluorData {
  int atomic_number = 0;
  std::vector<std::string> line_types;  // byte order
};

// Every element of every history of every step, sorted by atomic number.
std::vector<FluorData> archive_element_list(const qel_archive &archive);

// The values of one scanned parameter, step 0 to nsteps; one value (start)
// for a scan of 0 steps.
std::vector<double> scan_axis(double start, double end, int nsteps);

// The output of step (i, j), or null when the grid lacks it.
const qel_output *archive_output(const qel_archive &archive, int i, int j);
int output_nchannels(const qel_output &output);

// A channel of an energy (E - zero) / gain truncated toward zero, kept
// inside 0 .. nchannels - 1.
int channel_of_energy(double energy, double gain, double zero, int nchannels);

struct RegionSettings {
  bool convoluted = true;
  int first_channel = 0;
  int last_channel = 0;
  int order = 1;
  bool cumulative = true;
};

// The region's counts of one output; 0 for an order the output does not
// hold; channels beyond the output's own count are not read.
double region_value(const qel_output &output, const RegionSettings &settings);

struct LineSettings {
  int atomic_number = 0;  // 0: every element
  std::string line_type;  // empty: every line
  int order = 1;
  bool cumulative = true;
  bool variance_reduction_history = true;
};

// Which history the plot reads: that of variance reduction when the first
// output has entries there.
bool uses_variance_reduction_history(const qel_output &first);
double line_value(const qel_output &output, const LineSettings &settings);

// Values of every step, i outer, j inner.
std::vector<double> region_values(const qel_archive &archive, const RegionSettings &settings);
std::vector<double> line_values(const qel_archive &archive, const LineSettings &settings);

// The smaller of the smallest positive value and 1.
double logarithmic_floor(const std::vector<double> &values);
void apply_floor(std::vector<double> &values, double floor);

struct CurveRanges {
  double xmin = 0, xmax = 1, ymin = 0, ymax = 1;
};
// The curve's axes: 5 % room below and above; a zero-width scan axis or
// value range gets a width of its own instead of dividing by zero.
CurveRanges curve_ranges(const std::vector<double> &x, const std::vector<double> &y, bool logarithmic);

// Axis labels in exponential form: beyond +-10000, and for an axis whose
// values all lie below 0.1 in magnitude, which two fixed decimals would
// print as 0.00 throughout.
bool needs_exponential_labels(double low, double high);

// The CSV text: "x,y" lines for one scanned value; for two, a header of
// the first parameter's values and one line per value of the second.
std::string archive_csv_text(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &z,
                             int nsteps1, int nsteps2, bool two_values);
// Writes the text and closes the file, reporting any failure of either.
enum class TextFileWrite { written, not_opened, not_written };
TextFileWrite write_text_file(const std::string &path, const std::string &text, std::string &error);

}  // namespace qelvox_gui
