// Moving and removing layers of a table: the new order of the rows and
// where the sample's reference layer (1-based) goes.
#ifndef QELVOX_GUI_MODEL_REFERENCE_LAYER_H
#define QELVOX_GUI_MODEL_REFERENCE_LAYER_H

#include <vector>

namespace qelvox_gui {

enum class LayerMove { up, down, top, bottom };

// For each new position (0-based) the old position of the layer now
// there, when layer selected (1-based) of n moves. Up on the first or
// Down on the last layer leaves the order as it is.
std::vector<int> layer_move_order(LayerMove move, int selected, int n);

// The reference layer after that move.
int reference_after_move(LayerMove move, int selected, int n, int reference);

// The reference layer after layer removed (1-based) of n is removed. With
// one layer it stays as it was: the next layer added becomes the reference.
int reference_after_removal(int removed, int n, int reference);

}  // namespace qelvox_gui

#endif
