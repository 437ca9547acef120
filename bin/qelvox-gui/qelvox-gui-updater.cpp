/*
 * Asks a tag listing over HTTPS whether a newer release exists, and downloads that release from a
 * dialog. check_for_updates yields the newest version and its tag message; download_updates takes
 * both, shows the message as release notes and reads the expected digest out of it. The click on
 * Download runs the whole transfer inside its own handler, trying the configured locations in turn
 * while window events are served in between. Handlers and transfer share one DownloadVars on the
 * stack of download_updates, and its started flag is how a stop request reaches the transfer. The
 * probe of a download location stands apart and blocks until it is answered.
 */
#include "qelvox-gui-updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/release_tags.h"
#include "model/update_settings.h"
#include "qelvox-gui-prefs.h"

namespace {

// Connection set-up, TLS handshake included.
constexpr long connect_timeout_s = 4;
// Shorter than the limit of the other requests because the probe runs without serving the window,
// which stays frozen meanwhile.
constexpr long probe_connect_timeout_ms = 1000;
// A download slower than this for this long has stalled.
constexpr long download_low_speed_bytes_per_s = 10;
// Below 10 bytes a second for 30 seconds, curl ends the transfer with an error, and the download
// loop goes on to the next location.
constexpr long download_low_speed_time_s = 30;
// Tag lists and tag objects are small: a larger reply is not one of them.
constexpr std::size_t reply_limit_bytes = 16 * 1024 * 1024;
// How often the window is served while a transfer waits on the network.
constexpr int gui_poll_ms = 20;
// One round of the transfer loop waits up to 20 ms on the network and then serves events for up to
// 50 ms, so a press on Stop takes effect after roughly 70 ms at most, plus the time of a slow
// event handler.
constexpr int gui_slice_ms = 50;
// GTK's predefined responses are all negative, so a positive number cannot be mistaken for Cancel
// or for closing the window.
constexpr int quit_response = 7;

struct CurlDeleter {
  void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// The static makes the global set-up run once, on the first call. Its outcome is remembered: after
// a failure each later call returns an empty pointer too, which callers must test for.
CurlPtr new_transfer() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return CurlPtr(initialised ? curl_easy_init() : nullptr);
}

// Serves the window for a moment: a window that is redrawn more often
// than it takes to draw would otherwise keep the transfer from running.
void run_gui_events_for_a_moment() {
  // The time is looked at between events only, so a single slow handler can overrun the slice.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(gui_slice_ms);
  while (gtk_events_pending() && std::chrono::steady_clock::now() < until) gtk_main_iteration_do(FALSE);
}

// Runs one transfer while the window keeps being drawn and its buttons
// answer; stopped() (when given) ends it as an abort.
CURLcode perform_serving_the_window(CURL *curl, const std::function<bool()> &stopped = {}) {
  // A multi handle is used for a single transfer because its perform call returns instead of
  // blocking, which leaves room to serve the window between steps.
  CURLM *multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, curl);
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    // A failure of the multi handle itself is reported as an ordinary transfer error, so callers
    // need to handle only one kind of code.
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // Only one transfer is attached, so a DONE message is always its own. The result is copied out
    // here because libcurl drops the message once the handle is removed.
    while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    // Returns early when the network has something to read. It also waits when there is no socket
    // yet, as during name lookup, so the loop does not spin.
    curl_multi_poll(multi, nullptr, 0, gui_poll_ms, nullptr);
    run_gui_events_for_a_moment();
    // Asked after the events were served, since the click that requests the stop is handled there.
    // The code is the one curl gives when a progress callback aborts, so both ways of stopping
    // look alike to the caller.
    if (stopped && stopped()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  // The easy handle must leave the multi handle before that is freed. It stays the caller's and
  // can carry another transfer.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

// The curl numbers are macros of the headers this was built with; the library loaded at run time
// may be another release.
std::string user_agent() {
  gchar *text = g_strdup_printf("QEL-VOX %s updater using curl %i.%i.%i", qelvox_running_version(),
                                LIBCURL_VERSION_MAJOR, LIBCURL_VERSION_MINOR, LIBCURL_VERSION_PATCH);
  std::string result(text);
  g_free(text);
  return result;
}

// What every request does: https only, redirects included, the server's
// certificate and host name verified, against the configured certificate
// when there is one.
void secure_settings(CURL *curl, const UpdateSettings &settings, char *error_text) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A configured certificate file takes the place of the default one. The certificate directory is
  // cleared as well, or the authorities in it would still be accepted beside the configured file.
  if (!settings.trusted_certificate.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.trusted_certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // Keeps libcurl from using signals for its timeouts, which would act on the whole process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps this pointer, so the buffer, of at least CURL_ERROR_SIZE bytes, must outlast the
  // transfers on this handle.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  error_text[0] = '\0';
}

// libcurl does not fill the buffer for every failure. It has to be emptied before each transfer,
// so that an empty buffer here means the general text for the code is needed.
const char *error_text_of(CURLcode code, const char *error_text) {
  return error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
}

// ---------------------------------------------------------------- checking

struct MemoryStruct {
  std::string memory;
};

size_t WriteMemoryCallback(void *contents, size_t size, size_t nmemb, void *userp) {
  auto *chunk = static_cast<MemoryStruct *>(userp);
  const size_t bytes = size * nmemb;
  // Returning fewer bytes than were delivered makes curl end the transfer with a write error. With
  // 16777000 bytes held, a piece of 216 still fits the 16777216 allowed and one of 217 is refused.
  if (chunk->memory.size() + bytes > reply_limit_bytes) return 0;
  chunk->memory.append(static_cast<const char *>(contents), bytes);
  return bytes;
}

// The running maximum of the tag loop. It starts from the running version, so only newer tags
// replace it, and url always belongs to the tag that set max_version.
struct json_loop_data {
  std::string max_version;
  std::optional<std::string> url;
};

// A member's text, or none when it is missing or not a string.
const char *string_member(JsonObject *object, const char *name) {
  JsonNode *node = json_object_get_member(object, name);
  // A JSON null is not a value node, so it ends here like a missing member. The type test comes
  // last because only a value node has a value type.
  if (node == nullptr || !JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING)
    return nullptr;
  // The text still belongs to the node, so callers copy it while the parser that owns the node is
  // alive.
  return json_node_get_string(node);
}

// Called for each element of the listing, in any order. An element of an unexpected shape is
// skipped instead of failing the whole check.
void check_version_of_tag(JsonArray *, guint, JsonNode *element, gpointer user_data) {
  auto *data = static_cast<json_loop_data *>(user_data);
  if (!JSON_NODE_HOLDS_OBJECT(element)) return;
  JsonObject *tag = json_node_get_object(element);
  const char *ref = string_member(tag, "ref");
  if (ref == nullptr) return;
  const std::optional<std::string> version = release_version_of_ref(ref);
  if (!version || !release_is_newer(*version, data->max_version)) return;
  data->max_version = *version;
  // Drops the address of the previous best tag. Without this, a newer tag lacking an address would
  // be paired with the notes of an older release.
  data->url.reset();
  JsonNode *object = json_object_get_member(tag, "object");
  if (object == nullptr || !JSON_NODE_HOLDS_OBJECT(object)) return;
  if (const char *url = string_member(json_node_get_object(object), "url")) data->url = url;
}

using Deadline = std::chrono::steady_clock::time_point;

// Never below 1, because curl reads a timeout of 0 as no limit at all. With 2500 ms left the
// result is 2500; when the deadline passed 300 ms ago, -300 becomes 1 and the request times out
// almost at once.
long milliseconds_left(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max<long>(1, static_cast<long>(left.count()));
}

// Fetches address into parser: false after the message of the failure.
bool fetch_json(CURL *curl, const std::string &address, Deadline deadline, char *error_text, JsonParser *parser) {
  MemoryStruct chunk;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // The target is local to this call, so it must be set anew for each request on the shared
  // handle.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &chunk);
  // Gives the request what remains of the common deadline, not a fresh limit: time spent on the
  // first request is missing from the second.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds_left(deadline));
  error_text[0] = '\0';
  const CURLcode code = perform_serving_the_window(curl);
  if (code != CURLE_OK) {
    std::fprintf(stderr, "check_for_updates: %s\n", error_text_of(code, error_text));
    return false;
  }
  GError *error = nullptr;
  if (!json_parser_load_from_data(parser, chunk.memory.data(), static_cast<gssize>(chunk.memory.size()), &error)) {
    std::fprintf(stderr, "check_for_updates: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return true;
}

// Unreferencing the parser also releases its tree, so nodes and strings read from it must not be
// used after the pointer goes out of scope.
struct ParserDeleter {
  void operator()(JsonParser *parser) const { g_object_unref(parser); }
};
using ParserPtr = std::unique_ptr<JsonParser, ParserDeleter>;

// ---------------------------------------------------------------- the dialog

struct DownloadVars {
  // True while a download may go on. Stop, a response other than Quit and the end of the transfer
  // clear it; the transfer loop and the progress callback read it.
  gboolean started = FALSE;
  GtkWidget *progressbar = nullptr;
  GtkWidget *update_dialog = nullptr;
  GtkWidget *button = nullptr;
  GtkWidget *label = nullptr;
  // Handler ids of the one button that serves in turn as Download, Stop and Quit. The old handler
  // is disconnected by its id before the next is connected, or one click would run both.
  gulong downloadG = 0, stopG = 0, exitG = 0;
  CURL *curl = nullptr;
  FILE *fp = nullptr;
  std::string download_folder;
  std::string download_location;  // the release file once verified
  std::string partial_location;   // where it is written until then
  std::string filename;
  // Fed with each piece as it is written, so the finished file need not be read again.
  GChecksum *md5sum_comp = nullptr;
  // No hexadecimal digest can equal this word, so the comparison fails unless a published digest
  // has been stored.
  std::string md5sum_tag = "none";
  char error_text[CURL_ERROR_SIZE] = "";
};

// Only bytes the stream accepted enter the digest. On a short write, as on a full disk, the
// smaller count returned makes curl fail the transfer.
size_t WriteData(void *ptr, size_t size, size_t nmemb, void *userp) {
  auto *vars = static_cast<DownloadVars *>(userp);
  const size_t written = std::fwrite(ptr, size, nmemb, vars->fp);
  g_checksum_update(vars->md5sum_comp, static_cast<const guchar *>(ptr), static_cast<gssize>(written * size));
  return written * size;
}

int DownloadProgress(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto *vars = static_cast<DownloadVars *>(clientp);
  // Any nonzero value makes curl abort with CURLE_ABORTED_BY_CALLBACK, the code the download loop
  // takes as a stop by the user.
  if (!vars->started) return -1;
  // curl reports a total of 0 while the size is unknown, so this also keeps the division below
  // from dividing by zero.
  if (dltotal < 1000) return 0;
  const double fraction = static_cast<double>(dlnow) / static_cast<double>(dltotal);
  GtkProgressBar *bar = GTK_PROGRESS_BAR(vars->progressbar);
  // Redraws only when the fraction grows by a step of 0.0001. At 123456 of 1000000 bytes both
  // sides settle at 0.1234 and the text reads 12.35 %; the next redraw comes at 123500 bytes. The
  // bar only moves forward, so it must be reset before another location is tried.
  if (std::floor(fraction * 10000) / 10000 > std::floor(gtk_progress_bar_get_fraction(bar) * 10000) / 10000) {
    gchar *text = g_strdup_printf("%.2f %%", fraction * 100);
    gtk_progress_bar_set_text(bar, text);
    g_free(text);
    gtk_progress_bar_set_fraction(bar, fraction);
  }
  return 0;
}

void become_stock_button(GtkWidget *button, const char *stock) {
  // With use_stock set, GTK takes the label as a stock id and supplies the translated text and
  // icon.
  gtk_button_set_use_stock(GTK_BUTTON(button), TRUE);
  gtk_button_set_label(GTK_BUTTON(button), stock);
}

// The end state of a download that left no file: Cancel works again and the action button is
// disabled, so another attempt needs a new dialog.
void show_outcome(DownloadVars *vars, const char *short_text, const std::string &long_text) {
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(vars->progressbar), short_text);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(vars->update_dialog), GTK_RESPONSE_REJECT, TRUE);
  gtk_widget_set_sensitive(vars->button, FALSE);
  gtk_label_set_text(GTK_LABEL(vars->label), long_text.c_str());
}

void exit_button_clicked_cb(GtkButton *, gpointer data) {
  auto *vars = static_cast<DownloadVars *>(data);
  // This only asks the dialog to end. gtk_dialog_run returns after this handler has finished, so
  // vars remains valid below, and the response value makes download_updates return TRUE.
  gtk_dialog_response(GTK_DIALOG(vars->update_dialog), quit_response);
  std::printf("exit clicked\n");
  // Nothing downloaded is run: the folder holding the verified release
  // file is shown, for the user to install it from.
  gchar *uri = g_filename_to_uri(vars->download_folder.c_str(), nullptr, nullptr);
  GError *error = nullptr;
  // When no URI could be built, the call is skipped and error stays null, which the message below
  // allows for.
  if (uri == nullptr || !gtk_show_uri(gdk_screen_get_default(), uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "Could not open %s: %s\n", vars->download_folder.c_str(), error ? error->message : "");
    if (error) g_error_free(error);
  }
  g_free(uri);
}

// Only lowers the flag. The running transfer notices it and does its own closing and deleting.
void stop_button_clicked_cb(GtkButton *, gpointer data) { static_cast<DownloadVars *>(data)->started = FALSE; }

void finish_verified_download(DownloadVars *vars) {
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(vars->progressbar), "Download finished");
  g_signal_handler_disconnect(vars->button, vars->stopG);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(vars->update_dialog), GTK_RESPONSE_REJECT, TRUE);
  gchar *text = g_strdup_printf("The new version of QEL-VOX was downloaded as\n%s\nPress Quit to terminate QEL-VOX.",
                                vars->download_location.c_str());
  gtk_label_set_text(GTK_LABEL(vars->label), text);
  g_free(text);
  become_stock_button(vars->button, GTK_STOCK_QUIT);
  vars->exitG = g_signal_connect(vars->button, "clicked", G_CALLBACK(exit_button_clicked_cb), vars);
}

