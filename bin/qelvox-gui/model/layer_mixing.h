// Composing a layer from chemical formulas: a new layer from one compound
// at a weight in percent, a compound mixed into an existing layer (not
// renormalised: 20 % added to a layer summing to 100 % gives 120 %),
// normalising, the weight sum display and the number texts of the layer
// editor's entries. Layers made here are new records (qel_free_layer, then
// g_free) with density and thickness 0 unless kept from the old layer.
#ifndef QELVOX_GUI_MODEL_LAYER_MIXING_H
#define QELVOX_GUI_MODEL_LAYER_MIXING_H

#include <string>

#include "model/number_text.h"
#include "qel_data_structs.h"

namespace qelvox_gui {

// Whether the atomic-data library's parser accepts the formula.
bool formula_is_valid(const char *formula);

// The compound's elements with their mass fractions times weight/100;
// none when the formula does not parse.
qel_layer *layer_from_formula(const char *formula, double weight_percent);

// layer (weight 1) and the compound (weight/100) mixed element by element,
// keeping layer's density and thickness; none when the formula does not
// parse. layer itself is left as it was.
qel_layer *mix_formula_into_layer(qel_layer *layer, const char *formula, double weight_percent);

// Divides the mass fractions by their sum; nothing without elements.
void normalize_layer(qel_layer &layer);

// The sum of the mass fractions times 100, 0 for none.
double weight_sum_percent(const qel_layer *layer);
// The bold sum label: "%lg" of the sum, "0.0" for an empty editor.
std::string weight_sum_markup(const qel_layer *layer);
inline constexpr const char *normalized_sum_markup = "<span weight=\"bold\">100.0</span>";

// "%g" with a point, as the element list's weights are edited.
std::string g_number_text(double value);

// Whether the whole text is a finite number above 0 (leading and trailing
// blanks allowed); value receives it.
bool parse_positive_number(const std::string &text, double &value);

}  // namespace qelvox_gui

#endif
