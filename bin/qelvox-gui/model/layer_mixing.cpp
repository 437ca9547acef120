/*
 * Turns formulas into layers by way of the atomic-data library's compound records, which are freed
 * here once converted. Weights come in as percent and are held as fractions. Neither building nor
 * mixing rescales the result, so a sum other than 1 stays until normalize_layer is called.
 */
#include "model/layer_mixing.h"

#include <glib.h>

#include <cmath>

#include "qel_aux.h"
#include "qel_pht.h"

namespace qelvox_gui {

namespace {

void scale_fractions(qel_layer *layer, double factor) {
  for (int i = 0; i < layer->n_elements; i++) layer->weight[i] *= factor;
}

}  // namespace

bool formula_is_valid(const char *formula) {
  if (formula == nullptr || *formula == '\0') return false;
  compoundData *parsed = pht::CompoundParser(formula);
  if (parsed == nullptr) return false;
  pht::FreeCompoundData(parsed);
  return true;
}

qel_layer *layer_from_formula(const char *formula, double weight_percent) {
  if (formula == nullptr || *formula == '\0') return nullptr;
  compoundData *parsed = pht::CompoundParser(formula);
  if (parsed == nullptr) return nullptr;
  qel_layer *layer = compoundData2qel_layer(parsed);
  pht::FreeCompoundData(parsed);
  layer->density = 0;
  layer->thickness = 0;
  // At 20 percent a fraction of 0.5 is stored as 0.1.
  scale_fractions(layer, weight_percent / 100.0);
  return layer;
}

qel_layer *mix_formula_into_layer(qel_layer *layer, const char *formula, double weight_percent) {
  if (formula == nullptr || *formula == '\0') return nullptr;
  compoundData *parsed = pht::CompoundParser(formula);
  if (parsed == nullptr) return nullptr;
  compoundData *old = qel_layer2compoundData(layer);
  // An element at 0.6 in the layer and 0.5 in the compound, added at 20 percent, ends at 0.6 + 0.5
  // * 0.2 = 0.7.
  compoundData *sum = pht::add_compound_data(*old, 1.0, *parsed, weight_percent / 100.0);
  pht::FreeCompoundData(old);
  pht::FreeCompoundData(parsed);
  if (sum == nullptr) return nullptr;
  qel_layer *mixed = compoundData2qel_layer(sum);
  pht::FreeCompoundData(sum);
  // The mixed layer is a new record built from the compound sum, so these two values must be
  // carried over from the old one.
  mixed->density = layer->density;
  mixed->thickness = layer->thickness;
  return mixed;
}

void normalize_layer(qel_layer &layer) {
  if (layer.n_elements < 1) return;
  double sum = 0;
  for (int i = 0; i < layer.n_elements; i++) sum += layer.weight[i];
  // Fractions 0.6 and 0.6 become 0.5 each; a sum of 0 leaves the layer alone instead of dividing
  // by it.
  if (sum > 0) scale_fractions(&layer, 1.0 / sum);
}

double weight_sum_percent(const qel_layer *layer) {
  if (layer == nullptr) return 0;
  double sum = 0;
  for (int i = 0; i < layer->n_elements; i++) sum += layer->weight[i];
  return sum * 100.0;
}

std::string weight_sum_markup(const qel_layer *layer) {
  if (layer == nullptr) return "<span weight=\"bold\">0.0</span>";
  return "<span weight=\"bold\">" + g_number_text(weight_sum_percent(layer)) + "</span>";
}

std::string g_number_text(double value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%g", value);
  return text;
}

bool parse_positive_number(const std::string &text, double &value) {
  const char *start = text.c_str();
  while (g_ascii_isspace(*start)) start++;
  if (*start == '\0') return false;
  char *end = nullptr;
  // Parses with a point whatever the locale. end marks the first unread character, so "1.5 kg"
  // fails the test for trailing text, and "1e999" overflows to infinity and fails isfinite. value
  // is written on success alone.
  const double parsed = g_ascii_strtod(start, &end);
  if (end == start) return false;
  while (g_ascii_isspace(*end)) end++;
  if (*end != '\0' || !std::isfinite(parsed) || !(parsed > 0)) return false;
  value = parsed;
  return true;
}

}  // namespace qelvox_gui