// The release file is written under a new hidden name beside its final one
// and takes that name only once its digest matched: a failed, stopped or
// forged download never replaces or deletes a file the user had there.
bool open_partial_file(DownloadVars *vars) {
  gchar *path = g_build_filename(vars->download_folder.c_str(), ("." + vars->filename + ".XXXXXX").c_str(), nullptr);
  // Replaces the six X characters in path itself, which is why the name is copied only afterwards.
  // Mode 0644 leaves the finished file readable like an ordinary download, where g_mkstemp would
  // use 0600.
  const int fd = g_mkstemp_full(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  vars->partial_location = path;
  g_free(path);
  if (fd < 0) return false;
  vars->fp = fdopen(fd, "wb");
  // A failed fdopen does not take over the descriptor, so it is closed here and the empty file
  // removed.
  if (vars->fp == nullptr) {
    close(fd);
    g_unlink(vars->partial_location.c_str());
    return false;
  }
  return true;
}

void close_partial_file(DownloadVars *vars) {
  if (vars->fp != nullptr) std::fclose(vars->fp);
  vars->fp = nullptr;
}

// Runs for the whole download, nested in the main loop of gtk_dialog_run. Even if the window is
// closed meanwhile, gtk_dialog_run cannot return before this handler does, which keeps vars and
// the widgets alive.
void download_button_clicked_cb(GtkButton *button, gpointer data) {
  auto *vars = static_cast<DownloadVars *>(data);
  vars->started = TRUE;
  gtk_dialog_set_response_sensitive(GTK_DIALOG(vars->update_dialog), GTK_RESPONSE_REJECT, FALSE);
  // Disconnected before any events are served, so a second click cannot start a second download
  // inside the first.
  g_signal_handler_disconnect(button, vars->downloadG);
  become_stock_button(vars->button, GTK_STOCK_STOP);
  vars->stopG = g_signal_connect(vars->button, "clicked", G_CALLBACK(stop_button_clicked_cb), vars);
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(vars->progressbar), "0.00 %");
  run_gui_events_for_a_moment();

  qelvox_prefs_val locations;
  if (qelvox_gui_get_prefs(QELVOX_GUI_PREFS_DOWNLOAD_LOCATIONS, &locations) == 0) {
    std::fprintf(stderr, "Get preferences error\n");
    return;
  }
  bool ended = false;
  // Shown as the reason when the list of locations is empty; otherwise the error of the latest
  // failed location replaces it.
  std::string last_error = "no download location is set";
  // Only a transfer error moves on to the next location. A completed transfer ends the loop
  // whether or not its digest matches, and so does a stop.
  for (char **location = locations.ss; location && *location && !ended; location++) {
    gchar *address = g_strdup_printf("%s/%s", *location, vars->filename.c_str());
    std::printf("Trying url %s\n", address);
    if (!open_partial_file(vars)) {
      std::fprintf(stderr, "download_updates: Could not open %s for writing\n", vars->download_location.c_str());
      g_free(address);
      g_strfreev(locations.ss);
      return;
    }
    // An earlier location may have fed part of a file into the digest and moved the bar, so both
    // start again from nothing.
    g_checksum_reset(vars->md5sum_comp);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(vars->progressbar), 0);
    curl_easy_setopt(vars->curl, CURLOPT_URL, address);
    // curl made its own copy of the address, so it can be freed before the transfer runs.
    g_free(address);
    vars->error_text[0] = '\0';
    const CURLcode code = perform_serving_the_window(vars->curl, [vars] { return !vars->started; });
    // Closing writes out what the stream still buffers, so it has to come before the file is
    // renamed or deleted.
    close_partial_file(vars);
    if (code == CURLE_OK) {
      vars->started = FALSE;
      ended = true;
      // An exact text comparison against lower-case hexadecimal, so the published digest must be
      // in that form. The rename on the right of the || runs only when the digests agree.
      if (vars->md5sum_tag != g_checksum_get_string(vars->md5sum_comp) ||
          g_rename(vars->partial_location.c_str(), vars->download_location.c_str()) != 0) {
        g_unlink(vars->partial_location.c_str());
        show_outcome(vars, "Checksum error", "Checksum error.\nTry again at a later time.");
      } else {
        finish_verified_download(vars);
      }
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      ended = true;
      g_unlink(vars->partial_location.c_str());
      show_outcome(vars, "Download aborted", "Download aborted.\nTry again at a later time.");
    } else {
      std::printf("curl_easy_perform error code: %i\n", static_cast<int>(code));
      last_error = error_text_of(code, vars->error_text);
      g_unlink(vars->partial_location.c_str());
    }
  }
  if (!ended) {
    vars->started = FALSE;
    show_outcome(vars, "Download failed", "Download failed with error message: " + last_error + ".");
  }
  g_strfreev(locations.ss);
  run_gui_events_for_a_moment();
}

