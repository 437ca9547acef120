// The linear history of the edited input: every accepted change is a
// complete snapshot; a cursor marks the snapshot the page shows. The
// history also knows the input as last written or loaded, and so the edit
// state that Save, New, Open and Quit ask about.
#ifndef QELVOX_GUI_MODEL_UNDO_HISTORY_H
#define QELVOX_GUI_MODEL_UNDO_HISTORY_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/input_record.h"

// The file name of a new input's first entry: no file can be named so.
inline const std::string qel_untitled_input_sentinel;

enum CheckChanges {
  CHECK_CHANGES_JUST_SAVED = 0,
  CHECK_CHANGES_SAVED_BEFORE = 1,
  CHECK_CHANGES_NEVER_SAVED = 2,
  CHECK_CHANGES_NEW = 3
};

struct UndoEntry {
  InputPtr xi;
  std::string message;     // empty for the first entry
  int kind = -1;
  void *widget = nullptr;  // what the change was made in, for the refresh
  int sections = 0;        // the imported sections of an import
  std::string filename;
};

struct UndoSaved {
  InputPtr xi;
  std::string filename;
};

class UndoHistory {
 public:
  UndoHistory(InputPtr first, std::string filename);

  void reset(InputPtr input, std::string filename);

  // Records a change: a copy of the current snapshot, changed by apply,
  // becomes the newest entry after the current one; any redo tail is
  // dropped first. Returns whether a tail was dropped.
  bool push(int kind, std::string message, void *widget, int sections,
            const std::function<void(qel_input &)> &apply);

  // Steps back: returns the entry that was undone (its kind and widget say
  // what to refresh; the snapshot to show is the new current one).
  const UndoEntry &undo();
  // Steps forward: returns the entry reapplied, now current.
  const UndoEntry &redo();

  bool can_undo() const { return current_ > 0; }
  bool can_redo() const { return current_ + 1 < entries_.size(); }
  const UndoEntry &current() const { return entries_[current_]; }
  qel_input *current_input() const { return entries_[current_].xi.get(); }
  std::size_t position() const { return current_; }
  std::size_t size() const { return entries_.size(); }

  // "Undo" / "Undo: %s" and "Redo" / "Redo: %s" for the cursor's position.
  std::string undo_label() const;
  std::string redo_label() const;

  // The edit state; comments is the text the comments view holds now.
  CheckChanges edit_state(const std::string &comments) const;
  const UndoSaved *last_saved() const { return last_saved_ ? &*last_saved_ : nullptr; }
  // After a write of the current snapshot to filename.
  void mark_saved(const std::string &filename);

 private:
  std::vector<UndoEntry> entries_;
  std::size_t current_ = 0;
  std::optional<UndoSaved> last_saved_;
};

#endif
