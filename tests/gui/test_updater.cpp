// The update checker against a release host on loopback: the check's
// outcomes, the updater dialog's download with its digest, the start-up
// and menu checks, and the location probes of the Preferences window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-updater.h"
#include "qelvox-gui.h"
#include "release_server.h"

using namespace gui_test;

namespace {

// The file the updater is expected to fetch for version 5.1. The same name is used for the
// server's path, the digest line and the file in the Download folder, and the three must agree for
// a download to succeed.
constexpr const char *release_51 = "QEL-VOX-5.1-linux-x86_64.tar.gz";

// Changes keys of group "Preferences" in the settings file as a user
// would, with a text editor's result: raw values.
void set_preferences(const std::vector<std::pair<std::string, std::string>> &values) {
  GKeyFile *keyfile = g_key_file_new();
  // The result is ignored on purpose: if there is no file yet, the keys are written to a new one.
  // Keys not named in the call keep their values.
  g_key_file_load_from_file(keyfile, preferences_file().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  // Sets the raw text without escaping, so the semicolons of a list reach the file as separators.
  for (const auto &[key, value] : values) g_key_file_set_value(keyfile, "Preferences", key.c_str(), value.c_str());
  std::filesystem::create_directories(std::filesystem::path(preferences_file()).parent_path());
  // Returns from this helper only; the calling test goes on after a failure here.
  ASSERT_TRUE(g_key_file_save_to_file(keyfile, preferences_file().c_str(), nullptr));
  g_key_file_free(keyfile);
}

// Points all three settings of the updater at the test server: where the tags are listed, which
// certificate to trust and where to download from. Without a list of its own the test gets a
// single location that works.
void use_server(const ReleaseServer &server, const std::string &locations = "") {
  set_preferences({{"Release tag listing", server.https("/repos/qelvox/qel-vox/git/refs/tags")},
                   {"Trusted certificate file", server.certificate()},
                   {"Download locations", locations.empty() ? server.https("/downloads") + ";" : locations}});
}

// One entry of the listing. The notes aren't in it but in a second object, which the checker has
// to fetch from the given address.
std::string tag(const std::string &ref, const std::string &object_url) {
  return "{\"ref\": \"" + ref + "\", \"object\": {\"type\": \"tag\", \"url\": \"" + object_url + "\"}}";
}

std::string tag_list(const std::vector<std::string> &tags) {
  std::string json = "[";
  // The separator goes before each element but the first, so an empty list gives [].
  for (std::size_t i = 0; i < tags.size(); i++) json += (i ? ", " : "") + tags[i];
  return json + "]";
}

std::string tag_object(const std::string &notes) {
  // Turns line breaks and quotes into escapes that JSON reads as well. Other bytes would become
  // octal escapes, which JSON doesn't have, so keep the notes to plain ASCII.
  gchar *escaped = g_strescape(notes.c_str(), nullptr);
  std::string json = std::string("{\"tag\": \"x\", \"message\": \"") + escaped + "\"}";
  g_free(escaped);
  return json;
}

std::string md5_of(const std::string &bytes) {
  // Gives 32 lower-case hexadecimal digits, the form the updater accepts; the mismatch test shows
  // that upper case is refused.
  gchar *digest =
      g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(bytes.data()), bytes.size());
  std::string result(digest);
  g_free(digest);
  return result;
}

std::string notes_with_digest(const std::string &digest_line) {
  // The digest line comes last, after a heading, as one more line of the notes shown to the user.
  return "QEL-VOX 5.1\nChanges\n* faster grids\nBugfixes\n* the log keeps its colours\n\nChecksum\n" + digest_line;
}

// The user's Download folder, empty.
std::string download_folder() {
  const std::string folder = scratch_dir() + "/Downloads";
  // Removes what an earlier test may have downloaded, so the tests can judge by the folder's whole
  // content.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // GLib reads it.
  std::ofstream(scratch_dir() + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder << "\"\n";
  // GLib remembers the user's folders once asked; without the reload it could go on giving the old
  // one.
  g_reload_user_special_dirs_cache();
  return folder;
}

std::vector<std::string> entries_of(const std::string &folder) {
  // The order of a directory listing is unspecified, so this suits comparisons with no entry or
  // one.
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Visits a widget before its children, and children in container order. The helpers that take the
// first hit depend on that.
void find_all(GtkWidget *root, const std::function<bool(GtkWidget *)> &match, std::vector<GtkWidget *> &found) {
  if (match(root)) found.push_back(root);
  if (!GTK_IS_CONTAINER(root)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *child = children; child; child = child->next) find_all(GTK_WIDGET(child->data), match, found);
  g_list_free(children);
}

// The first match in that order, which may be root itself, or null if there is none.
template <typename Test>
GtkWidget *first(GtkWidget *root, Test is) {
  std::vector<GtkWidget *> found;
  find_all(
      root, [is](GtkWidget *w) { return is(w); }, found);
  return found.empty() ? nullptr : found.front();
}

// What the updater dialog shows.
struct DialogState {
  std::string progress, headline;
  bool button_sensitive = false, cancel_sensitive = false;
  std::string button;
};

// The dialog's top row: the headline and the one button that goes from
// Download to Stop to Quit.
bool is_top_row(GtkWidget *widget) {
  // Only direct children count. The row with Cancel is a button box, which in GTK+ 2 is not an
  // HBox, so it doesn't match; nor does the small box inside a button, which holds no button.
  if (!GTK_IS_HBOX(widget)) return false;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool has_button = false;
  for (GList *child = children; child; child = child->next) has_button = has_button || GTK_IS_BUTTON(child->data);
  g_list_free(children);
  return has_button;
}

// A snapshot of texts and sensitivities at the time of the call; the widgets are looked up anew,
// so it works at each stage of the download.
DialogState state_of(GtkDialog *dialog) {
  DialogState state;
  GtkWidget *root = GTK_WIDGET(dialog);
  GtkWidget *bar = first(root, [](GtkWidget *w) { return GTK_IS_PROGRESS_BAR(w); });
  state.progress = gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bar));
  GtkWidget *row = first(root, is_top_row);
  // Relies on the headline standing before the button in the row, because the button contains a
  // label too.
  GtkWidget *headline = first(row, [](GtkWidget *w) { return GTK_IS_LABEL(w); });
  state.headline = gtk_label_get_text(GTK_LABEL(headline));
  GtkWidget *button = first(row, [](GtkWidget *w) { return GTK_IS_BUTTON(w); });
  // For a stock button this is the stock id and not the text on screen, which is why the tests
  // compare with GTK_STOCK_QUIT.
  state.button = gtk_button_get_label(GTK_BUTTON(button));
  state.button_sensitive = gtk_widget_get_sensitive(button);
  state.cancel_sensitive = gtk_widget_get_sensitive(find_button(root, GTK_STOCK_CANCEL));
  return state;
}

// The same widget through all stages, so a second click on it does something different from the
// first.
GtkWidget *action_button(GtkDialog *dialog) {
  GtkWidget *row = first(GTK_WIDGET(dialog), is_top_row);
  return first(row, [](GtkWidget *w) { return GTK_IS_BUTTON(w); });
}

// Runs the updater dialog for 5.1 with the notes; inside answers it.
gboolean run_updater(GtkWidget *window, const std::string &notes, std::function<void(GtkDialog *)> inside) {
  answer_dialogs({[inside](GtkDialog *dialog) { inside(dialog); }});
  // download_updates takes char pointers that aren't const, so it is given copies whose storage
  // lasts for the whole call.
  std::string version = "5.1";
  std::string text = notes;
  // Returns once the dialog is closed, with TRUE if the user pressed Quit. The answer queued above
  // runs inside this call.
  const gboolean quit = download_updates(window, version.data(), text.data());
  EXPECT_TRUE(all_answers_used());
  return quit;
}

struct CheckOutcome {
  int result;
  std::string version, notes, errors;
};

CheckOutcome run_check() {
  // Starting from null lets the outcome show whether the check set a string at all; "(unset)"
  // stands for null in the comparisons.
  char *version = nullptr, *notes = nullptr;
  testing::internal::CaptureStderr();
  const int result = check_for_updates(&version, &notes);
  CheckOutcome outcome{result, version ? version : "(unset)", notes ? notes : "(unset)",
                       testing::internal::GetCapturedStderr()};
  // Both strings belong to the caller, and g_free accepts null.
  g_free(version);
  g_free(notes);
  return outcome;
}

}  // namespace