// Closing the dialog while a download runs stops it.
void dialog_response_cb(GtkDialog *, gint response, gpointer data) {
  if (response != quit_response) static_cast<DownloadVars *>(data)->started = FALSE;
}

// Stores the choice at each toggle, so it holds however the dialog is closed afterwards.
void update_check_toggled_cb(GtkToggleButton *button, gpointer window) {
  qelvox_prefs_val value;
  value.b = gtk_toggle_button_get_active(button);
  if (qelvox_gui_set_prefs(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, value) == 0)
    preferences_error_handler(static_cast<GtkWidget *>(window));
}

}  // namespace

// Appends text and a line break at the end of the buffer, wherever the cursor was, and applies the
// given tags to that stretch. The tag list must end with a null pointer; a null first_tag gives a
// plain line.
void my_gtk_text_buffer_insert_at_cursor_with_tags_updater(GtkTextBuffer *buffer, const gchar *text, gint len,
                                                           GtkTextTag *first_tag, ...) {
  g_return_if_fail(GTK_IS_TEXT_BUFFER(buffer));
  g_return_if_fail(text != nullptr);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // Kept as a number because inserting invalidates iterators, apart from the one passed in, which
  // moves behind the new text. In a buffer of 12 characters, adding "Fixes" puts end at 18, and
  // the tags cover 12 to 18.
  const gint start_offset = gtk_text_iter_get_offset(&end);
  gtk_text_buffer_insert(buffer, &end, text, len);
  gtk_text_buffer_insert(buffer, &end, "\n", 1);
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, start_offset);
  va_list tags;
  va_start(tags, first_tag);
  for (GtkTextTag *tag = first_tag; tag != nullptr; tag = va_arg(tags, GtkTextTag *))
    gtk_text_buffer_apply_tag(buffer, tag, &start, &end);
  va_end(tags);
  gtk_text_buffer_place_cursor(buffer, &end);
}

