#include "child_process.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "pipe_lines.h"

namespace qelvox_gui {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void enter_own_process_group(gpointer) { setpgid(0, 0); }

bool signal_group(pid_t pid, int signal_number) { return pid > 0 && kill(-pid, signal_number) == 0; }

}  // namespace

bool spawn_child_in_own_group(const std::vector<std::string> &argv, const std::string &working_directory,
                              SpawnedChild &child, std::string &error_message) {
  if (argv.empty() || argv.front().empty()) {
    error_message = "No simulation executable given";
    return false;
  }
  std::vector<gchar *> arguments;
  for (const std::string &argument : argv) arguments.push_back(const_cast<gchar *>(argument.c_str()));
  arguments.push_back(nullptr);

  GError *error = nullptr;
  GPid pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  gboolean started = g_spawn_async_with_pipes(
      working_directory.empty() ? nullptr : working_directory.c_str(), arguments.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL), enter_own_process_group,
      nullptr, &pid, nullptr, &out_fd, &err_fd, &error);
  if (!started) {
    error_message = error ? error->message : "Could not start the simulation";
    g_clear_error(&error);
    return false;
  }
  // The parent sets the group too, so that a signal sent right after the
  // start cannot miss it; when the child has exec'd already this fails
  // harmlessly, its own call having done the same.
  setpgid(pid, pid);
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  child.pid = pid;
  child.stdout_fd = out_fd;
  child.stderr_fd = err_fd;
  return true;
}

bool pause_child_group(pid_t pid) { return signal_group(pid, SIGSTOP); }
bool resume_child_group(pid_t pid) { return signal_group(pid, SIGCONT); }
bool kill_child_group(pid_t pid) { return signal_group(pid, SIGKILL); }

ChildEnd decode_wait_status(int wait_status) {
  ChildEnd end;
  if (WIFEXITED(wait_status)) {
    end.code = WEXITSTATUS(wait_status);
    end.description = "status " + std::to_string(end.code);
  } else if (WIFSIGNALED(wait_status)) {
    end.code = 1;
    end.by_signal = true;
    end.signal_number = WTERMSIG(wait_status);
    end.description = "signal " + std::to_string(end.signal_number) + " (" + strsignal(end.signal_number) + ")";
  } else {
    end.code = 1;
    end.description = "wait status " + std::to_string(wait_status);
  }
  return end;
}

}  // namespace qelvox_gui