TEST(Updater, TagListsDecideTheOutcome) {
  start_program();
  ReleaseServer server;
  use_server(server);
  const std::string listing = "/repos/qelvox/qel-vox/git/refs/tags";
  // The address of a tag object on the server, which is also the request expected if the checker
  // picks that tag.
  const auto object = [&server](const std::string &version) { return server.https("/tags/" + version); };
  const std::string notes = "QEL-VOX 5.1\nChanges\n* faster";
  struct Case {
    const char *what;
    std::string tags;
    int result;
    const char *version;
    std::string notes;
    std::vector<std::string> requests;  // after the listing
    const char *errors;
  };
  // The running program is version 5.0. A check that finds nothing newer reports that version
  // without notes and requests no tag object. Versions compare as numbers, so 5.10 counts as 5.1
  // and 5.9 is the newest of the two. Entries with another prefix or a malformed version are
  // passed over even though they claim 9, and a tag object on plain http gives an error without a
  // request.
  const std::vector<Case> cases = {
      {"only this release",
       tag_list({tag("refs/tags/QEL-VOX-5.0", object("5.0"))}),
       QELVOX_UPDATES_NONE,
       "5.0",
       "(unset)",
       {},
       ""},
      {"a newer and an older release",
       tag_list({tag("refs/tags/QEL-VOX-4.9", object("4.9")), tag("refs/tags/QEL-VOX-5.1", object("5.1"))}),
       QELVOX_UPDATES_AVAILABLE,
       "5.1",
       notes,
       {"https GET /tags/5.1"},
       ""},
      {"versions compare as numbers",
       tag_list({tag("refs/tags/QEL-VOX-5.10", object("5.10")), tag("refs/tags/QEL-VOX-5.9", object("5.9"))}),
       QELVOX_UPDATES_AVAILABLE,
       "5.9",
       "QEL-VOX 5.9",
       {"https GET /tags/5.9"},
       ""},
      {"other prefixes",
       tag_list({tag("refs/tags/QEL-VOX9.0", object("5.1")), tag("refs/tags/OTHER-9.0", object("5.1")),
                 tag("refs/heads/QEL-VOX-9.0", object("5.1")), "{\"sha\": \"x\"}", "42",
                 tag("refs/tags/QEL-VOX-5.0", object("5.0"))}),
       QELVOX_UPDATES_NONE,
       "5.0",
       "(unset)",
       {},
       ""},
      {"versions that are not digits and dots",
       tag_list({tag("refs/tags/QEL-VOX-9%n", object("5.1")), tag("refs/tags/QEL-VOX-9/../x", object("5.1")),
                 tag("refs/tags/QEL-VOX-", object("5.1")), tag("refs/tags/QEL-VOX-9..1", object("5.1"))}),
       QELVOX_UPDATES_NONE,
       "5.0",
       "(unset)",
       {},
       ""},
      {"an error reply of the service",
       "{\"message\": \"Not Found\"}",
       QELVOX_UPDATES_ERROR,
       "(unset)",
       "(unset)",
       {},
       "check_for_updates: rootNode is not an Array\n"},
      {"a newest tag without message",
       tag_list({tag("refs/tags/QEL-VOX-6.0", object("no-message"))}),
       QELVOX_UPDATES_ERROR,
       "(unset)",
       "(unset)",
       {"https GET /tags/no-message"},
       ""},
      {"a tag object on plain http",
       tag_list({tag("refs/tags/QEL-VOX-6.0", server.http("/tags/5.1"))}),
       QELVOX_UPDATES_ERROR,
       "(unset)",
       "(unset)",
       {},
       nullptr},
  };
  server.put("/tags/5.1", tag_object(notes));
  server.put("/tags/5.9", tag_object("QEL-VOX 5.9"));
  server.put("/tags/5.10", tag_object("QEL-VOX 5.10"));
  server.put("/tags/no-message", "{\"tag\": \"QEL-VOX-6.0\"}");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server.put(listing, c.tags);
    // Otherwise the requests of the previous case would be part of the comparison below.
    server.forget_requests();
    const CheckOutcome outcome = run_check();
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.version, c.version);
    EXPECT_EQ(outcome.notes, c.notes);
    // The listing always comes first, then at most the one object of the newest version; the
    // objects of other tags must not be fetched.
    std::vector<std::string> requests{"https GET " + listing};
    requests.insert(requests.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(server.requests(), requests);
    // A null text marks a message whose wording isn't fixed here; only its prefix is required.
    if (c.errors)
      EXPECT_EQ(outcome.errors, c.errors);
    else
      EXPECT_NE(outcome.errors.find("check_for_updates: "), std::string::npos) << outcome.errors;
  }
  // A reply that is not JSON, and none at all.
  server.put(listing, "<html>busy</html>");
  CheckOutcome outcome = run_check();
  EXPECT_EQ(outcome.result, QELVOX_UPDATES_ERROR);
  // With a start position of 0, rfind gives 0 only if the text begins with the prefix.
  EXPECT_EQ(outcome.errors.rfind("check_for_updates: ", 0), 0u) << outcome.errors;
  // Leaves the server running without any reply to give, which must be an error and not "no
  // updates".
  server.clear();
  EXPECT_EQ(run_check().result, QELVOX_UPDATES_ERROR);
}

