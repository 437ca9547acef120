/*
 * Turns the grid of outputs in an archive into the numbers of a plot and its CSV text. Steps are
 * walked with i outside and j inside, so step (i, j) sits at i * (nsteps2 + 1) + j of a flat
 * vector, and a missing output still takes its place there as 0. Each step is reduced to one
 * number, either from channel rows or from line histories; those numbers then pass through the
 * logarithmic floor, the axis ranges or the export. The functions share no state and work on their
 * arguments alone.
 */
#include "archive_plot_values.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qelvox_gui {

namespace {

// Merges one history into the list: an element already there gains only the line names it lacks.
// The history may be null only when n is 0.
void add_entries(std::vector<FluorData> &list, const qel_fluorescence_line_counts *history, int n) {
  for (int k = 0; k < n; ++k) {
    const qel_fluorescence_line_counts &entry = history[k];
    auto known = std::find_if(list.begin(), list.end(),
                              [&](const FluorData &fd) { return fd.atomic_number == entry.atomic_number; });
    if (known == list.end()) {
      list.push_back({entry.atomic_number, {}});
      // push_back may move the elements and invalidate the iterator, so it is taken again.
      known = list.end() - 1;
    }
    for (int l = 0; l < entry.n_lines; ++l) {
      // The length is bounded by the size of the member, so a name that fills it without a closing
      // zero is not read past its end.
      std::string name(entry.lines[l].line_type, strnlen(entry.lines[l].line_type, sizeof entry.lines[l].line_type));
      if (std::find(known->line_types.begin(), known->line_types.end(), name) == known->line_types.end())
        known->line_types.push_back(name);
    }
  }
}

// Uses a decimal point in every locale, so a comma in the CSV text is always a separator. %g keeps
// six significant digits: 1234567 becomes 1.23457e+06.
std::string g_text(double value) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

std::vector<FluorData> archive_element_list(const qel_archive &archive) {
  std::vector<FluorData> list;
  for (int i = 0; i <= archive.nsteps1; ++i)
    for (int j = 0; j <= archive.nsteps2; ++j) {
      const qel_output *output = archive_output(archive, i, j);
      if (!output) continue;
      add_entries(list, output->var_red_history, output->nvar_red_history);
      add_entries(list, output->brute_force_history, output->nbrute_force_history);
    }
  for (FluorData &fd : list) std::sort(fd.line_types.begin(), fd.line_types.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const FluorData &a, const FluorData &b) { return a.atomic_number < b.atomic_number; });
  return list;
}

// The number of values is one more than the number of steps: 0 to 10 in 4 steps gives 0, 2.5, 5,
// 7.5 and 10.
std::vector<double> scan_axis(double start, double end, int nsteps) {
  if (nsteps <= 0) return {start};
  std::vector<double> values(static_cast<std::size_t>(nsteps) + 1);
  for (int i = 0; i <= nsteps; ++i) values[i] = start + (end - start) * i / nsteps;
  return values;
}

const qel_output *archive_output(const qel_archive &archive, int i, int j) {
  // Both upper bounds are inclusive, because a scan of n steps has n + 1 points.
  if (!archive.output || i < 0 || j < 0 || i > archive.nsteps1 || j > archive.nsteps2) return nullptr;
  if (!archive.output[i]) return nullptr;
  return archive.output[i][j];
}

// Without an input or detector the count is 0, which leaves region_value no channel to read.
int output_nchannels(const qel_output &output) {
  return output.input && output.input->detector ? std::max(0, output.input->detector->nchannels) : 0;
}

int channel_of_energy(double energy, double gain, double zero, int nchannels) {
  if (nchannels <= 0) return 0;
  double channel = gain != 0.0 ? std::trunc((energy - zero) / gain) : 0.0;
  // The negated test also catches NaN. Both limits are applied before the cast, since converting a
  // double outside the range of int is undefined.
  if (!(channel >= 0.0)) return 0;
  if (channel > nchannels - 1) return nchannels - 1;
  return static_cast<int>(channel);
}

