// The release host of the update checker's tests: release_server.py on
// loopback, with a self-signed certificate made for it at start.
#ifndef QELVOX_TESTS_GUI_RELEASE_SERVER_H
#define QELVOX_TESTS_GUI_RELEASE_SERVER_H

#include <glib.h>

#include <string>
#include <vector>

class ReleaseServer {
 public:
  // alt_name: the name its certificate is made out to (openssl's
  // subjectAltName form); the addresses use 127.0.0.1.
  explicit ReleaseServer(const std::string &alt_name = "IP:127.0.0.1");
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer &) = delete;
  ReleaseServer &operator=(const ReleaseServer &) = delete;

  std::string https(const std::string &path) const;
  std::string http(const std::string &path) const;
  // A file served at path.
  void put(const std::string &path, const std::string &bytes) const;
  void clear() const;
  // "SCHEME METHOD PATH" of every request so far.
  std::vector<std::string> requests() const;
  void forget_requests() const;
  // The certificate the server shows, and one it does not.
  const std::string &certificate() const { return certificate_; }
  const std::string &other_certificate() const { return other_certificate_; }

 private:
  void warm_up() const;
  std::string dir_, docroot_, certificate_, other_certificate_;
  int https_port_ = 0, http_port_ = 0;
  GPid pid_ = 0;
};

#endif