TEST(Updater, OnlyTheTrustedCertificateForTheRightNameIsAccepted) {
  start_program();
  ReleaseServer server, misnamed("DNS:elsewhere.invalid");
  // Both hosts offer the same harmless listing, so the different outcomes can only come from the
  // certificates.
  for (const ReleaseServer *host : {&server, &misnamed})
    host->put("/repos/qelvox/qel-vox/git/refs/tags", tag_list({tag("refs/tags/QEL-VOX-5.0", "")}));
  use_server(server);
  EXPECT_EQ(run_check().result, QELVOX_UPDATES_NONE);
  // Changes the certificate alone; the listing still points at the first server, whose check has
  // just succeeded.
  set_preferences({{"Trusted certificate file", server.other_certificate()}});
  CheckOutcome outcome = run_check();
  EXPECT_EQ(outcome.result, QELVOX_UPDATES_ERROR);
  EXPECT_NE(outcome.errors.find("certificate"), std::string::npos) << outcome.errors;
  // The certificate is trusted but made out to another host.
  use_server(misnamed);
  outcome = run_check();
  EXPECT_EQ(outcome.result, QELVOX_UPDATES_ERROR);
  // The message must name the host that was asked for, which tells this failure from an untrusted
  // certificate.
  EXPECT_NE(outcome.errors.find("127.0.0.1"), std::string::npos) << outcome.errors;
}

