/*
 * Drives the graphical program inside the test process. start_program fills a scratch home with a
 * fake browser and offline settings, points the environment at it, starts the program and installs
 * answer_next as a 30 ms timeout. From then on pump runs the main loop, and the timeout hands each
 * waiting modal dialog to the front entry of pending_answers. An answer should be queued before
 * the action that opens its dialog, since that action may block until the dialog ends. The queue
 * and the record of answered dialogs are shared by the whole process.
 */
#include "gui_harness.h"

#include <arpa/inet.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "qelvox-gui.h"

namespace gui_test {

namespace {

std::deque<DialogAnswer> pending_answers;
// Dialogs answered, with the time of the answer.
std::map<GtkWidget *, std::chrono::steady_clock::time_point> answered;
std::vector<std::string> texts;
// Set while an answer runs. Answers may pump the main loop themselves, and no second answer may
// start before the first has returned.
bool answering = false;

// Walks the tree depth first and tests a widget before its children, so found is in tree order and
// root itself can match. Only the list is freed; the widgets belong to their containers.
void find_widgets(GtkWidget *root, const std::function<bool(GtkWidget *)> &match, std::vector<GtkWidget *> &found) {
  if (match(root)) found.push_back(root);
  if (GTK_IS_CONTAINER(root)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *child = children; child; child = child->next) find_widgets(GTK_WIDGET(child->data), match, found);
    g_list_free(children);
  }
}

// The modal dialog the program waits on now, if any.
GtkWidget *waiting_dialog() {
  GList *toplevels = gtk_window_list_toplevels();
  GtkWidget *found = nullptr;
  for (GList *item = toplevels; item; item = item->next) {
    GtkWidget *window = GTK_WIDGET(item->data);
    // An answered dialog can stay mapped until the program takes it down; skipping it keeps it
    // from using up the next answer.
    if (GTK_IS_DIALOG(window) && gtk_widget_get_mapped(window) && gtk_window_get_modal(GTK_WINDOW(window)) &&
        !answered.count(window))
      found = window;
  }
  g_list_free(toplevels);
  return found;
}

// A dialog that no queued answer ends would hang the test: after a while
// it is closed and the test fails.
void close_unexpected(GtkWidget *dialog) {
  // Both statics last between timeout calls: the first call for a dialog only starts its clock,
  // and later calls for the same dialog measure against it.
  static GtkWidget *seen = nullptr;
  static auto since = std::chrono::steady_clock::now();
  if (dialog != seen) {
    seen = dialog;
    since = std::chrono::steady_clock::now();
    return;
  }
  if (std::chrono::steady_clock::now() - since < std::chrono::seconds(20)) return;
  ADD_FAILURE() << "an unexpected dialog was left open: " << gtk_window_get_title(GTK_WINDOW(dialog));
  answered[dialog] = std::chrono::steady_clock::now();
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

// A dialog that stays after its answer (a chooser refusing it) would hang
// the test as well.
void close_stuck_dialogs() {
  const auto now = std::chrono::steady_clock::now();
  // Collected first and closed in a second loop, because a response can destroy the dialog, whose
  // destroy handler erases its entry from the map being walked.
  std::vector<GtkWidget *> stuck;
  for (auto &[dialog, when] : answered) {
    if (!gtk_widget_get_mapped(dialog) || now - when < std::chrono::seconds(30)) continue;
    // Restarts the clock, so a dialog that still stays is reported again only after another 30
    // seconds.
    when = now;
    stuck.push_back(dialog);
  }
  for (GtkWidget *dialog : stuck) {
    ADD_FAILURE() << "a dialog stayed open after its answer: " << gtk_window_get_title(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  }
}

// Returns TRUE on every path, because FALSE would remove the timeout. One tick deals with at most
// one waiting dialog: it gets the front answer or, with an empty queue, goes to close_unexpected.
gboolean answer_next(gpointer) {
  if (answering) return TRUE;
  close_stuck_dialogs();
  GtkWidget *dialog = waiting_dialog();
  if (dialog == nullptr) return TRUE;
  if (pending_answers.empty()) {
    close_unexpected(dialog);
    return TRUE;
  }
  answering = true;
  answered[dialog] = std::chrono::steady_clock::now();
  // A widget's address can be reused after it is destroyed; a leftover entry would make a new
  // dialog at that address look answered.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget *widget, gpointer) { answered.erase(widget); }),
                   nullptr);
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar *text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    texts.emplace_back(text ? text : "");
    g_free(text);
  }
  // Leaves the queue before it is called, so all_answers_used can already be true while the last
  // answer is still running.
  DialogAnswer answer = std::move(pending_answers.front());
  pending_answers.pop_front();
  answer(GTK_DIALOG(dialog));
  answering = false;
  return TRUE;
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

// A stand-in for the desktop's web browser: it notes the link it was
// given, so that a test sees which link the program opened.
void install_fake_browser(const std::string &root) {
  // These directories must match XDG_DATA_HOME and XDG_CONFIG_HOME as start_program sets them, or
  // the desktop entry is not found.
  const std::string applications = root + "/data/applications";
  g_mkdir_with_parents(applications.c_str(), 0755);
  g_mkdir_with_parents((root + "/config").c_str(), 0755);
  const std::string script = root + "/fake-browser";
  write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + root + "/opened-links'\n");
  g_chmod(script.c_str(), 0755);
  write_text(applications + "/qelvox-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\nNoDisplay=true\n");
  write_text(root + "/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=qelvox-test-browser.desktop\n"
             "x-scheme-handler/mailto=qelvox-test-browser.desktop\n"
             "inode/directory=qelvox-test-browser.desktop\n");
}

// No test reaches the network: unless a test wrote its own, the program
// starts from settings without the start-up update check, whose release
// listing and download locations lie on a loopback port nothing listens on.
void write_offline_preferences() {
  const std::string path = preferences_file();
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return;
  const std::string base = "https://127.0.0.1:" + std::to_string(closed_loopback_port());
  GKeyFile *keyfile = g_key_file_new();
  g_key_file_set_boolean(keyfile, "Preferences", "Check for updates", FALSE);
  g_key_file_set_string(keyfile, "Preferences", "Release tag listing",
                        (base + "/repos/qelvox/qel-vox/git/refs/tags").c_str());
  const std::string first = base + "/downloads", second = base + "/mirror";
  const gchar *locations[] = {first.c_str(), second.c_str()};
  g_key_file_set_string_list(keyfile, "Preferences", "Download locations", locations, 2);
  gchar *dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0755);
  g_free(dir);
  g_key_file_save_to_file(keyfile, path.c_str(), nullptr);
  g_key_file_free(keyfile);
}

}  // namespace

