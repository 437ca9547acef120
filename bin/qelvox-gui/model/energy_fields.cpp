/*
 * Judges the texts of an energy edit window and, when all of them pass, converts them into one
 * record. Two readings are in use: the strict one takes the whole text as a number, the lenient
 * one takes a number at the start and ignores the rest. The intensities go through the lenient
 * reading when positive and the strict one when zero; the other entries are strict. The check
 * keeps no state between calls, so a paint of "keep" relies on the window remembering its earlier
 * colour. Separate searches tell whether a list already holds an energy.
 */
#include "model/energy_fields.h"

#include <glib.h>

#include <cmath>

#include "model/field_validator.h"
#include "qel_aux.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number [+-] digits [. digits] [e [+-] digits]
// that starts at i, 0 when there is none; an exponent without digits is
// not part of it.
std::size_t decimal_prefix_length(const std::string &text, std::size_t i) {
  // The index i moves only past accepted characters, so the length is its distance from start.
  // "1.5e3kg" gives 5 and "12e+x" gives 2.
  const std::size_t start = i, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) i++;
  std::size_t digits = 0;
  while (i < n && is_digit(text[i])) i++, digits++;
  if (i < n && text[i] == '.') {
    i++;
    while (i < n && is_digit(text[i])) i++, digits++;
  }
  if (digits == 0) return 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is scanned with its own index; i follows only once a digit is found, which
    // leaves a bare "e" outside the number.
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) j++;
    std::size_t exponent_digits = 0;
    while (j < n && is_digit(text[j])) j++, exponent_digits++;
    if (exponent_digits > 0) i = j;
  }
  return i - start;
}

std::optional<double> whole_real(const std::string &text) { return parse_real_text(text); }

// The rule is a plain function pointer, so only lambdas without captures can be passed. It runs
// only on text that parsed.
bool whole_in(const std::string &text, bool (*rule)(double)) {
  const std::optional<double> value = whole_real(text);
  return value && rule(*value);
}

// The fallback 0.0 hides a parse failure, so call this only for texts that have already been found
// valid.
double whole_value(const std::string &text) { return whole_real(text).value_or(0.0); }

}  // namespace