namespace {

// Kept outside the test because the GTK callbacks are lambdas without captures, which is what lets
// them convert to plain function pointers.
int exposed = 0;
bool menu_entry_insensitive_during_check = false;

}  // namespace

TEST(Updater, StalledServerEndsTheMenuCheckInTimeWhileTheWindowIsDrawn) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  use_server(server);
  // Replaces the listing set just before; the certificate setting stays.
  set_preferences({{"Release tag listing", server.https("/stall/tags")}});
  g_signal_connect(window, "expose-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
                     exposed++;
                     // FALSE lets the window's own drawing go on after the count.
                     return FALSE;
                   }),
                   nullptr);
  // This timer fires only if the main loop runs, so its effects during the check prove that the
  // check doesn't block the window. It also looks whether the menu entry is greyed out meanwhile,
  // which can't be seen from outside the call.
  const guint redraws = g_timeout_add(
      100,
      [](gpointer window) -> gboolean {
        gtk_widget_queue_draw(GTK_WIDGET(window));
        if (!gtk_widget_get_sensitive(updatesW)) menu_entry_insensitive_during_check = true;
        return TRUE;
      },
      window);
  answer_dialogs({press(GTK_STOCK_CLOSE)});
  const auto start = std::chrono::steady_clock::now();
  // Comes back only after the check has given up and its message has been closed, so the time
  // measured covers both.
  gtk_menu_item_activate(GTK_MENU_ITEM(updatesW));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_source_remove(redraws);
  EXPECT_TRUE(all_answers_used());
  ASSERT_EQ(dialog_texts().size(), 1u);
  EXPECT_EQ(dialog_texts()[0],
            "An error occurred while checking for updates.\nCheck your internet connection\nor try again later.");
  // Half a second of slack below for timer inaccuracy and ten seconds above for a slow machine.
  EXPECT_GE(seconds, qelvox_update_check_time_limit_s - 0.5);
  EXPECT_LT(seconds, qelvox_update_check_time_limit_s + 10.0);
  // Ten redraws a second were asked for: they went on during the check
  // (fewer on a busy machine, none if the window were left waiting).
  EXPECT_GE(exposed, qelvox_update_check_time_limit_s / 2);
  EXPECT_TRUE(menu_entry_insensitive_during_check);
  EXPECT_TRUE(gtk_widget_get_sensitive(updatesW));
  // One request only: a check that timed out is not repeated.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"https GET /stall/tags"});
}

