// Moves and removals in a layer table: the new order and where the
// sample's reference layer goes, case by case as a user would do them.
#include <gtest/gtest.h>

#include <vector>

#include "model/reference_layer.h"

using qelvox_gui::LayerMove;

namespace {

// Layers named 1..n in their old order, then moved.
std::vector<int> moved(LayerMove move, int selected, int n) {
  std::vector<int> names;
  for (int old : qelvox_gui::layer_move_order(move, selected, n)) names.push_back(old + 1);
  return names;
}

}  // namespace

TEST(ReferenceLayer, EveryMoveOfThreeLayersWithTheReferenceOnOneAndOnTwo) {
  struct Case {
    LayerMove move;
    int selected;
    std::vector<int> order;
    int reference_from_1;
    int reference_from_2;
  };
  const Case cases[] = {
      {LayerMove::up, 1, {1, 2, 3}, 1, 2},     {LayerMove::up, 2, {2, 1, 3}, 2, 1},
      {LayerMove::up, 3, {1, 3, 2}, 1, 3},     {LayerMove::down, 1, {2, 1, 3}, 2, 1},
      {LayerMove::down, 2, {1, 3, 2}, 1, 3},   {LayerMove::down, 3, {1, 2, 3}, 1, 2},
      {LayerMove::top, 1, {1, 2, 3}, 1, 2},    {LayerMove::top, 2, {2, 1, 3}, 2, 1},
      {LayerMove::top, 3, {3, 1, 2}, 2, 3},    {LayerMove::bottom, 1, {2, 3, 1}, 3, 1},
      {LayerMove::bottom, 2, {1, 3, 2}, 1, 3}, {LayerMove::bottom, 3, {1, 2, 3}, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "move " << static_cast<int>(c.move) << " of layer " << c.selected);
    EXPECT_EQ(moved(c.move, c.selected, 3), c.order);
    EXPECT_EQ(qelvox_gui::reference_after_move(c.move, c.selected, 3, 1), c.reference_from_1);
    EXPECT_EQ(qelvox_gui::reference_after_move(c.move, c.selected, 3, 2), c.reference_from_2);
  }
}

TEST(ReferenceLayer, RemovalPassesTheReferenceOnOrKeepsItsLayer) {
  struct Case {
    int removed, n, reference, expected;
  };
  const Case cases[] = {
      {3, 3, 3, 2},  // the last layer was the reference: the new last one
      {2, 3, 2, 2},  // a middle reference: the next layer takes its number
      {1, 3, 1, 1},  // the first: the next layer, now first
      {1, 3, 3, 2},  // a layer before the reference
      {3, 3, 1, 1},  // a layer after it
      {1, 1, 1, 1},  // the only layer: left for the next layer added
  };
  for (const Case &c : cases)
    EXPECT_EQ(qelvox_gui::reference_after_removal(c.removed, c.n, c.reference), c.expected)
        << "removing " << c.removed << " of " << c.n << " with reference " << c.reference;
}
