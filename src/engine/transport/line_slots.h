// The line slots of the histories and which of them each calculation
// takes as the lines that fill a vacancy in a shell. Slot s is the line
// whose code in the atomic-data library is -s.
#pragma once

#include <array>

namespace qelvox_main {

// Slots 1..383 hold the library's fluorescence lines, then the two
// scatter slots.
inline constexpr int n_line_slots = 385;
inline constexpr int rayleigh_slot = 384;
inline constexpr int compton_slot = 385;
inline constexpr int n_history_elements = 100;
// Lines with a table entry: K, L and M lines (219) or K and L lines (113).
inline constexpr int n_lines_with_m = 219;
inline constexpr int n_lines_without_m = 113;

// Vacancy shells K, L1..L3, M1..M5 (the library's shell codes 0..8).
inline constexpr int n_vacancy_shells = 9;

// The slots first..last (first <= last) of the lines that fill a vacancy
// of one shell.
struct slot_range {
  int first;
  int last;
};

// The transport's: every line that fills the shell's vacancy, the
// transitions between the L subshells (L1L2, L1L3, L2L3) included; no
// transition within the M shell (M1M2 .. M4M5) is ever emitted.
inline constexpr std::array<slot_range, n_vacancy_shells> transport_shell_lines{
    {{1, 29}, {30, 58}, {59, 85}, {86, 113}, {118, 136}, {140, 158}, {161, 180}, {182, 200}, {201, 219}}};

// Forced detection's: as the transport's, without L1L2, L1L3 and L2L3. Its
// site sum counts no transition within one shell's subshells at all: it
// takes only the lines that carry a vacancy out of its shell, while the
// transport, which follows one photon, may emit the L ones.
inline constexpr std::array<slot_range, n_vacancy_shells> forced_detection_shell_lines{
    {{1, 29}, {32, 58}, {60, 85}, {86, 113}, {118, 136}, {140, 158}, {161, 180}, {182, 200}, {201, 219}}};

// The escape ratios': the K and L shells of forced detection, L3 only up
// to slot 109, the last line the escape-ratio record holds
// (QEL_ESCAPE_RATIOS_N_LINES).
inline constexpr std::array<slot_range, 4> escape_ratio_shell_lines{{{1, 29}, {32, 58}, {60, 85}, {86, 109}}};

// The Auger transitions (the library's codes) that fill a vacancy in K,
// L1, L2 and L3.
inline constexpr std::array<slot_range, 4> auger_vacancy_codes{{{0, 239}, {300, 442}, {472, 610}, {611, 745}}};

// The shell whose lines in `ranges` hold the slot, or -1.
template <std::size_t N>
constexpr int shell_of_slot(const std::array<slot_range, N> &ranges, int slot) {
  for (std::size_t shell = 0; shell < N; ++shell)
    if (slot >= ranges[shell].first && slot <= ranges[shell].last) return static_cast<int>(shell);
  return -1;
}

}  // namespace qelvox_main