namespace {

// The program started as a user starts it, with the check on or off.
void start_with_check(const ReleaseServer &server, bool check) {
  std::filesystem::create_directories(std::filesystem::path(preferences_file()).parent_path());
  // Written before the program starts, since the test is about what it does with these settings
  // while starting.
  set_preferences({{"Check for updates", check ? "true" : "false"},
                   {"Release tag listing", server.https("/repos/qelvox/qel-vox/git/refs/tags")},
                   {"Trusted certificate file", server.certificate()},
                   {"Download locations", server.https("/downloads") + ";"}});
  // Version 5.0 is the one running, so the empty object address is never used.
  server.put("/repos/qelvox/qel-vox/git/refs/tags", tag_list({tag("refs/tags/QEL-VOX-5.0", "")}));
  start_program();
  // Gives a check at start-up the time to happen. When it is off, the same wait is what makes the
  // lack of requests mean something.
  pump(1500);
}

}  // namespace

TEST(Updater, StartUpWithTheCheckOffAsksNothing) {
  ReleaseServer server;
  start_with_check(server, false);
  // Not even the listing may be asked for when the user has switched the check off.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(gtk_widget_get_sensitive(updatesW));
}

TEST(Updater, StartUpWithTheCheckOnAsksOnceAndShowsNothingWithoutARelease) {
  ReleaseServer server;
  start_with_check(server, true);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"https GET /repos/qelvox/qel-vox/git/refs/tags"});
  // A check the user didn't ask for must not interrupt with "no updates", unlike the one from the
  // menu.
  EXPECT_TRUE(dialog_texts().empty());
  EXPECT_TRUE(gtk_widget_get_sensitive(updatesW));
}

TEST(Updater, DialogShowsTheNotesWithTheirFontsAndStoresTheStartUpBox) {
  GtkWidget *window = start_program();
  // Eight lines that mix headings with ordinary text, with headings in varying case and one with a
  // colon, to show that neither matters.
  const std::string notes = "QEL-VOX 5.1\nchanges\n* one\nBugfixes:\n* two\nNEW features\nNote that\nplain line";
  const gboolean quit = run_updater(window, notes, [](GtkDialog *dialog) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "QEL-VOX updater");
    const DialogState state = state_of(dialog);
    EXPECT_EQ(state.headline, "A new version of QEL-VOX (5.1) is available.\nYou are currently running version 5.0.");
    EXPECT_EQ(state.progress, "Download not started");
    EXPECT_EQ(state.button, "Download");
    GtkWidget *view = first(GTK_WIDGET(dialog), [](GtkWidget *w) { return GTK_IS_TEXT_VIEW(w); });
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    // Each line's size in points from its tags, 0 without.
    const std::vector<double> sizes = {20, 16, 0, 16, 0, 16, 16, 0};
    // One more than the notes have, since the buffer ends with a line break and so has an empty
    // last line.
    ASSERT_EQ(gtk_text_buffer_get_line_count(buffer), static_cast<int>(sizes.size()) + 1);
    for (std::size_t line = 0; line < sizes.size(); line++) {
      GtkTextIter iter;
      gtk_text_buffer_get_iter_at_line(buffer, &iter, static_cast<int>(line));
      GSList *tags = gtk_text_iter_get_tags(&iter);
      double points = 0;
      // A line may carry several tags; the last one's size is kept, and without tags the value
      // stays 0.
      for (GSList *t = tags; t; t = t->next) g_object_get(t->data, "size-points", &points, nullptr);
      g_slist_free(tags);
      EXPECT_EQ(points, sizes[line]) << "line " << line;
    }
    GtkWidget *box = find_button(GTK_WIDGET(dialog), "Check for updates on startup?");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), TRUE);
    // Read back while the dialog is still open: the box takes effect at once, and closing with
    // Cancel afterwards doesn't undo it.
    qelvox_prefs_val stored;
    EXPECT_EQ(qelvox_gui_get_prefs(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, &stored), 1);
    EXPECT_TRUE(stored.b);
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  });
  EXPECT_FALSE(quit);
}

