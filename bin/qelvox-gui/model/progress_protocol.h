#pragma once
// The reader of the driver's progress lines: which stage a line of the
// child's standard output concerns and what it does to that stage's bar,
// icon and the log.

#include <optional>
#include <string>
#include <string_view>

namespace qelvox_gui {

enum class RunStage { none, solid_angles, simulation, escape_ratios };

enum class StageIconAction {
  none,
  done_in_place,    // the idle icon becomes "gtk-yes"
  start_spinner,    // a running spinner takes the holder
  spinner_to_done,  // the spinner ends and "gtk-yes" takes its place
};

struct ProgressLine {
  int rule = 0;  // 1 to 13 in the protocol's order; 0 for any other line
  RunStage stage = RunStage::none;
  std::optional<std::string> bar_text;
  std::optional<double> fraction;  // 0 to 1
  StageIconAction icon = StageIconAction::none;
  bool logged = true;
};

// The first rule of the protocol that the line matches; terminators and
// text after a prefix do not matter.
ProgressLine classify_progress_line(std::string_view line);

}  // namespace qelvox_gui
