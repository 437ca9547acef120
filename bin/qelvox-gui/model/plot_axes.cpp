/*
 * Stateless rules that turn the plot's numbers into label formats, channels, colour names and
 * captions, callable in any order.
 */
#include "plot_axes.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace qelvox_gui {

int energy_label_decimals(double width_kev) {
  if (width_kev < 0.005) return 4;
  if (width_kev < 0.05) return 3;
  if (width_kev < 0.5) return 2;
  if (width_kev < 5) return 1;
  return 0;
}

IntensityLabels intensity_labels(double ymax) {
  if (ymax < 1e5) return {false, 0, 20};
  return {true, 1, 16};
}

int channel_of_energy(double energy_kev, double zero_kev, double gain_kev) {
  // The negated comparison sends a NaN gain to 0 as well.
  if (!(gain_kev > 0)) return 0;
  const double channel = std::trunc((energy_kev - zero_kev) / gain_kev);
  // NaN and infinity fail this test too; converting them to int would be undefined. With zero 0
  // and gain 0.02, 1.05 keV gives 52.5, hence channel 52.
  if (!(std::fabs(channel) <= std::numeric_limits<int>::max())) return 0;
  return static_cast<int>(channel);
}

const char *order_colour_name(int order, int first_order) {
  static const char *const colours[] = {"blue", "red", "green", "purple", "yellow", "pink"};
  const int k = order - first_order;
  if (k < 0 || k >= static_cast<int>(std::size(colours))) return "black";
  return colours[k];
}

std::string order_label(int order) {
  return std::to_string(order) + (order == 1 ? " interaction" : " interactions");
}

}  // namespace qelvox_gui
