#pragma once
// The fluorescence-line table of an output record: elements, their lines
// and the counts per interaction order, and the rule of its show boxes.

#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

struct OrderCounts {
  int order;
  double counts;
};

struct LineRow {
  std::string name;
  double energy_kev;
  double total_counts;
  std::vector<OrderCounts> orders;
};

struct ElementRow {
  std::string symbol;
  double total_counts;
  std::vector<LineRow> lines;
};

// The rows of the brute-force history when it holds entries, else of the
// variance-reduction history; empty when neither does. Stored order.
std::vector<ElementRow> line_table_rows(const qel_output &output);

// The show box of an element row, drawn from its lines' boxes.
struct ElementShow {
  bool shown;
  bool consistent;  // false: only some of its lines are shown
};
ElementShow element_show(const std::vector<bool> &lines_shown);

// A click on an element row's box: a mixed row shows every line, a shown
// row hides every line, any other shows every line.
std::vector<bool> lines_after_element_click(ElementShow element, std::size_t nlines);

}  // namespace qelvox_gui
