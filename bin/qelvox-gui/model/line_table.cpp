/*
 * Copies an output record's line counts into plain rows for display and works out the state of an
 * element's show box from its lines. The rows hold their own strings and numbers, so they do not
 * depend on the record afterwards.
 */
#include "line_table.h"

#include <algorithm>

#include "qel_pht.h"

namespace qelvox_gui {

namespace {

// The symbol belongs to the library's allocator, so it is copied and then released; a number
// without a symbol is shown as digits.
std::string element_symbol(int atomic_number) {
  char *symbol = pht::AtomicNumberToSymbol(atomic_number);
  if (symbol == nullptr) return std::to_string(atomic_number);
  std::string copy = symbol;
  pht::phtFree(symbol);
  return copy;
}

ElementRow element_row(const qel_fluorescence_line_counts &entry) {
  ElementRow row{element_symbol(entry.atomic_number), entry.total_counts, {}};
  for (int l = 0; l < entry.n_lines; l++) {
    const qel_fluorescence_line &line = entry.lines[l];
    LineRow line_row{line.line_type, line.energy, line.total_counts, {}};
    for (int i = 0; i < line.n_interactions; i++)
      line_row.orders.push_back({line.interactions[i].interaction_number, line.interactions[i].counts});
    row.lines.push_back(std::move(line_row));
  }
  return row;
}

}  // namespace

std::vector<ElementRow> line_table_rows(const qel_output &output) {
  const qel_fluorescence_line_counts *history = output.brute_force_history;
  int nhistory = output.nbrute_force_history;
  // A null or empty first history falls through to the second, and a zero count there gives no
  // rows.
  if (history == nullptr || nhistory <= 0) {
    history = output.var_red_history;
    nhistory = output.nvar_red_history;
  }
  std::vector<ElementRow> rows;
  if (history == nullptr) return rows;
  for (int e = 0; e < nhistory; e++) rows.push_back(element_row(history[e]));
  return rows;
}

ElementShow element_show(const std::vector<bool> &lines_shown) {
  const auto nshown = std::count(lines_shown.begin(), lines_shown.end(), true);
  const bool some = nshown > 0;
  const bool all = nshown == static_cast<std::ptrdiff_t>(lines_shown.size());
  // One of two lines shown gives shown but not consistent; none shown counts as consistent, as
  // does an element without lines.
  return {some, !some || all};
}

std::vector<bool> lines_after_element_click(ElementShow element, std::size_t nlines) {
  const bool show = !element.consistent || !element.shown;
  return std::vector<bool>(nlines, show);
}

}  // namespace qelvox_gui
