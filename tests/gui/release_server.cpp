/*
 * Runs an HTTP and HTTPS server as a child process for as long as a ReleaseServer lives. Both
 * sides meet in one temporary directory: the object puts certificates there and files under
 * docroot, and the child leaves its port numbers in ports and its log in requests. The constructor
 * therefore prepares the directory, starts the child, waits for the ports and makes one request
 * before a test can ask for an address; the destructor stops the child and removes the directory.
 */
#include "release_server.h"

#include <curl/curl.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Leaves the certificate in name.pem and its key, unencrypted because of -nodes, in name-key.pem.
void make_certificate(const std::string &dir, const std::string &name, const std::string &alt_name) {
  const std::string cert = dir + "/" + name + ".pem", key = dir + "/" + name + "-key.pem";
  const std::string extension = "subjectAltName=" + alt_name;
  const char *argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        "-days",
                        "2",
                        "-subj",
                        "/CN=qelvox-test",
                        "-addext",
                        extension.c_str(),
                        nullptr};
  gint status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync(
          nullptr, const_cast<gchar **>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, nullptr, &status, &error) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    // error is set only if openssl could not be started; after a failing exit status it is still
    // null.
    if (error) g_error_free(error);
    throw std::runtime_error("openssl could not make a certificate");
  }
}

// A file that does not exist reads as empty text, which requests() relies on after
// forget_requests().
std::string text_of(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ReleaseServer::ReleaseServer(const std::string &alt_name) {
  gchar *made = g_dir_make_tmp("qelvox-release-server-XXXXXX", nullptr);
  dir_ = made;
  g_free(made);
  docroot_ = dir_ + "/docroot";
  g_mkdir_with_parents(docroot_.c_str(), 0755);
  make_certificate(dir_, "server", alt_name);
  make_certificate(dir_, "other", alt_name);
  certificate_ = dir_ + "/server.pem";
  other_certificate_ = dir_ + "/other.pem";
  const std::string key = dir_ + "/server-key.pem";
  const char *argv[] = {"/usr/bin/python3",
                        QEL_RELEASE_SERVER,
                        certificate_.c_str(),
                        key.c_str(),
                        docroot_.c_str(),
                        dir_.c_str(),
                        nullptr};
  GError *error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the destructor's waitpid.
  if (!g_spawn_async(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                     &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("the release server did not start: " + message);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Only the file's existence is awaited and it is read once, so both numbers, HTTPS first, must
  // be in it when it appears.
  while (!g_file_test((dir_ + "/ports").c_str(), G_FILE_TEST_EXISTS)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the release server did not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream(text_of(dir_ + "/ports")) >> https_port_ >> http_port_;
  warm_up();
}

// One request before the tests' own: the server's first handshake can be
// slow on a busy machine, and a probe allows a second for it.
void ReleaseServer::warm_up() const {
  CURL *curl = curl_easy_init();
  if (curl == nullptr) return;
  const std::string address = https("/warm-up");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
  // Whatever name the certificate is made out to.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Takes the warm-up out of the log, so that a test's requests() starts empty.
  forget_requests();
}

ReleaseServer::~ReleaseServer() {
  // A pid of 0 would make kill signal the test's own process group.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // The child has ended before its directory is removed below.
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ReleaseServer::https(const std::string &path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string ReleaseServer::http(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

void ReleaseServer::put(const std::string &path, const std::string &bytes) const {
  // path is appended as it stands and so needs its leading slash: "/a/b" becomes docroot/a/b.
  const std::filesystem::path file = docroot_ + path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void ReleaseServer::clear() const {
  std::filesystem::remove_all(docroot_);
  // The child was started with this very path, so the directory is made again at once.
  std::filesystem::create_directories(docroot_);
}

std::vector<std::string> ReleaseServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream text(text_of(dir_ + "/requests"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

void ReleaseServer::forget_requests() const { g_unlink((dir_ + "/requests").c_str()); }
