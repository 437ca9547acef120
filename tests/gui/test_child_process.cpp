// The layer under the controls page that talks to the simulation child:
// time stamps, pipe lines and UTF-8 repair, process groups and signals,
// wait statuses. The child is the fake driver.

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/child_process.h"
#include "model/driver_location.h"
#include "model/elapsed_time.h"
#include "model/pipe_lines.h"

using namespace qelvox_gui;

namespace {

// U+FFFD, the Unicode replacement character, as its three UTF-8 bytes.
const std::string replacement = "\xEF\xBF\xBD";

// The one-letter state of a process from /proc/PID/stat.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain spaces or parentheses, so the
  // last closing one is searched. In "12 (a b) S 1" the state follows two characters later. A
  // process that is gone gives an empty text and '?'.
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// Polls for a condition for up to five seconds.
template <typename Predicate>
bool eventually(Predicate predicate) {
  // 500 rounds of 10 ms. The condition is tried once more at the end, so a change during the last
  // sleep still counts.
  for (int i = 0; i < 500; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

// Gives each test a fresh temporary directory, which also holds the script the fake driver
// follows.
class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char *dir = g_dir_make_tmp("qelvox-child-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the usual files go first; a name that was not
    // created does no harm. A test that makes other files has to delete them itself.
    for (const char *name : {"script", "record"}) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // Returns the path so that it can go straight into the environment variable.
  std::string write_script(const std::string &text) {
    std::string path = dir_ + "/script";
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Waits for the child and returns the raw wait status for decode_wait_status. A wait interrupted
// by a signal is simply repeated.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

// Fractions are cut off, not rounded, so 59.999 stays at 59 seconds. 3725 = 3600 + 2 * 60 + 5
// gives 01:02:05. Hours may take more than two digits, as 360000 / 3600 = 100 shows, and negative
// times count as zero.
TEST(ElapsedTime, HoursMinutesSecondsTruncated) {
  const std::pair<double, const char *> cases[] = {
      {0, "00:00:00"},       {59.999, "00:00:59"},  {3725, "01:02:05"},  {3725.9, "01:02:05"},
      {360000, "100:00:00"}, {-5, "00:00:00"},      {86399, "23:59:59"},
  };
  for (const auto &[seconds, text] : cases) EXPECT_EQ(format_elapsed_time(seconds), text) << seconds;
}

// Valid sequences pass unchanged, while each broken byte gets a replacement of its own, so a
// character cut after two bytes gives two. A NUL is replaced as well because it would end a C
// string early; that case needs its explicit length of 8 to get past the NUL.
TEST(PipeLines, Utf8RepairReplacesOnlyWhatIsBroken) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text\n", "plain text\n"},
      {"\xc2\xb5m and \xe2\x82\xac\n", "\xc2\xb5m and \xe2\x82\xac\n"},
      {"latin-1 caf\xe9\n", "latin-1 caf" + replacement + "\n"},
      {"cut \xe2\x82", "cut " + replacement + replacement},
      {std::string("nul\0byte", 8), "nul" + replacement + "byte"},
      {"\xff\xfe", replacement + replacement},
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(repair_utf8(bytes), text);
    EXPECT_TRUE(g_utf8_validate(repair_utf8(bytes).c_str(), -1, nullptr));
  }
}

// Terminators stay on the lines, "\r\n" included. Text without one is held back and joined to the
// next feed, and repair happens only on the complete line. finish hands out what is left once and
// then has nothing more.
TEST(PipeLines, LinesAreCutAtTerminatorsAndRepairedWhole) {
  PipeLines lines;
  EXPECT_TRUE(lines.feed("Simulating interactions at").empty());
  EXPECT_TRUE(lines.holds_partial_line());
  EXPECT_EQ(lines.feed("  42 %\nDone\r\nca"), (std::vector<std::string>{"Simulating interactions at  42 %\n", "Done\r\n"}));
  // A character split over two reads is not broken by the repair.
  EXPECT_TRUE(lines.feed("f\xc3").empty());
  EXPECT_EQ(lines.feed("\xa9\n"), std::vector<std::string>{"caf\xc3\xa9\n"});
  EXPECT_EQ(lines.feed("last without end"), std::vector<std::string>{});
  EXPECT_EQ(lines.finish(), std::vector<std::string>{"last without end"});
  EXPECT_TRUE(lines.finish().empty());
}

TEST(PipeLines, AnEndlessLineDoesNotGrowWithoutBound) {
  PipeLines lines;
  // Nine quarters make 2.25 times the limit without a single terminator, so at least one piece
  // must have been handed out, and at most one may remain.
  std::string chunk(PipeLines::max_line_bytes / 4, 'x');
  std::size_t emitted = 0;
  for (int i = 0; i < 9; ++i) emitted += lines.feed(chunk).size();
  EXPECT_GE(emitted, 1u);
  EXPECT_LE(lines.finish().size(), 1u);
}

TEST(PipeLines, NonBlockingReadWaitsForTheRestOfALine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Without this the second read below would block, as the pipe is empty then but its writing end
  // is still open.
  ASSERT_TRUE(set_nonblocking(fds[0]));
  PipeLines lines;
  ASSERT_EQ(write(fds[1], "first\nsec", 9), 9);
  PipeRead read = read_pipe_lines(fds[0], lines);
  EXPECT_EQ(read.status, PipeReadStatus::more_later);
  EXPECT_EQ(read.lines, std::vector<std::string>{"first\n"});
  // Nothing new has arrived, so "sec" stays inside lines and is not reported as a line. It is
  // completed by the next write.
  read = read_pipe_lines(fds[0], lines);
  EXPECT_EQ(read.status, PipeReadStatus::more_later);
  EXPECT_TRUE(read.lines.empty());
  ASSERT_EQ(write(fds[1], "ond\nthird", 9), 9);
  // Closing the last writer lets the reader see the end of the file, which releases "third"
  // although it has no newline.
  close(fds[1]);
  read = read_pipe_lines(fds[0], lines);
  EXPECT_EQ(read.status, PipeReadStatus::end_of_file);
  EXPECT_EQ(read.lines, (std::vector<std::string>{"second\n", "third"}));
  close(fds[0]);
}

// W_EXITCODE takes the exit code and the signal. Death by a signal is reported as code 1, the same
// as a plain exit with 1, so by_signal is what tells the two apart.
TEST(ChildExit, WaitStatusesDecoded) {
  struct Case {
    int status;
    int code;
    bool by_signal;
    const char *description;
  };
  const Case cases[] = {
      {W_EXITCODE(0, 0), 0, false, "status 0"},
      {W_EXITCODE(3, 0), 3, false, "status 3"},
      {W_EXITCODE(1, 0), 1, false, "status 1"},
      {W_EXITCODE(0, SIGKILL), 1, true, "signal 9 (Killed)"},
      {W_EXITCODE(0, SIGSEGV), 1, true, "signal 11 (Segmentation fault)"},
  };
  for (const Case &c : cases) {
    ChildEnd end = decode_wait_status(c.status);
    EXPECT_EQ(end.code, c.code) << c.description;
    EXPECT_EQ(end.by_signal, c.by_signal) << c.description;
    EXPECT_EQ(end.description, c.description);
  }
}

TEST_F(ChildProcess, ChildRunsInItsDirectoryWithItsArgumentsAndOwnGroup) {
  std::string record = dir_ + "/record";
  g_setenv("QEL_FAKE_DRIVER_RECORD", record.c_str(), TRUE);
  // The child inherits the environment, so the variables have to be set before it is spawned.
  g_setenv("QEL_FAKE_DRIVER_SCRIPT", write_script("out one\\n\nerr two\\n\nexit 4\n").c_str(), TRUE);
  SpawnedChild child;
  std::string error;
  ASSERT_TRUE(spawn_child_in_own_group({QEL_FAKE_DRIVER, "--verbose", "a b.qlvi"}, dir_, child, error)) << error;
  // A process whose group id equals its own id leads its group. This is asked before reaping, as
  // the id means nothing afterwards.
  EXPECT_EQ(getpgid(child.pid), child.pid);
  EXPECT_NE(getpgid(child.pid), getpgrp());
  // The child can be reaped before its output is read because two short lines fit in the pipes,
  // which keep them after it has ended.
  ChildEnd end = decode_wait_status(reap(child.pid));
  EXPECT_EQ(end.code, 4);
  PipeLines out, err;
  EXPECT_EQ(read_pipe_lines(child.stdout_fd, out).lines, std::vector<std::string>{"one\n"});
  EXPECT_EQ(read_pipe_lines(child.stderr_fd, err).lines, std::vector<std::string>{"two\n"});
  close(child.stdout_fd);
  close(child.stderr_fd);
  std::vector<std::string> recorded = read_lines(record);
  // Process id, directory and three arguments. The name with a space must arrive as one argument.
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0], std::to_string(child.pid));
  // The temporary directory may be reached through a symbolic link, while the child reports the
  // resolved path.
  char *real_dir = realpath(dir_.c_str(), nullptr);
  EXPECT_EQ(recorded[1], real_dir);
  free(real_dir);
  EXPECT_EQ(recorded[3], "--verbose");
  EXPECT_EQ(recorded[4], "a b.qlvi");
  // Later tests would otherwise pass these settings on to their own children.
  g_unsetenv("QEL_FAKE_DRIVER_RECORD");
  g_unsetenv("QEL_FAKE_DRIVER_SCRIPT");
}

TEST_F(ChildProcess, PauseResumeAndKillReachTheGroup) {
  g_setenv("QEL_FAKE_DRIVER_SCRIPT", write_script("sleep 20000\n").c_str(), TRUE);
  SpawnedChild child;
  std::string error;
  ASSERT_TRUE(spawn_child_in_own_group({QEL_FAKE_DRIVER}, "", child, error)) << error;
  // State S, sleeping, shows that the driver has settled in its script; T means stopped by a
  // signal.
  ASSERT_TRUE(eventually([&] { return process_state(child.pid) == 'S'; }));
  ASSERT_TRUE(pause_child_group(child.pid));
  EXPECT_TRUE(eventually([&] { return process_state(child.pid) == 'T'; }));
  ASSERT_TRUE(resume_child_group(child.pid));
  EXPECT_TRUE(eventually([&] { return process_state(child.pid) == 'S'; }));
  // A paused child is ended as well.
  ASSERT_TRUE(pause_child_group(child.pid));
  ASSERT_TRUE(kill_child_group(child.pid));
  ChildEnd end = decode_wait_status(reap(child.pid));
  EXPECT_TRUE(end.by_signal);
  EXPECT_EQ(end.signal_number, SIGKILL);
  EXPECT_EQ(end.code, 1);
  // Signal 0 only asks whether the group exists. The child was reaped first, because an unreaped
  // one would still count as a member.
  EXPECT_EQ(kill(-child.pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // With the group gone every signal reports failure.
  EXPECT_FALSE(pause_child_group(child.pid));
  EXPECT_FALSE(resume_child_group(child.pid));
  EXPECT_FALSE(kill_child_group(child.pid));
  // -1 is the id left by a failed start. It has to be refused and never turned into a real kill
  // target.
  EXPECT_FALSE(kill_child_group(-1));
  close(child.stdout_fd);
  close(child.stderr_fd);
  g_unsetenv("QEL_FAKE_DRIVER_SCRIPT");
}

TEST_F(ChildProcess, FailedStartsSayWhy) {
  SpawnedChild child;
  std::string error;
  EXPECT_FALSE(spawn_child_in_own_group({dir_ + "/no-such-qelvox"}, "", child, error));
  EXPECT_NE(error.find("no-such-qelvox"), std::string::npos) << error;
  // The id must not look like a running child after a failure.
  EXPECT_EQ(child.pid, -1);
  // The search path is not used: a bare name is not found there.
  error.clear();
  EXPECT_FALSE(spawn_child_in_own_group({"true"}, "", child, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // The program exists here but the working directory does not, and the message has to name the
  // directory.
  EXPECT_FALSE(spawn_child_in_own_group({QEL_FAKE_DRIVER}, dir_ + "/sub", child, error));
  EXPECT_NE(error.find("sub"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(spawn_child_in_own_group({""}, "", child, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ChildProcess, TheDriverBesideTheProgramComesFirst) {
  const std::string beside = dir_ + "/qelvox", path_dir = dir_ + "/path";
  const std::string program = dir_ + "/qelvox-gui", on_path = path_dir + "/qelvox";
  mkdir(path_dir.c_str(), 0755);
  std::ofstream(on_path) << "#!/bin/sh\n";
  chmod(on_path.c_str(), 0755);
  std::string saved_path = g_getenv("PATH") ? g_getenv("PATH") : "";
  // The path holds only this directory, so an installed driver cannot affect the result.
  g_setenv("PATH", path_dir.c_str(), TRUE);
  // Not executable beside the program: the search path decides.
  std::ofstream(beside) << "#!/bin/sh\n";
  chmod(beside.c_str(), 0644);
  EXPECT_EQ(default_driver_path(program), on_path);
  chmod(beside.c_str(), 0755);
  EXPECT_EQ(default_driver_path(program), beside);
  unlink(beside.c_str());
  unlink(on_path.c_str());
  // With neither file present the bare name is returned, and an empty program path gives the same.
  EXPECT_EQ(default_driver_path(program), "qelvox");
  EXPECT_EQ(default_driver_path(""), "qelvox");
  g_setenv("PATH", saved_path.c_str(), TRUE);
  // Removed here, after its file, because TearDown can delete the test's directory only when it is
  // empty.
  rmdir(path_dir.c_str());
}