// A row is taken to hold the counts up to and including its order, so one order alone is the row
// minus the row below. With 10 counts in row 1 and 14 in row 2, order 2 gives 14 cumulatively and
// 4 alone.
double region_value(const qel_output &output, const RegionSettings &settings) {
  const int lowest = output.use_zero_interactions ? 0 : 1;
  const int order = settings.order;
  if (order < lowest || order > output.ninteractions) return 0.0;
  double **rows = settings.convoluted ? output.channels_conv : output.channels_unconv;
  if (!rows || !rows[order]) return 0.0;
  // The region is cut to the channels this output has; if nothing remains, first exceeds last and
  // the sum stays 0.
  const int last = std::min(settings.last_channel, output_nchannels(output) - 1);
  const int first = std::max(settings.first_channel, 0);
  double sum = 0.0;
  // The lowest order has no row to subtract, so its own row is already the answer. Negative
  // differences count as 0, channel by channel.
  const bool difference = !settings.cumulative && order > lowest && rows[order - 1];
  for (int c = first; c <= last; ++c) {
    if (difference)
      sum += std::max(rows[order][c] - rows[order - 1][c], 0.0);
    else
      sum += rows[order][c];
  }
  return sum;
}

bool uses_variance_reduction_history(const qel_output &first) { return first.nvar_red_history > 0; }

// Unlike the channel rows, a history stores counts for each interaction number separately, so here
// the cumulative case is the one that adds up. Counts of 5, 3 and 1 for numbers 1 to 3 give 8 for
// order 2 cumulatively and 3 alone.
double line_value(const qel_output &output, const LineSettings &settings) {
  const qel_fluorescence_line_counts *history =
      settings.variance_reduction_history ? output.var_red_history : output.brute_force_history;
  const int n = settings.variance_reduction_history ? output.nvar_red_history : output.nbrute_force_history;
  double sum = 0.0;
  for (int k = 0; history && k < n; ++k) {
    const qel_fluorescence_line_counts &entry = history[k];
    if (settings.atomic_number != 0 && entry.atomic_number != settings.atomic_number) continue;
    for (int l = 0; l < entry.n_lines; ++l) {
      const qel_fluorescence_line &line = entry.lines[l];
      if (!settings.line_type.empty() &&
          std::string(line.line_type, strnlen(line.line_type, sizeof line.line_type)) != settings.line_type)
        continue;
      for (int m = 0; m < line.n_interactions; ++m) {
        const int number = line.interactions[m].interaction_number;
        if (settings.cumulative ? number <= settings.order : number == settings.order)
          sum += line.interactions[m].counts;
      }
    }
  }
  return sum;
}

std::vector<double> region_values(const qel_archive &archive, const RegionSettings &settings) {
  std::vector<double> values;
  for (int i = 0; i <= archive.nsteps1; ++i)
    for (int j = 0; j <= archive.nsteps2; ++j) {
      const qel_output *output = archive_output(archive, i, j);
      // The 0 for a missing step keeps later values at the index that archive_csv_text computes.
      values.push_back(output ? region_value(*output, settings) : 0.0);
    }
  return values;
}

std::vector<double> line_values(const qel_archive &archive, const LineSettings &settings) {
  std::vector<double> values;
  for (int i = 0; i <= archive.nsteps1; ++i)
    for (int j = 0; j <= archive.nsteps2; ++j) {
      const qel_output *output = archive_output(archive, i, j);
      values.push_back(output ? line_value(*output, settings) : 0.0);
    }
  return values;
}

double logarithmic_floor(const std::vector<double> &values) {
  // Stays above 1 when no value is positive, so the result is then 1. The values 0, 0.02 and 5
  // give 0.02; 3 and 7 give 1.
  double floor = 1e50;
  for (double v : values)
    if (v > 0.0 && v < floor) floor = v;
  return std::min(floor, 1.0);
}

// Lifts zeros and negative values to the floor, so that a positive floor leaves every value with a
// logarithm.
void apply_floor(std::vector<double> &values, double floor) {
  for (double &v : values) v = std::max(v, floor);
}

