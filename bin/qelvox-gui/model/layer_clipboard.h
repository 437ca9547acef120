// One layer on the clipboard: packed little-endian bytes under a private
// target, n as 32-bit int, n atomic numbers (32-bit), n mass fractions,
// density and thickness (doubles), 12n + 20 bytes in all, no padding.
// Bytes offered by another client are checked against the layer rule
// before they become a layer.
#ifndef QELVOX_GUI_MODEL_LAYER_CLIPBOARD_H
#define QELVOX_GUI_MODEL_LAYER_CLIPBOARD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

inline constexpr const char *layer_clipboard_target = "qel-vox-layer";
inline constexpr int highest_atomic_number = 94;

// 12n + 20, in 64 bits so that no element count overflows it.
std::int64_t layer_clipboard_length(std::int64_t n_elements);

std::vector<unsigned char> layer_to_clipboard_bytes(const qel_layer &layer);

// Why the layer breaks the layer rule (Z 1 to 94; fractions finite, 0 to
// 1, with a positive sum; density and thickness finite and above 0), or
// none for a sound layer.
std::optional<std::string> layer_rule_violation(const qel_layer &layer);

// Rebuilds a layer from delivered bytes. On success layer owns new arrays
// (qel_free_layer); otherwise layer is untouched and error says why.
bool layer_from_clipboard_bytes(const unsigned char *bytes, std::size_t length, qel_layer &layer, std::string &error);

}  // namespace qelvox_gui

#endif