std::optional<double> parse_leading_real(const std::string &text) {
  std::size_t start = 0;
  while (start < text.size() && g_ascii_isspace(text[start])) start++;
  const std::size_t length = decimal_prefix_length(text, start);
  if (length == 0) return std::nullopt;
  // Only the matched prefix is handed over, because g_ascii_strtod also reads hexadecimal: "0x1F"
  // is cut to "0" here instead of becoming 31.
  const double value = g_ascii_strtod(text.substr(start, length).c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The value is written only for zero and positive results and may be null. "5 keV" is positive
// with 5, "0" is zero, but "0 keV" is invalid, since a zero must be the whole text.
IntensityText classify_intensity(const std::string &text, double *value) {
  if (text.empty()) return IntensityText::empty;
  const std::optional<double> leading = parse_leading_real(text);
  if (leading && *leading > 0) {
    if (value) *value = *leading;
    return IntensityText::positive;
  }
  const std::optional<double> whole = whole_real(text);
  if (whole && *whole == 0) {
    if (value) *value = 0;
    return IntensityText::zero;
  }
  return IntensityText::invalid;
}

EnergyCheck check_energy_texts(const EnergyTexts &texts) {
  EnergyCheck check;
  const bool discrete = texts.kind == 0;
  check.valid[ENTRY_ENERGY] =
      whole_in(texts.energy, [](double e) { return e > 0 && e <= qel_max_excitation_energy_kev; });
  auto non_negative = [](double v) { return v >= 0; };
  check.valid[ENTRY_SIGMA_X] = whole_in(texts.sigma_x, non_negative);
  check.valid[ENTRY_SIGMA_Y] = whole_in(texts.sigma_y, non_negative);
  check.valid[ENTRY_SIGMA_XP] = whole_in(texts.sigma_xp, non_negative);
  check.valid[ENTRY_SIGMA_YP] = whole_in(texts.sigma_yp, non_negative);
  // Without a scale parameter in play, its entry counts as valid whatever it holds, so leftover
  // text there cannot block the window.
  const bool with_scale = discrete && (texts.distribution_type == 1 || texts.distribution_type == 2);
  check.valid[ENTRY_SCALE_PARAMETER] = !with_scale || whole_in(texts.scale_parameter, [](double v) { return v > 0; });

  double horizontal = 0, vertical = 0;
  const IntensityText h = classify_intensity(texts.horizontal, &horizontal);
  const IntensityText v = classify_intensity(texts.vertical, &vertical);
  // Empty text falls to the default and is painted normal, although it is not usable below: it
  // blocks the window without turning red.
  auto paint_of = [](IntensityText t) {
    switch (t) {
      case IntensityText::invalid:
        return EntryPaint::red;
      case IntensityText::zero:
        return EntryPaint::keep;
      default:
        return EntryPaint::normal;
    }
  };
  check.horizontal_paint = paint_of(h);
  check.vertical_paint = paint_of(v);
  auto usable = [](IntensityText t) { return t == IntensityText::zero || t == IntensityText::positive; };
  check.valid[ENTRY_HORIZONTAL] = usable(h);
  check.valid[ENTRY_VERTICAL] = usable(v);
  // This pair rule overrides the single verdicts above and applies to discrete lines only; a
  // continuous point may have both intensities zero.
  if (discrete && h == IntensityText::zero && v == IntensityText::zero) {
    // A line needs some intensity.
    check.horizontal_paint = check.vertical_paint = EntryPaint::red;
    check.valid[ENTRY_HORIZONTAL] = check.valid[ENTRY_VERTICAL] = false;
  } else if (discrete && ((h == IntensityText::zero && v == IntensityText::positive) ||
                          (v == IntensityText::zero && h == IntensityText::positive))) {
    // A zero alone would keep its old paint, so the red left by an earlier check with both at zero
    // is cleared here once the other is positive.
    check.horizontal_paint = check.vertical_paint = EntryPaint::normal;
  }

  check.all_valid = true;
  for (bool valid : check.valid) check.all_valid = check.all_valid && valid;
  // The record stays zeroed unless every entry passed. The intensities come from the
  // classification, because a strict second reading would turn an accepted "5 keV" into 0.
  if (check.all_valid) {
    qel_energy_discrete &line = check.line;
    line.energy = whole_value(texts.energy);
    line.horizontal_intensity = horizontal;
    line.vertical_intensity = vertical;
    line.sigma_x = whole_value(texts.sigma_x);
    line.sigma_y = whole_value(texts.sigma_y);
    line.sigma_xp = whole_value(texts.sigma_xp);
    line.sigma_yp = whole_value(texts.sigma_yp);
    line.distribution_type = discrete ? texts.distribution_type : 0;
    line.scale_parameter = with_scale ? whole_value(texts.scale_parameter) : 0.0;
  }
  return check;
}

// The library's comparison decides equality; the key carries just the energy, its other members
// being zero. With n at 0 the list is not touched.
bool discrete_energy_exists(const qel_energy_discrete *lines, int n, double energy) {
  qel_energy_discrete key{};
  key.energy = energy;
  for (int i = 0; i < n; i++) {
    if (qel_cmp_struct_qel_energy_discrete(&lines[i], &key) == 0) return true;
  }
  return false;
}

bool continuous_energy_exists(const qel_energy_continuous *points, int n, double energy) {
  qel_energy_continuous key{};
  key.energy = energy;
  for (int i = 0; i < n; i++) {
    if (qel_cmp_struct_qel_energy_continuous(&points[i], &key) == 0) return true;
  }
  return false;
}

std::optional<double> parse_scale_factor(const std::string &text) {
  const std::optional<double> value = whole_real(text);
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}