// Reads the tag listing, then the tag object of the newest version for its message. On an error
// neither output is set; without an update only max_version_rv is; with one, both are. The strings
// are new copies for the caller to release with g_free.
int check_for_updates(char **max_version_rv, char **message) {
  std::printf("checking for updates...\n");
  CurlPtr curl = new_transfer();
  if (!curl) {
    std::fprintf(stderr, "Could not initialize cURL\n");
    return QELVOX_UPDATES_ERROR;
  }
  const UpdateSettings settings = qelvox_gui_get_update_settings();
  // The whole check, both requests, ends within its limit even when a
  // server accepts and then stalls.
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(qelvox_update_check_time_limit_s);
  char error_text[CURL_ERROR_SIZE] = "";
  const std::string agent = user_agent();
  secure_settings(curl.get(), settings, error_text);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  // Both addresses must answer directly: a redirect is not followed here, unlike in the download
  // and the probe.
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteMemoryCallback);

  ParserPtr parser(json_parser_new());
  if (!fetch_json(curl.get(), settings.tag_listing, deadline, error_text, parser.get())) return QELVOX_UPDATES_ERROR;
  JsonNode *root = json_parser_get_root(parser.get());
  if (root == nullptr || !JSON_NODE_HOLDS_ARRAY(root)) {
    std::fprintf(stderr, "check_for_updates: rootNode is not an Array\n");
    return QELVOX_UPDATES_ERROR;
  }
  json_loop_data data{qelvox_running_version(), std::nullopt};
  json_array_foreach_element(json_node_get_array(root), check_version_of_tag, &data);

  int result = QELVOX_UPDATES_NONE;
  if (release_is_newer(data.max_version, qelvox_running_version())) {
    // Without the tag object there are no notes, and the digest needed to check the download is
    // read from the notes, so the check fails instead of announcing the version.
    if (!data.url) {
      std::fprintf(stderr, "check_for_updates: the tag of version %s has no object address\n",
                   data.max_version.c_str());
      return QELVOX_UPDATES_ERROR;
    }
    ParserPtr tag_parser(json_parser_new());
    if (!fetch_json(curl.get(), *data.url, deadline, error_text, tag_parser.get())) return QELVOX_UPDATES_ERROR;
    JsonNode *tag_root = json_parser_get_root(tag_parser.get());
    const char *notes = tag_root != nullptr && JSON_NODE_HOLDS_OBJECT(tag_root)
                            ? string_member(json_node_get_object(tag_root), "message")
                            : nullptr;
    if (notes == nullptr) return QELVOX_UPDATES_ERROR;
    *message = g_strdup(notes);
    result = QELVOX_UPDATES_AVAILABLE;
  }
  *max_version_rv = g_strstrip(g_strdup(data.max_version.c_str()));
  std::printf("done checking for updates\n");
  return result;
}