TEST(Updater, VerifiedDownloadIsKeptAndQuitOnlyShowsItsFolder) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  use_server(server);
  const std::string folder = download_folder();
  // The download is a shell script that would create this file, so its absence at the end proves
  // that the release was never run.
  const std::string marker = scratch_dir() + "/release-was-run";
  const std::string release = "#!/bin/sh\ntouch '" + marker + "'\n" + std::string(50000, '#') + "\n";
  server.put(std::string("/downloads/") + release_51, release);
  // The form the updater looks for: the file's name in brackets, then the digest of exactly these
  // bytes.
  const std::string notes = notes_with_digest(std::string("MD5 (") + release_51 + ") = " + md5_of(release));
  const gboolean quit = run_updater(window, notes, [&](GtkDialog *dialog) {
    // The click returns only when the transfer has ended, so the final state can be read right
    // after it.
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
    const DialogState state = state_of(dialog);
    EXPECT_EQ(state.progress, "Download finished");
    EXPECT_EQ(state.headline, "The new version of QEL-VOX was downloaded as\n" + folder + "/" + release_51 +
                                  "\nPress Quit to terminate QEL-VOX.");
    EXPECT_EQ(state.button, GTK_STOCK_QUIT);
    EXPECT_TRUE(state.button_sensitive && state.cancel_sensitive);
    // The same button has become Quit by now.
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
  });
  EXPECT_TRUE(quit);
  // The finished file under its own name and nothing else, so no partial file is left beside it.
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{release_51});
  const std::string kept = folder + "/" + release_51;
  EXPECT_EQ(read_file(kept), release);
  struct stat info {};
  ASSERT_EQ(stat(kept.c_str(), &info), 0);
  // None of the three execute bits may be set on a downloaded file.
  EXPECT_EQ(info.st_mode & 0111, 0u);
  // The desktop's handler of folders is given the folder, nothing else.
  const std::string opened = scratch_dir() + "/opened-links";
  // The handler is a separate process and reports through a file, so the test polls for it, up to
  // 500 rounds.
  for (int i = 0; i < 500 && read_file(opened).empty(); i++) pump(10);
  gchar *uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  const std::string links = read_file(opened);
  // The desktop may pass on a folder as a URI or as a path; both are accepted, but only as the
  // single line.
  EXPECT_TRUE(links == std::string(uri) + "\n" || links == folder + "\n") << links;
  g_free(uri);
  // Leaves time for a wrongly started script to create its marker before its absence is checked.
  pump(200);
  EXPECT_FALSE(g_file_test(marker.c_str(), G_FILE_TEST_EXISTS));
}

TEST(Updater, MismatchedOrMissingDigestsLeaveNoFile) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  use_server(server);
  const std::string folder = download_folder();
  const std::string release = std::string(20000, 'r');
  server.put(std::string("/downloads/") + release_51, release);
  std::string upper = md5_of(release);
  for (char &c : upper) c = static_cast<char>(g_ascii_toupper(c));
  const std::string lead = std::string("MD5 (") + release_51 + ") = ";
  // In turn: the digest of other bytes, the right one in upper case, no digest line, the right one
  // with a digit too many, and the right one listed for another file. Each must be refused, the
  // last because the name is part of the match.
  for (const std::string &line : {lead + md5_of("other bytes"), lead + upper, std::string("no digest at all"),
                                  lead + md5_of(release) + "0", "MD5 (QEL-VOX-5.2.tar.gz) = " + md5_of(release)}) {
    SCOPED_TRACE(line);
    const gboolean quit = run_updater(window, notes_with_digest(line), [](GtkDialog *dialog) {
      gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
      const DialogState state = state_of(dialog);
      EXPECT_EQ(state.progress, "Checksum error");
      EXPECT_EQ(state.headline, "Checksum error.\nTry again at a later time.");
      // The dialog offers no second try after a checksum error; only Cancel is left.
      EXPECT_FALSE(state.button_sensitive);
      EXPECT_TRUE(state.cancel_sensitive);
      gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
    });
    EXPECT_FALSE(quit);
    // The file was transferred in full before its digest could be checked, so it has to be deleted
    // again.
    EXPECT_TRUE(entries_of(folder).empty());
  }
}

TEST(Updater, LocationsAreTriedInOrderOverHttpsOnly) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  const std::string folder = download_folder();
  const std::string release = std::string(30000, 'x');
  server.put(std::string("/downloads/") + release_51, release);
  const std::string notes = notes_with_digest(std::string("MD5 (") + release_51 + ") = " + md5_of(release));
  const std::string user_file = folder + "/" + release_51;

  // A failing first location is left for the second, its partial file gone.
  use_server(server, server.https("/missing") + ";" + server.https("/downloads") + ";");
  // The updater prints each address it tries, which is the only way to see the order from here.
  testing::internal::CaptureStdout();
  run_updater(window, notes, [](GtkDialog *dialog) {
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
    EXPECT_EQ(state_of(dialog).progress, "Download finished");
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  });
  const std::string out = testing::internal::GetCapturedStdout();
  // Code 22 is libcurl's error for an HTTP reply of 400 or above, here from the location that
  // doesn't exist. The text must appear as one piece, so the second location is tried straight
  // after the first.
  EXPECT_NE(out.find("Trying url " + server.https("/missing/") + release_51 +
                     "\ncurl_easy_perform error code: 22\n"
                     "Trying url " +
                     server.https("/downloads/") + release_51 + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{release_51});
  EXPECT_EQ(read_file(user_file), release);

  // Plain http is refused before anything is sent; the file the user
  // already had stays as it was.
  std::ofstream(user_file) << "the user's own file";
  server.forget_requests();
  use_server(server, server.http("/downloads") + ";");
  run_updater(window, notes, [](GtkDialog *dialog) {
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
    const DialogState state = state_of(dialog);
    EXPECT_EQ(state.progress, "Download failed");
    // The message ends with the transfer library's own text, so only its beginning is compared.
    EXPECT_EQ(state.headline.rfind("Download failed with error message: ", 0), 0u) << state.headline;
    EXPECT_NE(state.headline.find("http"), std::string::npos) << state.headline;
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  });
  // The server does offer the file over http, so an empty list shows that the refusal came before
  // any connection was used.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{release_51});
  EXPECT_EQ(read_file(user_file), "the user's own file");

  // No location at all.
  set_preferences({{"Download locations", ""}});
  run_updater(window, notes, [](GtkDialog *dialog) {
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
    EXPECT_EQ(state_of(dialog).progress, "Download failed");
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  });
}

