// The cross sections the transport, forced detection and the escape-ratio
// run look up at every interaction. A run tabulates them for its elements
// (cross_section_tables) and opens a cross_section_scope on each of its
// threads; inside one, the look-ups read the run's tables. Outside one, or
// beyond a table, they ask the atomic-data library, remembering per thread
// the values for the last energy asked (at one energy the layers'
// attenuation, the choice of element and the photoabsorption ask for the
// same values again).
#pragma once

#include <array>

#include "engine/transport/cross_section_tables.h"
#include "qel_export.h"

namespace qelvox_main {

QEL_API double total_cross_section(int Z, double energy);                     // cm2/g, CS_Total_Kissel
QEL_API double photo_total_cross_section(int Z, double energy);               // cm2/g, CS_Photo_Total
QEL_API double photo_partial_cross_section(int Z, int shell, double energy);  // cm2/g, CS_Photo_Partial
QEL_API double compton_cross_section(int Z, double energy);                   // cm2/g, CS_Compt
// photo_partial_cross_section of shells K..last_shell (at most M5) at one
// energy, found in the tables once for all of them; the rest are 0.
QEL_API std::array<double, n_tabulated_shells> photo_shell_cross_sections(int Z, double energy, int last_shell);
// The shell K..last_shell (at most M5) that a photoabsorption in element Z
// at this energy ionises for the deviate u: the first whose running sum of
// the shells' shares of photo_total_cross_section exceeds u, or -1 (an
// outer shell). The sums are added in shell order, each only once a draw
// reaches it, and kept per thread for the element's last energy.
QEL_API int photoabsorption_shell(int Z, double energy, int last_shell, double u);
// The rates of a vacancy's decay: RadRate (line code -1..-383), AugerRate
// and CosKronTransProb.
QEL_API double radiative_rate(int Z, int line);
QEL_API double auger_rate(int Z, int code);
QEL_API double coster_kronig_probability(int Z, int transition);
// The same from the tables given (nullptr: the library), for callers that
// ask for several and reach the thread's tables once.
QEL_API double coster_kronig_probability(const cross_section_tables *tables, int Z, int transition);
// Vacancy cross sections (cm2/g) of shells K, L1..L3, M1..M5 that a
// photoabsorption at this energy leaves, with the cascades of
// cascade_kind (1..4, as the physics database numbers them); the M shells
// are 0 unless m_lines. From the run's tables only the shells of the mask
// `wanted` (bit s for shell s) are read, the others are 0; the library's
// values come whole, as each shell's depends on those below it.
inline constexpr unsigned all_shells = (1u << n_tabulated_shells) - 1;
QEL_API std::array<double, n_tabulated_shells> vacancy_cross_sections(int cascade_kind, int Z, double energy,
                                                                      bool m_lines, unsigned wanted = all_shells);

// The run's tables for the look-ups made on the calling thread, while the
// scope lives. Scopes nest; nullptr reads the library.
class cross_section_scope {
 public:
  QEL_API explicit cross_section_scope(const cross_section_tables *tables);
  QEL_API ~cross_section_scope();
  cross_section_scope(const cross_section_scope &) = delete;
  cross_section_scope &operator=(const cross_section_scope &) = delete;

 private:
  const cross_section_tables *previous_;
};

// The tables of the calling thread's scope, or nullptr.
QEL_API const cross_section_tables *current_cross_section_tables();

}  // namespace qelvox_main
