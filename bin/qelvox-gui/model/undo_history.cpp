/*
 * Keeps whole copies of the input in a vector, with an index naming the one on show. A change
 * copies that input, edits the copy and appends it after cutting off everything beyond the index,
 * while undo and redo merely move the index. A separate copy of the last saved or loaded input
 * lets the edit state be found by comparison, so undoing back to the saved content counts as saved
 * again.
 */
#include "model/undo_history.h"

#include <cstring>

UndoHistory::UndoHistory(InputPtr first, std::string filename) { reset(std::move(first), std::move(filename)); }

void UndoHistory::reset(InputPtr input, std::string filename) {
  entries_.clear();
  last_saved_.reset();
  // Both the comparison and the copy come before the moves below, which take input and filename
  // away.
  if (filename != qel_untitled_input_sentinel) last_saved_ = UndoSaved{qel_copy_input_ptr(input.get()), filename};
  UndoEntry first;
  first.xi = std::move(input);
  first.filename = std::move(filename);
  entries_.push_back(std::move(first));
  current_ = 0;
}

bool UndoHistory::push(int kind, std::string message, void *widget, int sections,
                       const std::function<void(qel_input &)> &apply) {
  const bool dropped_tail = can_redo();
  entries_.resize(current_ + 1);
  UndoEntry entry;
  entry.xi = qel_copy_input_ptr(current_input());
  entry.message = std::move(message);
  entry.kind = kind;
  entry.widget = widget;
  entry.sections = sections;
  entry.filename = qel_untitled_input_sentinel;
  // apply works on the copy, so the snapshot on show stays as it was.
  apply(*entry.xi);
  entries_.push_back(std::move(entry));
  current_ = entries_.size() - 1;
  return dropped_tail;
}

const UndoEntry &UndoHistory::undo() {
  const UndoEntry &undone = entries_[current_];
  if (current_ > 0) current_--;
  return undone;
}

const UndoEntry &UndoHistory::redo() {
  if (can_redo()) current_++;
  return entries_[current_];
}

std::string UndoHistory::undo_label() const {
  return can_undo() ? "Undo: " + entries_[current_].message : "Undo";
}

std::string UndoHistory::redo_label() const {
  return can_redo() ? "Redo: " + entries_[current_ + 1].message : "Redo";
}

CheckChanges UndoHistory::edit_state(const std::string &comments) const {
  qel_input *shown = current_input();
  if (last_saved_) {
    const char *snapshot_comments = shown->general->comments ? shown->general->comments : "";
    const bool differs = qel_compare_input(shown, last_saved_->xi.get()) != 0 || comments != snapshot_comments;
    return differs ? CHECK_CHANGES_SAVED_BEFORE : CHECK_CHANGES_JUST_SAVED;
  }
  // Without a saved copy, any entry past the first counts as never saved.
  return current_ == 0 && entries_[0].filename == qel_untitled_input_sentinel ? CHECK_CHANGES_NEW
                                                                              : CHECK_CHANGES_NEVER_SAVED;
}

void UndoHistory::mark_saved(const std::string &filename) {
  last_saved_ = UndoSaved{qel_copy_input_ptr(current_input()), filename};
}
