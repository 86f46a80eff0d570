// A real HTTPS server on 127.0.0.1 (port chosen by the kernel) whose certificate
// is signed by a CA made for the test, so clients are tested with full
// certificate and host name verification against it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// CPPHTTPLIB_OPENSSL_SUPPORT comes from the cpp-httplib pkg-config module, so
// the header matches the shared library it was built as.
#include <httplib.h>

namespace qel::testing {

class TestHttpsServer {
 public:
  // Generates the CA and server certificate into `dir` and starts serving.
  explicit TestHttpsServer(const std::filesystem::path& dir);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // Register routes before the first request.
  httplib::Server& server() { return *server_; }
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }
  // PEM file of the CA that signed the server certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qel::testing
