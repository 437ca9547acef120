#pragma once
// The one simulation child: started in a process group of its own, so that
// pausing, resuming and ending it reaches everything it started; and the
// meaning of its wait status.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qelvox_gui {

struct SpawnedChild {
  pid_t pid = -1;
  int stdout_fd = -1;  // read ends, non-blocking, owned by the caller
  int stderr_fd = -1;
};

// Starts argv[0] (a path: the search path is not used) in working_directory
// (empty: this process's own) with this process's environment, no standard
// input, pipes for its output, and without reaping. On failure returns
// false with the reason in error_message.
bool spawn_child_in_own_group(const std::vector<std::string> &argv, const std::string &working_directory,
                              SpawnedChild &child, std::string &error_message);

// Each sends one signal to the child's whole process group and reports
// whether it was delivered.
bool pause_child_group(pid_t pid);
bool resume_child_group(pid_t pid);
bool kill_child_group(pid_t pid);

struct ChildEnd {
  int code = 0;          // the exit code; 1 for an end by a signal
  bool by_signal = false;
  int signal_number = 0;
  std::string description;  // "status 3", "signal 9 (Killed)"
};

ChildEnd decode_wait_status(int wait_status);

}  // namespace qelvox_gui