CurveRanges curve_ranges(const std::vector<double> &x, const std::vector<double> &y, bool logarithmic) {
  CurveRanges r;
  if (x.empty() || y.empty()) return r;
  double x0 = x.front(), xn = x.back();
  if (xn == x0) {
    // One value only: a unit-wide axis around it (or 10 % of it).
    double half = x0 != 0.0 ? std::fabs(x0) * 0.1 : 0.5;
    r.xmin = x0 - half;
    r.xmax = x0 + half;
    if (x0 >= 0 && r.xmin < 0) r.xmin = 0;
  } else {
    // The data fill 90 % of the axis: a scan from 10 to 19 gives 10 - 0.5 = 9.5 and 10 + 9.5 =
    // 19.5.
    r.xmin = x0 - 0.05 * (xn - x0) / 0.9;
    if (x0 >= 0 && r.xmin < 0) r.xmin = 0;
    r.xmax = x0 + 0.95 * (xn - x0) / 0.9;
    // A descending scan, such as 19 to 10, arrives here with 19.5 and 9.5 the wrong way round.
    if (r.xmin > r.xmax) std::swap(r.xmin, r.xmax);
  }
  const double M = *std::max_element(y.begin(), y.end());
  const double m = *std::min_element(y.begin(), y.end());
  if (logarithmic) {
    // The margins are taken on the exponent: values from 100 to 1000 give 10^1.9, about 79, and
    // 10^3.15, about 1413. The bound of 1e-300 keeps log10 away from zero and negative values.
    r.ymin = std::max(1.0, std::pow(10.0, 0.95 * std::log10(std::max(m, 1e-300))));
    r.ymax = std::pow(10.0, 1.05 * std::log10(std::max(M, 1e-300)));
    // A largest value of at most 1 leaves no decade: show 1 to 10.
    if (!(r.ymax > r.ymin)) r.ymax = r.ymin * 10.0;
  } else if (M == 0.0) {
    r.ymin = 0;
    r.ymax = 1;
  } else if (M == m) {
    // Equal values: the line sits in the middle of a range of its own size.
    r.ymin = std::max(0.0, m - std::fabs(m) * 0.5);
    r.ymax = m + std::fabs(m) * 0.5;
  } else {
    r.ymin = std::max(0.0, m - 0.05 * (M - m) / 0.9);
    r.ymax = m + 0.95 * (M - m) / 0.9;
  }
  return r;
}

bool needs_exponential_labels(double low, double high) {
  if (high > 10000 || low < -10000) return true;
  // An axis that holds nothing but 0 keeps fixed decimals, hence the test for a largest value
  // above 0.
  const double largest = std::max(std::fabs(low), std::fabs(high));
  return largest > 0 && largest < 0.1;
}

std::string archive_csv_text(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &z,
                             int nsteps1, int nsteps2, bool two_values) {
  std::string text;
  if (!two_values) {
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) text += g_text(x[i]) + "," + g_text(y[i]) + "\n";
    return text;
  }
  // For two scanned values x has one entry per grid step, so the i-th outer value is found at i *
  // columns, while y[j] is read from the first block. With nsteps2 = 2, column i = 1 takes its
  // heading from x[3] and its cell for j = 2 from z[5].
  const std::size_t columns = static_cast<std::size_t>(nsteps2) + 1;
  // The leading comma leaves the corner cell empty, above the column of second values.
  for (int i = 0; i <= nsteps1; ++i) text += "," + g_text(x[i * columns]);
  text += "\n";
  for (int j = 0; j <= nsteps2; ++j) {
    text += g_text(y[j]) + ",";
    for (int i = 0; i <= nsteps1; ++i) {
      if (i > 0) text += ",";
      text += g_text(z[i * columns + j]);
    }
    text += "\n";
  }
  return text;
}

TextFileWrite write_text_file(const std::string &path, const std::string &text, std::string &error) {
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = g_strerror(errno);
    return TextFileWrite::not_opened;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved at once, because fclose may change errno.
  const int write_errno = errno;
  // fclose writes out what is still buffered, so a full disk may show only here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    error = g_strerror(written ? errno : write_errno);
    return TextFileWrite::not_written;
  }
  return TextFileWrite::written;
}

}  // namespace qelvox_gui