const std::string &scratch_dir() {
  static const std::string dir = [] {
    gchar *made = g_dir_make_tmp("qelvox-gui-test-XXXXXX", nullptr);
    std::string path(made);
    g_free(made);
    return path;
  }();
  return dir;
}

std::string preferences_file() { return scratch_dir() + "/config/QEL-VOX/preferences.ini"; }

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The socket
// never listens. If a step fails, the result is 9.
int closed_loopback_port() {
  // A port the system just handed out and that was closed again.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 9;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// The files and variables come before qelvox_gui_start because GLib and GTK read them as they
// start, and GLib keeps the directories it found. The timeout is installed before the window is
// built, so a dialog raised while building can be answered if its answer was queued before this
// call.
GtkWidget *start_program(const std::string &file_argument) {
  const std::string &root = scratch_dir();
  install_fake_browser(root);
  write_offline_preferences();
  g_setenv("HOME", root.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), TRUE);
  g_setenv("GTK2_RC_FILES", "/dev/null", TRUE);
  std::vector<char *> argv{const_cast<char *>("qelvox-gui")};
  if (!file_argument.empty()) argv.push_back(const_cast<char *>(file_argument.c_str()));
  char *file = nullptr;
  // Only a negative result carries on; zero or more counts as an early end and throws.
  if (qelvox_gui_start(static_cast<int>(argv.size()), argv.data(), &file) >= 0)
    throw std::runtime_error("the program did not start");
  g_timeout_add(30, answer_next, nullptr);
  GtkWidget *window = qelvox_gui_build_main_window(file);
  g_free(file);
  pump(100);
  return window;
}