// Asks for the release file of the running version under download_url, which must not be null and
// gets a slash appended. TRUE means the server answered without an error status.
gboolean qelvox_gui_check_download_url(char *download_url) {
  CurlPtr curl = new_transfer();
  if (!curl) return FALSE;
  const UpdateSettings settings = qelvox_gui_get_update_settings();
  const std::string address =
      std::string(download_url) + "/" + release_file_name(settings.release_file, qelvox_running_version());
  char error_text[CURL_ERROR_SIZE] = "";
  secure_settings(curl.get(), settings, error_text);
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  // Requests the headers only, so the release file itself is not transferred.
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, probe_connect_timeout_ms);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(qelvox_update_probe_time_limit_s));
  const CURLcode code = curl_easy_perform(curl.get());
  if (code == CURLE_OK) return TRUE;
  std::printf("%s not ok: %s\n", address.c_str(), error_text_of(code, error_text));
  return FALSE;
}

gboolean download_updates(GtkWidget *window, char *max_version, char *message) {
  // Checked before anything else because the version becomes part of the file name on disk and of
  // the download address.
  if (max_version == nullptr || !is_release_version(max_version)) {
    std::fprintf(stderr, "download_updates: %s is not a release version\n", max_version ? max_version : "(none)");
    return FALSE;
  }
  // The signal handlers receive the address of this local, so it has to stay in place until
  // gtk_dialog_run has returned.
  DownloadVars vars;
  const auto flags = window ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
                            : static_cast<GtkDialogFlags>(0);
  GtkWidget *dialog = gtk_dialog_new_with_buttons("QEL-VOX updater", window ? GTK_WINDOW(window) : nullptr, flags,
                                                  GTK_STOCK_CANCEL, GTK_RESPONSE_REJECT, nullptr);
  vars.update_dialog = dialog;
  GtkWidget *content = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), content, TRUE, TRUE, 0);

  GtkWidget *row = gtk_hbox_new(FALSE, 5);
  gchar *headline =
      g_strdup_printf("A new version of QEL-VOX (%s) is available.\nYou are currently running version %s.", max_version,
                      qelvox_running_version());
  vars.label = gtk_label_new(headline);
  g_free(headline);
  gtk_box_pack_start(GTK_BOX(row), vars.label, TRUE, TRUE, 0);
  vars.button = gtk_button_new_with_label("Download");
  gtk_box_pack_end(GTK_BOX(row), vars.button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(content), gtk_hseparator_new(), FALSE, FALSE, 3);

  GtkWidget *notes_view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(notes_view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(notes_view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(notes_view), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(notes_view), 3);
  GtkWidget *scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_size_request(scrolled, 300, 150);
  gtk_container_add(GTK_CONTAINER(scrolled), notes_view);
  gtk_box_pack_start(GTK_BOX(content), scrolled, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(content), gtk_hseparator_new(), FALSE, FALSE, 3);

  GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes_view));
  GtkTextTag *title_tag = gtk_text_buffer_create_tag(buffer, "title", "font", "20", nullptr);
  GtkTextTag *heading_tag = gtk_text_buffer_create_tag(buffer, "heading", "font", "16", nullptr);
  const std::string notes = message ? message : "";
  const std::vector<std::string> lines = release_note_lines(notes);
  for (std::size_t i = 0; i < lines.size(); i++) {
    // The first line is always the title, even if it would also count as a section heading.
    GtkTextTag *tag = i == 0 ? title_tag : is_section_heading(lines[i]) ? heading_tag : nullptr;
    my_gtk_text_buffer_insert_at_cursor_with_tags_updater(buffer, lines[i].c_str(), -1, tag, nullptr);
  }

  GtkWidget *progress_label = gtk_label_new("Download progress");
  gtk_box_pack_start(GTK_BOX(content), progress_label, FALSE, FALSE, 3);
  vars.progressbar = gtk_progress_bar_new();
  gtk_progress_bar_set_text(GTK_PROGRESS_BAR(vars.progressbar), "Download not started");
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(vars.progressbar), 0);
  gtk_box_pack_start(GTK_BOX(content), vars.progressbar, FALSE, FALSE, 3);
  gtk_box_pack_start(GTK_BOX(content), gtk_hseparator_new(), FALSE, FALSE, 3);

  GtkWidget *check = gtk_check_button_new_with_label("Check for updates on startup?");
  qelvox_prefs_val value;
  if (qelvox_gui_get_prefs(QELVOX_GUI_PREFS_CHECK_FOR_UPDATES, &value) == 0) preferences_error_handler(window);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), value.b);
  // Connected after the box got its stored state, so that setting it does not write the preference
  // back.
  g_signal_connect(check, "toggled", G_CALLBACK(update_check_toggled_cb), window);
  gtk_box_pack_start(GTK_BOX(content), check, FALSE, FALSE, 3);

  // The fields the handler relies on, such as curl and filename, are filled in below. No click can
  // arrive before gtk_dialog_run serves events.
  vars.downloadG = g_signal_connect(vars.button, "clicked", G_CALLBACK(download_button_clicked_cb), &vars);

  // Declared after vars and therefore destroyed before it, so the handle does not outlive the
  // error buffer and callback data it points to.
  CurlPtr curl = new_transfer();
  if (!curl) {
    std::fprintf(stderr, "Could not initialize cURL\n");
    gtk_widget_destroy(dialog);
    return FALSE;
  }
  vars.curl = curl.get();

  const UpdateSettings settings = qelvox_gui_get_update_settings();
  vars.filename = release_file_name(settings.release_file, max_version);
  // The result is null when no download folder is configured; the file then goes to the home
  // folder.
  const char *downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  vars.download_folder = downloads != nullptr ? downloads : g_get_home_dir();
  gchar *location = g_build_filename(vars.download_folder.c_str(), vars.filename.c_str(), nullptr);
  vars.download_location = location;
  g_free(location);
  // The digest comes from the full notes text, looked up under the file name, so message has to be
  // the tag message exactly as check_for_updates returned it.
  vars.md5sum_tag = published_digest(notes, vars.filename);
  vars.md5sum_comp = g_checksum_new(G_CHECKSUM_MD5);

  const std::string agent = user_agent();
  secure_settings(vars.curl, settings, vars.error_text);
  curl_easy_setopt(vars.curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(vars.curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(vars.curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Turns an error status such as 404 into a transfer error, so an error page is not taken for the
  // release file and the next location is tried.
  curl_easy_setopt(vars.curl, CURLOPT_FAILONERROR, 1L);
  // No overall limit, a release file may be large: a transfer that stalls
  // ends by its speed instead.
  curl_easy_setopt(vars.curl, CURLOPT_LOW_SPEED_LIMIT, download_low_speed_bytes_per_s);
  curl_easy_setopt(vars.curl, CURLOPT_LOW_SPEED_TIME, download_low_speed_time_s);
  curl_easy_setopt(vars.curl, CURLOPT_WRITEFUNCTION, WriteData);
  curl_easy_setopt(vars.curl, CURLOPT_WRITEDATA, &vars);
  // curl calls the progress function only when this is switched off, and Stop relies on that
  // function as well as the bar does.
  curl_easy_setopt(vars.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(vars.curl, CURLOPT_XFERINFOFUNCTION, DownloadProgress);
  curl_easy_setopt(vars.curl, CURLOPT_XFERINFODATA, &vars);

  g_signal_connect(dialog, "response", G_CALLBACK(dialog_response_cb), &vars);
  gtk_widget_show_all(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Any download ran inside gtk_dialog_run and has ended by now, so nothing feeds the digest any
  // more.
  g_checksum_free(vars.md5sum_comp);
  // TRUE only after Quit, which the button offers once a verified file is in place; it tells the
  // caller to end the program.
  return response == quit_response;
}
