// The cross sections the transport looks up at every interaction,
// remembered per thread for the last energy asked. At one energy the
// layers' attenuation, the choice of element and the photoabsorption ask
// for the same values again, and every primary photon of a line starts at
// the line's energy; the library's own look-ups are the run's main cost.
// The values are the library's, unchanged.
#pragma once

namespace qelvox_main {

double total_cross_section(int Z, double energy);                    // cm2/g, CS_Total_Kissel
double photo_total_cross_section(int Z, double energy);              // cm2/g, CS_Photo_Total
double photo_partial_cross_section(int Z, int shell, double energy);  // cm2/g, CS_Photo_Partial

}  // namespace qelvox_main