// The body runs at least once: pump(0) handles what is pending and returns without sleeping, while
// pump(100) repeats that with 5 ms pauses until 100 ms have passed. A long event handler can
// stretch the time.
void pump(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    while (gtk_events_pending()) gtk_main_iteration();
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

void answer_dialogs(std::vector<DialogAnswer> answers) {
  for (DialogAnswer &answer : answers) pending_answers.push_back(std::move(answer));
}

bool all_answers_used() { return pending_answers.empty(); }
const std::vector<std::string> &dialog_texts() { return texts; }

DialogAnswer respond(int response) {
  return [response](GtkDialog *dialog) { gtk_dialog_response(dialog, response); };
}

// The button is looked up when the dialog appears, not when the answer is made. Its clicked signal
// is emitted, so handlers tied to the button run too.
DialogAnswer press(const std::string &button) {
  return [button](GtkDialog *dialog) {
    GtkWidget *found = find_button(GTK_WIDGET(dialog), button);
    if (found == nullptr) throw std::runtime_error("no button " + button);
    gtk_button_clicked(GTK_BUTTON(found));
  };
}

// The chooser loads folders asynchronously, so the steps poll for up to 500 rounds of 10 ms, about
// 5 seconds, and then go on regardless. The folder is compared as text: directory must be spelled
// as the chooser reports it, or the full wait is spent.
DialogAnswer choose_file(const std::string &directory, const std::string &name) {
  return [directory, name](GtkDialog *dialog) {
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_current_folder(chooser, directory.c_str());
    for (int i = 0; i < 500; i++) {
      gchar *folder = gtk_file_chooser_get_current_folder(chooser);
      const bool there = folder && directory == folder;
      g_free(folder);
      if (there) break;
      pump(10);
    }
    pump(100);
    const std::string path = directory + "/" + name;
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // Answered at once: the name entry completes names of the folder's
      // files once it gets the chance, which would change what was typed.
      gtk_file_chooser_set_current_name(chooser, name.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
      for (int i = 0; i < 500; i++) {
        gchar *chosen = gtk_file_chooser_get_filename(chooser);
        const bool selected = chosen && path == chosen;
        g_free(chosen);
        if (selected) break;
        pump(10);
      }
    }
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  };
}

// Labels must match exactly. Given only "A" and boxes A and B, A is ticked and B cleared; an empty
// list clears all of them, and a label without a box is ignored.
DialogAnswer tick_only(std::vector<std::string> labels) {
  return [labels](GtkDialog *dialog) {
    std::vector<GtkWidget *> boxes;
    find_widgets(GTK_WIDGET(dialog), [](GtkWidget *w) { return GTK_IS_CHECK_BUTTON(w); }, boxes);
    for (GtkWidget *box : boxes) {
      const std::string label = gtk_button_get_label(GTK_BUTTON(box));
      bool keep = false;
      for (const std::string &wanted : labels) keep = keep || wanted == label;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), keep);
    }
    gtk_dialog_response(dialog, GTK_RESPONSE_OK);
  };
}

// Compares whole labels; a stock button's label is its stock id. The first match in tree order
// wins, and no match gives null.
GtkWidget *find_button(GtkWidget *root, const std::string &label) {
  std::vector<GtkWidget *> found;
  find_widgets(root,
               [&label](GtkWidget *w) {
                 if (!GTK_IS_BUTTON(w)) return false;
                 const gchar *text = gtk_button_get_label(GTK_BUTTON(w));
                 return text != nullptr && label == text;
               },
               found);
  return found.empty() ? nullptr : found.front();
}

std::string entry_text(GtkWidget *entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// Looks at the colour set on this widget, not at the theme's. Without the flag no base colour was
// set and the values mean nothing. Only exactly 65535, 1000, 1000 counts as red.
bool is_red(GtkWidget *widget) {
  GtkRcStyle *style = gtk_widget_get_modifier_style(widget);
  if (!(style->color_flags[GTK_STATE_NORMAL] & GTK_RC_BASE)) return false;
  const GdkColor &base = style->base[GTK_STATE_NORMAL];
  return base.red == 65535 && base.green == 1000 && base.blue == 1000;
}

// The widget's own flag only: it stays true inside an insensitive parent.
bool sensitive(GtkWidget *widget) { return gtk_widget_get_sensitive(widget); }

std::string menu_label(GtkWidget *item) { return gtk_menu_item_get_label(GTK_MENU_ITEM(item)); }

// A file that cannot be opened gives an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string copy_example(const std::string &example, const std::string &name) {
  const std::string target = scratch_dir() + "/" + name;
  write_text(target, read_file(std::string(QEL_EXAMPLES_DIR) + "/" + example));
  return target;
}

}  // namespace gui_test
