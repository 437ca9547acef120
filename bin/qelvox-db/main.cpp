// qelvox-db: writes the physics database, by default "qelvoxdata.h5" in the
// current directory. The only argument, when given, is the path to write;
// it is never taken as an option.
//
// The target is checked before the build of several minutes starts. The
// database is built in a private directory beside the target and moved
// into place when complete; an interrupted build (SIGINT, SIGTERM, SIGHUP)
// removes that directory with whatever it holds.

#include <dirent.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "files/atomic_file.h"
#include "qel_aux.h"
#include "qel_data.h"

namespace {

// Removes the directory and the files in it.
void remove_private_dir(const std::string &dir) {
  if (DIR *listing = opendir(dir.c_str()); listing != nullptr) {
    while (const dirent *entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") g_unlink((dir + G_DIR_SEPARATOR_S + name).c_str());
    }
    closedir(listing);
  }
  g_rmdir(dir.c_str());
}

// The signals that end the program are taken by a thread of their own, so
// that the clean-up runs as ordinary code; the program then ends by the
// signal as it would have without it. Called before any other thread
// exists, so that every thread inherits the blocked set.
void remove_on_interruption(const std::string &dir) {
  static sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([dir] {
    int received = 0;
    if (sigwait(&signals, &received) != 0) return;
    remove_private_dir(dir);
    signal(received, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    raise(received);
    _exit(128 + received);
  }).detach();
}

}  // namespace

int main(int argc, char *argv[]) {
  // On this platform the command line already arrives as the bytes of the
  // file system's names, which HDF5 takes unchanged.
  const std::string path = argc > 1 ? argv[1] : "qelvoxdata.h5";
  qel_init_hdf5();

  const std::string reason = qel::files::unwritable_reason(path);
  if (!reason.empty()) {
    std::fprintf(stderr, "Could not write to %s: %s\n", path.c_str(), reason.c_str());
    return 1;
  }
  gchar *dir = g_path_get_dirname(path.c_str());
  gchar *base = g_path_get_basename(path.c_str());
  gchar *pattern = g_strdup_printf("%s%s.%s.XXXXXX", dir, G_DIR_SEPARATOR_S, base);
  const bool made = g_mkdtemp_full(pattern, 0755) != nullptr;
  const std::string private_dir = pattern, built = private_dir + G_DIR_SEPARATOR_S + base;
  g_free(pattern);
  g_free(base);
  g_free(dir);
  if (!made) {
    std::fprintf(stderr, "Could not write to %s: no directory for the build beside it (%s)\n", path.c_str(),
                 g_strerror(errno));
    return 1;
  }
  remove_on_interruption(private_dir);

  std::string building = built;
  bool ok = qel_db(building.data()) == 1;
  if (ok && g_rename(built.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "Could not write to %s: %s\n", path.c_str(), g_strerror(errno));
    ok = false;
  }
  remove_private_dir(private_dir);
  return ok ? 0 : 1;
}
