#include "progress_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace qelvox_gui {

namespace {

enum class Match { prefix, number };

struct Rule {
  Match match;
  const char *text;
  RunStage stage;
  StageIconAction icon;
  const char *bar_text;  // a printf format with the number for percentage rules; nullptr: bar untouched
  bool logged;
};

// Order matters: the simulation's percentage line must be tried before its
// stage line, which is a prefix of it.
constexpr std::array<Rule, 13> rules{{
    {Match::prefix, "Solid angle grid already present in ", RunStage::solid_angles, StageIconAction::done_in_place,
     "Solid angle grid loaded from file", true},
    {Match::prefix, "Operating in brute-force mode: solid angle grid is redundant", RunStage::solid_angles,
     StageIconAction::done_in_place, "Solid angle grid redundant", true},
    {Match::prefix, "No escape peaks requested: escape peak calculation is redundant", RunStage::escape_ratios,
     StageIconAction::done_in_place, "Escape peaks redundant", true},
    {Match::prefix, "Precalculating solid angle grid", RunStage::solid_angles, StageIconAction::start_spinner, nullptr,
     true},
    {Match::number, "Solid angle calculation at", RunStage::solid_angles, StageIconAction::none,
     "Solid angle grid: %i %%", false},
    {Match::prefix, "Solid angle calculation finished", RunStage::solid_angles, StageIconAction::spinner_to_done,
     "Solid angle grid calculated", true},
    {Match::number, "Simulating interactions at", RunStage::simulation, StageIconAction::none,
     "Simulating interactions: %i %%", false},
    {Match::prefix, "Simulating interactions", RunStage::simulation, StageIconAction::start_spinner, nullptr, true},
    {Match::prefix, "Interactions simulation finished", RunStage::simulation, StageIconAction::spinner_to_done,
     "Interactions simulated", true},
    {Match::prefix, "Escape peak ratios already present in ", RunStage::escape_ratios, StageIconAction::done_in_place,
     "Escape peak ratios loaded from file", true},
    {Match::prefix, "Precalculating escape peak ratios", RunStage::escape_ratios, StageIconAction::start_spinner,
     nullptr, true},
    {Match::number, "Escape peak ratios calculation at", RunStage::escape_ratios, StageIconAction::none,
     "Escape peak ratios: %i %%", false},
    {Match::prefix, "Escape peak ratios calculation finished", RunStage::escape_ratios,
     StageIconAction::spinner_to_done, "Escape peak ratios calculated", true},
}};

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The text, then blanks, then a decimal integer with an optional sign; what
// follows the number does not matter. The writers pad with blanks ("%3i"),
// never with zeros, so there is no octal reading to copy.
std::optional<int> number_after(std::string_view line, std::string_view text) {
  if (!line.starts_with(text)) return std::nullopt;
  std::size_t i = text.size();
  while (i < line.size() && is_space(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  std::size_t first_digit = i;
  long long value = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
    value = std::min<long long>(value * 10 + (line[i] - '0'), 1000000000LL);
    ++i;
  }
  if (i == first_digit) return std::nullopt;
  return static_cast<int>(negative ? -value : value);
}

std::string format_number(const char *format, int number) {
  char text[96];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

}  // namespace

ProgressLine classify_progress_line(std::string_view line) {
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const Rule &rule = rules[index];
    ProgressLine result;
    if (rule.match == Match::prefix) {
      if (!line.starts_with(rule.text)) continue;
      if (rule.bar_text) {
        result.bar_text = rule.bar_text;
        result.fraction = 1.0;
      }
    } else {
      std::optional<int> percent = number_after(line, rule.text);
      if (!percent) continue;
      result.bar_text = format_number(rule.bar_text, *percent);
      // A bar cannot show more than full or less than empty.
      result.fraction = std::clamp(*percent / 100.0, 0.0, 1.0);
    }
    result.rule = static_cast<int>(index) + 1;
    result.stage = rule.stage;
    result.icon = rule.icon;
    result.logged = rule.logged;
    return result;
  }
  return ProgressLine{};
}

}  // namespace qelvox_gui
