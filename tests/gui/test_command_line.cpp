/*
 * Starts the program as a child process with DISPLAY removed from its environment and compares its
 * standard output and exit status with fixed text, so version and option handling must finish
 * before a window system is needed.
 */
#include <glib.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ProgramRun {
  int status;
  std::string out;
};

// The program as a user starts it, without any display: what it prints
// and its exit status.
ProgramRun run_program(std::vector<std::string> arguments) {
  // The pointers lead into the by-value arguments, which outlive the synchronous spawn; the
  // closing null ends the vector.
  std::vector<char *> argv{const_cast<char *>(QEL_GUI_PROGRAM)};
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar **env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  gchar *out = nullptr;
  gint status = 0;
  GError *error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                                    &status, &error);
  g_strfreev(env);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  if (error) g_error_free(error);
  // Exit code 0 passes the check and gives 0; an exit with code 1 fails it and WEXITSTATUS yields
  // 1.
  ProgramRun run{g_spawn_check_wait_status(status, nullptr) ? 0 : WEXITSTATUS(status), out ? out : ""};
  g_free(out);
  return run;
}

TEST(GuiCommandLine, VersionAndOptionErrorsNeedNoDisplay) {
  ProgramRun version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(version.out.rfind("QEL-VOX 5.0\n\n", 0), 0u) << version.out;
  ProgramRun bad = run_program({"--no-such-option"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "option parsing failed: Unknown option --no-such-option\n");
}

}  // namespace
