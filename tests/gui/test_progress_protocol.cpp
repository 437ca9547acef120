// The progress lines of the driver, the engine and the plug-in as the
// controls page reads them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/progress_protocol.h"

using namespace qelvox_gui;

namespace {

// One progress line together with every field expected from its classification.
struct LineCase {
  std::string line;
  // Number of the rule that should match; 0 marks an ordinary line that meets none and belongs to
  // no stage.
  int rule;
  RunStage stage;
  // Without a value the line says nothing about the bar's text, which is not the same as an empty
  // text.
  std::optional<std::string> bar_text;
  // Filling of the bar from 0 to 1, so "at  42 %" stands for 0.42. It is set exactly where the bar
  // text is set.
  std::optional<double> fraction;
  // A start line starts the spinner and a finish line turns it into the done mark. Stages that
  // need no calculation go straight to done, as no spinner ran for them.
  StageIconAction icon;
  // False just for the percentage lines of rules 5, 7 and 12, which move the bar and stay out of
  // the log.
  bool logged;
};

using A = StageIconAction;
using S = RunStage;

}  // namespace

// Runs the table through the classifier one line at a time, with no state carried between lines.
// Some lines share their beginning: "Simulating interactions at  42 %" also starts with the whole
// text of rule 8, yet has to come out as rule 7. A change in the order or the strictness of the
// rules would show up there first.
TEST(ProgressProtocol, EachLineMeetsItsRule) {
  const LineCase cases[] = {
      {"Solid angle grid already present in /home/u/.local/share/QEL-VOX/qelvox-solid-angles.h5\n", 1,
       S::solid_angles, "Solid angle grid loaded from file", 1.0, A::done_in_place, true},
      {"Solid angle grid already present in C:\\odd path\\with spaces.h5\n", 1, S::solid_angles,
       "Solid angle grid loaded from file", 1.0, A::done_in_place, true},
      {"Operating in brute-force mode: solid angle grid is redundant\n", 2, S::solid_angles,
       "Solid angle grid redundant", 1.0, A::done_in_place, true},
      {"No escape peaks requested: escape peak calculation is redundant\n", 3, S::escape_ratios,
       "Escape peaks redundant", 1.0, A::done_in_place, true},
      {"Precalculating solid angle grid\n", 4, S::solid_angles, std::nullopt, std::nullopt, A::start_spinner, true},
      {"Solid angle calculation at  10 %\n", 5, S::solid_angles, "Solid angle grid: 10 %", 0.10, A::none, false},
      {"Solid angle calculation finished\n", 6, S::solid_angles, "Solid angle grid calculated", 1.0,
       A::spinner_to_done, true},
      {"Simulating interactions at  42 %\n", 7, S::simulation, "Simulating interactions: 42 %", 0.42, A::none,
       false},
      {"Simulating interactions at 100 %\n", 7, S::simulation, "Simulating interactions: 100 %", 1.0, A::none,
       false},
      {"Simulating interactions\n", 8, S::simulation, std::nullopt, std::nullopt, A::start_spinner, true},
      {"Interactions simulation finished\n", 9, S::simulation, "Interactions simulated", 1.0, A::spinner_to_done,
       true},
      {"Escape peak ratios already present in /tmp/x.h5\n", 10, S::escape_ratios,
       "Escape peak ratios loaded from file", 1.0, A::done_in_place, true},
      {"Precalculating escape peak ratios\n", 11, S::escape_ratios, std::nullopt, std::nullopt, A::start_spinner,
       true},
      {"Escape peak ratios calculation at   7 %\n", 12, S::escape_ratios, "Escape peak ratios: 7 %", 0.07, A::none,
       false},
      {"Escape peak ratios calculation finished\n", 13, S::escape_ratios, "Escape peak ratios calculated", 1.0,
       A::spinner_to_done, true},
      // Line ends of another platform change nothing.
      {"Solid angle calculation finished\r\n", 6, S::solid_angles, "Solid angle grid calculated", 1.0,
       A::spinner_to_done, true},
      {"Escape peak ratios calculation at  55 %\r\n", 12, S::escape_ratios, "Escape peak ratios: 55 %", 0.55,
       A::none, false},
      {"Simulating interactions\r\n", 8, S::simulation, std::nullopt, std::nullopt, A::start_spinner, true},
      // The last line of a run may come without terminator.
      {"Interactions simulation finished", 9, S::simulation, "Interactions simulated", 1.0, A::spinner_to_done,
       true},
      // A percentage prefix without a number is an ordinary line.
      {"Solid angle calculation at some point\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"Escape peak ratios calculation at\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      // Prefixes must stand at the start, in their exact case.
      {" Simulating interactions\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"simulating interactions at 5 %\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"Solid angle grid already present\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"Reading input file run.qlvi\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"\xff\xfe Simulating interactions at 5 %\n", 0, S::none, std::nullopt, std::nullopt, A::none, true},
      {"", 0, S::none, std::nullopt, std::nullopt, A::none, true},
  };
  for (const LineCase &c : cases) {
    ProgressLine got = classify_progress_line(c.line);
    // Names the offending line in a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(got.rule, c.rule);
    EXPECT_EQ(got.stage, c.stage);
    // Compares two optionals: no text equals only no text, so an empty string in its place would
    // fail.
    EXPECT_EQ(got.bar_text, c.bar_text);
    // Has to stop the test on a mismatch, because the lines below dereference the result's
    // fraction whenever one is expected.
    ASSERT_EQ(got.fraction.has_value(), c.fraction.has_value());
    if (c.fraction) {
      EXPECT_DOUBLE_EQ(*got.fraction, *c.fraction);
    }
    EXPECT_EQ(got.icon, c.icon);
    EXPECT_EQ(got.logged, c.logged);
  }
}

// The bar's fraction is limited to 0 through 1, while the text repeats the number as it was read:
// 250 % shows as "250 %" beside a full bar.
TEST(ProgressProtocol, PercentagesOutsideTheBarAreHeldAtItsEnds) {
  ProgressLine over = classify_progress_line("Simulating interactions at 250 %\n");
  EXPECT_EQ(over.bar_text, "Simulating interactions: 250 %");
  EXPECT_DOUBLE_EQ(*over.fraction, 1.0);
  // A minus sign still counts as part of a number, so the line meets rule 5 and does not fall back
  // to an ordinary line.
  ProgressLine under = classify_progress_line("Solid angle calculation at -3 %\n");
  EXPECT_EQ(under.rule, 5);
  EXPECT_DOUBLE_EQ(*under.fraction, 0.0);
  // Twenty digits exceed a 64-bit integer. The line must still be taken as a percentage and fill
  // the bar, with no wrapped or negative value.
  ProgressLine huge = classify_progress_line("Solid angle calculation at 99999999999999999999 %\n");
  EXPECT_EQ(huge.rule, 5);
  EXPECT_DOUBLE_EQ(*huge.fraction, 1.0);
}