TEST(Updater, StopDuringASlowTransferLeavesNoFile) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  // 400 pieces of 1 KiB, 50 ms apart: 20 s unless stopped.
  use_server(server, server.https("/slow/downloads") + ";");
  const std::string folder = download_folder();
  const std::string release = std::string(400 * 1024, 's');
  server.put(std::string("/downloads/") + release_51, release);
  const std::string notes = notes_with_digest(std::string("MD5 (") + release_51 + ") = " + md5_of(release));
  // Static, because the timer's lambda has to do without captures to serve as a C callback.
  static double stopped_at = 0;
  const auto start = std::chrono::steady_clock::now();
  const gboolean quit = run_updater(window, notes, [](GtkDialog *dialog) {
    // Set up before the click on Download, which doesn't return until the transfer is over; the
    // timer then fires from the main loop that runs during it.
    g_timeout_add(
        50,
        [](gpointer dialog) -> gboolean {
          GtkWidget *bar = first(GTK_WIDGET(dialog), [](GtkWidget *w) { return GTK_IS_PROGRESS_BAR(w); });
          stopped_at = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar));
          // Waits for 2 % of the file, which is 8 of the 400 pieces or about 0.4 s, so that the
          // stop hits a transfer that is really under way.
          if (stopped_at < 0.02) return TRUE;
          // Exists only during the transfer, when the top button has changed from Download to
          // Stop.
          GtkWidget *stop = find_button(GTK_WIDGET(dialog), GTK_STOCK_STOP);
          EXPECT_NE(stop, nullptr);
          if (stop) gtk_button_clicked(GTK_BUTTON(stop));
          // Ends the timer, so that Stop is pressed once.
          return FALSE;
        },
        dialog);
    gtk_button_clicked(GTK_BUTTON(action_button(dialog)));
    const DialogState state = state_of(dialog);
    EXPECT_EQ(state.progress, "Download aborted");
    EXPECT_EQ(state.headline, "Download aborted.\nTry again at a later time.");
    EXPECT_FALSE(state.button_sensitive);
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  });
  EXPECT_FALSE(quit);
  EXPECT_GT(stopped_at, 0.0);
  // The upper limits on progress and time show that the transfer was cut short: left alone it
  // would take 20 s and reach the end.
  EXPECT_LT(stopped_at, 0.5);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15.0);
  EXPECT_TRUE(entries_of(folder).empty());
}

namespace {

// The list of download locations: the tree view with a "Website" column.
GtkWidget *locations_view(GtkWidget *prefs) {
  // Identified by its first column's title, which sets it apart from other tree views in the
  // Preferences window.
  return first(prefs, [](GtkWidget *w) {
    if (!GTK_IS_TREE_VIEW(w)) return false;
    GtkTreeViewColumn *column = gtk_tree_view_get_column(GTK_TREE_VIEW(w), 0);
    return column != nullptr && std::string(gtk_tree_view_column_get_title(column)) == "Website";
  });
}

std::vector<std::string> location_statuses(GtkWidget *prefs) {
  GtkWidget *view = locations_view(prefs);
  GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  std::vector<std::string> statuses;
  GtkTreeIter iter;
  // One status per row, in the order of the locations in the settings.
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    gchar *status = nullptr;
    // The model hands out a copy of the string that must be freed; -1 ends the list of columns.
    gtk_tree_model_get(model, &iter, 1, &status, -1);
    statuses.emplace_back(status ? status : "(none)");
    g_free(status);
  }
  return statuses;
}

}  // namespace

