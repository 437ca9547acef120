#pragma once
// Plain rules of the spectrum plot's axes and pointer read-out.

#include <string>

namespace qelvox_gui {

// Decimals of the bottom tick labels for an energy window of this width
// (keV): 4 below 0.005, 3 below 0.05, 2 below 0.5, 1 below 5, else 0.
int energy_label_decimals(double width_kev);

// The left and right tick labels: plain numbers with no decimals in size
// 20 while the intensity maximum stays below 1e5, else exponential with
// one decimal in size 16.
struct IntensityLabels {
  bool exponential;
  int decimals;
  int font_size;
};
IntensityLabels intensity_labels(double ymax);

// The channel of an energy on a detector with this zero and gain (keV),
// truncated toward zero; 0 for a gain that is not positive or a channel
// beyond the range of int.
int channel_of_energy(double energy_kev, double zero_kev, double gain_kev);

// The colour name of an interaction order in the spectrum list and its
// curves: by its place from the first order shown.
const char *order_colour_name(int order, int first_order);
// "1 interaction", "%i interactions" otherwise.
std::string order_label(int order);

}  // namespace qelvox_gui
