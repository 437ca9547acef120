/*
 * Checks the undo history as a row of input snapshots with a current position. A push copies the
 * current input, applies a change function to the copy and labels the step; undo and redo only
 * move the position, and a push after undo discards what lay ahead. The tests drive this through
 * the apply_ functions, which also get a test without a history, and compare contents, labels and
 * sizes. The saved state is judged by comparing content with the last saved snapshot, with the
 * comments text passed in separately.
 */
#include "model/undo_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/change_effects.h"
#include "model/change_kind.h"
#include "support/test_inputs.h"

namespace {

// Builds a new input on each call, always with the same content, so a second call can serve as the
// expected value after an undo.
InputPtr valid_input() {
  InputPtr input = qel_empty_input_ptr();
  qel_test_set_sample(input.get(), {TestLayer{{29, 30}, {0.6, 0.4}, 8.5, 0.1}, TestLayer{{13}, {1.0}, 2.7, 0.2}});
  return input;
}

qel_energy_discrete line(double energy) {
  // The braces zero the members not set here. The intensities are fixed so that the scaling test
  // can expect exact values.
  qel_energy_discrete l{};
  l.energy = energy;
  l.horizontal_intensity = 1e10;
  l.vertical_intensity = 1e8;
  return l;
}

// In stored order, so comparing the result also checks the sorting.
std::vector<double> energies(qel_input *input) {
  std::vector<double> result;
  for (int i = 0; i < input->excitation->n_discrete; i++) result.push_back(input->excitation->discrete[i].energy);
  return result;
}

// One recorded change: how it is made, the label it must give and what it must have done to the
// current input.
struct KindCase {
  int kind;
  const char *label;  // after the push
  std::function<void(qel_input &)> change;
  std::function<void(qel_input *)> check;
};

// Each kind's change reaches exactly its member of the new snapshot, and
// the labels name it; Undo shows the old snapshot again.
TEST(UndoHistory, KindsChangeTheirMemberAndNameThemselves) {
  // The source for the import case. It differs from a default input in geometry and detector; the
  // import asks for one part only, so the gain must keep its old value.
  qel_input *other = qel_init_empty_input();
  other->geometry->d_sample_source = 42;
  other->detector->gain = 0.03;
  const KindCase cases[] = {
      {OUTPUTFILE, "Undo: selection of outputfile", [](qel_input &i) { apply_field_text(i, OUTPUTFILE, "x.qlvo"); },
       [](qel_input *i) { EXPECT_STREQ(i->general->outputfile, "x.qlvo"); }},
      {N_PHOTONS_LINE, "Undo: change of number of photons per line",
       [](qel_input &i) { apply_field_text(i, N_PHOTONS_LINE, "2147483647"); },
       [](qel_input *i) { EXPECT_EQ(i->general->n_photons_line, 2147483647); }},
      {N_SAMPLE_ORIENTATION_Z, "Undo: change of sample orientation vector z",
       [](qel_input &i) { apply_field_text(i, N_SAMPLE_ORIENTATION_Z, "-2.5e-1"); },
       [](qel_input *i) { EXPECT_EQ(i->geometry->n_sample_orientation[2], -0.25); }},
      {DETECTOR_LIVE_TIME, "Undo: change of live time", [](qel_input &i) { apply_field_text(i, DETECTOR_LIVE_TIME, "3"); },
       [](qel_input *i) { EXPECT_EQ(i->detector->live_time, 3); }},
      {DETECTOR_TYPE, "Undo: change of detector type", [](qel_input &i) { apply_detector_type(i, 2); },
       [](qel_input *i) { EXPECT_EQ(i->detector->detector_type, 2); }},
      {DETECTOR_NCHANNELS, "Undo: change of detector number of channels", [](qel_input &i) { apply_nchannels(i, 4096); },
       [](qel_input *i) { EXPECT_EQ(i->detector->nchannels, 4096); }},
      {DISCRETE_ENERGY_ADD, "Undo: addition of discrete energy",
       [](qel_input &i) { apply_discrete_add(i, {line(10)}); },
       [](qel_input *i) { EXPECT_EQ(energies(i), (std::vector<double>{10, 28})); }},
      {DISCRETE_ENERGY_CLEAR, "Undo: clearing of all discrete energies",
       [](qel_input &i) { apply_discrete_replace_all(i, {}); },
       [](qel_input *i) {
         EXPECT_EQ(i->excitation->n_discrete, 0);
         EXPECT_EQ(i->excitation->discrete, nullptr);
       }},
      {IMPORT_FROM_FILE, "Undo: import from other.qlvo", [other](qel_input &i) { apply_import(i, other, 2); },
       [](qel_input *i) {
         EXPECT_EQ(i->geometry->d_sample_source, 42);
         EXPECT_EQ(i->detector->gain, 0.02);  // not imported
         EXPECT_EQ(i->composition->n_layers, 2);
       }},
  };
  for (const KindCase &c : cases) {
    SCOPED_TRACE(c.label);
    // A history of its own for each case, so its first undo leads straight back to the input it
    // was built with.
    UndoHistory history(valid_input(), "/data/a.qlvi");
    // An import has no fixed description, since its text names the file; the general lookup is
    // empty for that kind and must not be dereferenced. Only the last part of the path appears in
    // the label.
    const std::string message =
        c.kind == IMPORT_FROM_FILE ? import_description("/data/other.qlvo") : *change_description(c.kind);
    history.push(c.kind, message, nullptr, 0, c.change);
    EXPECT_EQ(history.undo_label(), c.label);
    EXPECT_EQ(history.redo_label(), "Redo");
    c.check(history.current_input());
    EXPECT_EQ(history.undo().kind, c.kind);
    EXPECT_EQ(history.undo_label(), "Undo");
    // Skips the six characters of "Undo: ", so "Undo: change of live time" leads to "Redo: change
    // of live time".
    EXPECT_EQ(history.redo_label(), std::string("Redo: ") + (c.label + 6));
    // Zero means equal, here against a newly built input: the change must have been made on a copy
    // and not on the old snapshot.
    EXPECT_EQ(qel_compare_input(history.current_input(), valid_input().get()), 0);
  }
  // Only now, because the import case's change function reads it during the loop.
  qel_free_input(other);
}

TEST(UndoHistory, KindsWithoutDescriptionAreNeverRecorded) {
  // An empty result is the sign that a kind has no undo text. The list includes plain numbers such
  // as -1, which must also give an empty result and not an error.
  for (int kind : std::vector<int>{COMMENTS, COMPOSITION, OPEN_FILE, ACCEPTANCE_DETECTOR, EXC_COMPOSITION, DET_COMPOSITION,
                   CRYSTAL_COMPOSITION, IMPORT_FROM_FILE, 78, -1})
    EXPECT_FALSE(change_description(kind).has_value()) << kind;
  EXPECT_EQ(*change_description(DET_COMPOSITION_PASTE), "pasting of detector absorber layer");
}

TEST(UndoHistory, EnergyRowsAreDeletedAndScaledByTheirPositions) {
  InputPtr input = valid_input();
  apply_discrete_add(*input, {line(30), line(5), line(12)});
  // The lines were added out of order and end up sorted among the 28 that the default input
  // already has.
  ASSERT_EQ(energies(input.get()), (std::vector<double>{5, 12, 28, 30}));
  // Position 1 is the line at 12; its intensity doubles from 1e10 to 2e10, while its neighbour at
  // position 0 stays as it was.
  apply_discrete_scale(*input, {1}, 2.0);
  EXPECT_EQ(input->excitation->discrete[1].horizontal_intensity, 2e10);
  EXPECT_EQ(input->excitation->discrete[0].horizontal_intensity, 1e10);
  // Both positions refer to the list before the deletion: 5 and 28 go, 12 and 30 stay. Removing
  // position 0 first and then position 2 of the shortened list would take away 30 instead.
  apply_discrete_delete(*input, {0, 2});
  EXPECT_EQ(energies(input.get()), (std::vector<double>{12, 30}));
  apply_discrete_delete(*input, {0, 1});
  EXPECT_EQ(input->excitation->n_discrete, 0);
  // An emptied list is null, not an allocated array of length zero.
  EXPECT_EQ(input->excitation->discrete, nullptr);
}

TEST(UndoHistory, EditStatesFollowTheContentNotThePosition) {
  const std::string comments = "";
  UndoHistory history(valid_input(), "/data/a.qlvi");
  const std::string loaded_comments = history.current_input()->general->comments;
  EXPECT_EQ(history.edit_state(loaded_comments), CHECK_CHANGES_JUST_SAVED);
  // Moves the value away from the default; the next push sets it back to 100. The content then
  // equals the saved one, and the state is "just saved" although two steps were recorded.
  history.push(D_SAMPLE_SOURCE, "d", nullptr, 0, [](qel_input &i) { apply_field_text(i, D_SAMPLE_SOURCE, "7"); });
  EXPECT_EQ(history.edit_state(loaded_comments), CHECK_CHANGES_SAVED_BEFORE);
  history.push(D_SAMPLE_SOURCE, "d", nullptr, 0, [](qel_input &i) { apply_field_text(i, D_SAMPLE_SOURCE, "100"); });
  EXPECT_EQ(history.edit_state(loaded_comments), CHECK_CHANGES_JUST_SAVED);
  EXPECT_EQ(history.size(), 3u);
  // The comments are not taken from the snapshot but passed in, so text that was typed and never
  // pushed counts as a change too.
  EXPECT_EQ(history.edit_state(loaded_comments + "x"), CHECK_CHANGES_SAVED_BEFORE);

  // The sentinel in place of a file name marks an input that was never saved, so there is no last
  // saved snapshot to compare with.
  UndoHistory fresh(qel_empty_input_ptr(), qel_untitled_input_sentinel);
  EXPECT_EQ(fresh.edit_state(comments), CHECK_CHANGES_NEW);
  EXPECT_EQ(fresh.last_saved(), nullptr);
  fresh.push(N_PHOTONS_LINE, "n", nullptr, 0, [](qel_input &i) { apply_field_text(i, N_PHOTONS_LINE, "5"); });
  EXPECT_EQ(fresh.edit_state(comments), CHECK_CHANGES_NEVER_SAVED);
  fresh.undo();
  EXPECT_EQ(fresh.edit_state(comments), CHECK_CHANGES_NEW);
  fresh.redo();
  // Saving after the redo makes the current snapshot the reference and gives it its file name.
  fresh.mark_saved("/data/b.qlvi");
  EXPECT_EQ(fresh.edit_state(comments), CHECK_CHANGES_JUST_SAVED);
  EXPECT_EQ(fresh.last_saved()->filename, "/data/b.qlvi");
}

TEST(UndoHistory, PushAfterUndoDropsTheRedoTail) {
  UndoHistory history(valid_input(), "/data/a.qlvi");
  // Gives four snapshots: the start and one for each value. Two undos then lead back to "to 1",
  // with "to 2" and "to 3" ahead.
  for (const char *value : {"1", "2", "3"}) {
    history.push(D_SAMPLE_SOURCE, std::string("to ") + value, nullptr, 0,
                 [value](qel_input &i) { apply_field_text(i, D_SAMPLE_SOURCE, value); });
  }
  history.undo();
  history.undo();
  EXPECT_EQ(history.redo_label(), "Redo: to 2");
  EXPECT_TRUE(history.push(SLIT_SIZE_X, "slit", nullptr, 0,
                           [](qel_input &i) { apply_field_text(i, SLIT_SIZE_X, "0.5"); }));
  // The start, "to 1" and the slit change; the two entries ahead are gone. The distance is still
  // 1, so the new entry was built on the snapshot undone to.
  EXPECT_EQ(history.size(), 3u);
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(history.redo_label(), "Redo");
  EXPECT_EQ(history.undo_label(), "Undo: slit");
  EXPECT_EQ(history.current_input()->geometry->d_sample_source, 1);
  EXPECT_EQ(history.current_input()->geometry->slit_size_x, 0.5);
  // Redo after several Undo steps names the entry it reapplies.
  history.undo();
  // Back at the start, two steps lie ahead, and the label names the nearer one.
  history.undo();
  EXPECT_EQ(history.redo_label(), "Redo: to 1");
  EXPECT_EQ(history.redo().message, "to 1");
  EXPECT_EQ(history.redo_label(), "Redo: slit");
}

}  // namespace
