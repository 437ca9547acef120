#include "model/reference_layer.h"

#include <numeric>
#include <utility>

namespace qelvox_gui {

std::vector<int> layer_move_order(LayerMove move, int selected, int n) {
  std::vector<int> order(n > 0 ? n : 0);
  std::iota(order.begin(), order.end(), 0);
  const int z = selected - 1;
  if (z < 0 || z >= n) return order;
  switch (move) {
    case LayerMove::up:
      if (z > 0) std::swap(order[z], order[z - 1]);
      break;
    case LayerMove::down:
      if (z < n - 1) std::swap(order[z], order[z + 1]);
      break;
    case LayerMove::top:
      // Layers 1 to Z - 1 shift one position towards the end.
      for (int i = z; i > 0; i--) order[i] = i - 1;
      order[0] = z;
      break;
    case LayerMove::bottom:
      for (int i = z; i < n - 1; i++) order[i] = i + 1;
      order[n - 1] = z;
      break;
  }
  return order;
}

int reference_after_move(LayerMove move, int selected, int n, int reference) {
  // The reference follows its layer: its new position is where the order
  // puts its old one.
  const std::vector<int> order = layer_move_order(move, selected, n);
  for (int position = 0; position < static_cast<int>(order.size()); position++)
    if (order[position] == reference - 1) return position + 1;
  return reference;
}

int reference_after_removal(int removed, int n, int reference) {
  if (n <= 1) return reference;
  if (reference == removed) return removed == n ? n - 1 : removed;
  return reference > removed ? reference - 1 : reference;
}

}  // namespace qelvox_gui