TEST(Updater, PreferencesMarkEachLocationByItsProbe) {
  GtkWidget *window = start_program();
  ReleaseServer server;
  // The probe asks for the running release, 5.0, which a working location is bound to have, and
  // not for a newer one.
  server.put("/downloads/QEL-VOX-5.0-linux-x86_64.tar.gz", "this release");
  use_server(server, server.https("/downloads") + ";" + server.https("/mirror") + ";" + server.http("/downloads") +
                         ";" + server.https("/stall") + ";");
  qel_preferences_data data{window, 0};
  const auto start = std::chrono::steady_clock::now();
  // Returns after the locations have been probed, so the time taken includes the wait for the
  // stalled one.
  qelvox_gui_launch_preferences(window, &data);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pump(50);
  GtkWidget *prefs = qelvox_gui_preferences_window();
  ASSERT_NE(prefs, nullptr);
  // In order: the file is there, the mirror doesn't have it, plain http is not allowed, and the
  // last one never answers.
  EXPECT_EQ(location_statuses(prefs),
            (std::vector<std::string>{GTK_STOCK_YES, GTK_STOCK_NO, GTK_STOCK_NO, GTK_STOCK_NO}));
  // The stalled location holds the window back for the probe's limit only.
  EXPECT_GE(seconds, qelvox_update_probe_time_limit_s - 0.5);
  EXPECT_LT(seconds, qelvox_update_probe_time_limit_s + 10.0);
  // Probes use HEAD, so no archive is transferred. The http location is missing from the list
  // because it is turned down without being asked.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"https HEAD /downloads/QEL-VOX-5.0-linux-x86_64.tar.gz",
                                                         "https HEAD /mirror/QEL-VOX-5.0-linux-x86_64.tar.gz",
                                                         "https HEAD /stall/QEL-VOX-5.0-linux-x86_64.tar.gz"}));

  // An edited location is probed anew.
  GtkWidget *view = locations_view(prefs);
  GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0)));
  ASSERT_NE(cells, nullptr);
  // Emits what the cell renderer would after typing: row 1, the second, gets the address of the
  // working location.
  g_signal_emit_by_name(cells->data, "edited", "1", server.https("/downloads").c_str());
  g_list_free(cells);
  // Only the edited row changes its mark.
  EXPECT_EQ(location_statuses(prefs),
            (std::vector<std::string>{GTK_STOCK_YES, GTK_STOCK_YES, GTK_STOCK_NO, GTK_STOCK_NO}));
  gtk_button_clicked(GTK_BUTTON(find_button(prefs, GTK_STOCK_CANCEL)));
  pump(20);
}

TEST(Updater, MenuCheckSaysWhenThereIsNoneAndOffersANewerRelease) {
  start_program();
  ReleaseServer server;
  use_server(server);
  const std::string listing = "/repos/qelvox/qel-vox/git/refs/tags";
  server.put(listing, tag_list({tag("refs/tags/QEL-VOX-5.0", server.https("/tags/5.0"))}));
  // A check from the menu always answers the user, so even "no updates" brings up a message to
  // close.
  answer_dialogs({press(GTK_STOCK_CLOSE)});
  gtk_menu_item_activate(GTK_MENU_ITEM(updatesW));
  ASSERT_EQ(dialog_texts().size(), 1u);
  EXPECT_EQ(dialog_texts()[0], "No updates are available at this time.\nPlease check again later.");

  // The same server now lists a newer release, and the second check must see it without a restart.
  server.put(listing, tag_list({tag("refs/tags/QEL-VOX-5.1", server.https("/tags/5.1"))}));
  server.put("/tags/5.1", tag_object("QEL-VOX 5.1\nChanges"));
  std::string headline;
  answer_dialogs({[&headline](GtkDialog *dialog) {
    headline = state_of(dialog).headline;
    // The updater dialog has to belong to the main window when it is opened from the menu.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(qelvox_gui_main_window()));
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(dialog), GTK_STOCK_CANCEL)));
  }});
  gtk_menu_item_activate(GTK_MENU_ITEM(updatesW));
  EXPECT_TRUE(all_answers_used());
  EXPECT_EQ(headline, "A new version of QEL-VOX (5.1) is available.\nYou are currently running version 5.0.");
  // Cancelling the updater must not end the program; that is left to its Quit button.
  EXPECT_FALSE(qelvox_gui_quit_requested());
  EXPECT_TRUE(gtk_widget_get_sensitive(updatesW));
}
