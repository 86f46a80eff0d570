#include "app/test_https_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace qel::testing {
namespace {

// The caller owns the returned key and must release it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Setting both issuer and subject lets extensions that refer to either certificate be resolved.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad extension");
  // X509_add_ext stores its own copy, so the local extension is freed right after.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Back-dating by one hour keeps the certificate valid for a client clock slightly behind; it
  // expires 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // base_url uses the IP, so host name verification checks this IP SAN rather than the CN.
    AddExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because any later change to fields or extensions would invalidate the
  // signature.
  X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  if (cert != nullptr) PEM_write_X509(f, cert);
  // The private key is written unencrypted so the server can load it without a passphrase.
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestHttpsServer::TestHttpsServer(const std::filesystem::path& dir) {
  EVP_PKEY* ca_key = NewKey();
  X509* ca = NewCert(ca_key, "qel test CA", nullptr, nullptr, 1);
  EVP_PKEY* server_key = NewKey();
  X509* server_cert = NewCert(server_key, "127.0.0.1", ca, ca_key, 2);
  ca_file_ = dir / "ca.pem";
  WritePem(ca_file_, ca, nullptr);
  WritePem(dir / "server.pem", server_cert, nullptr);
  WritePem(dir / "server.key", nullptr, server_key);
  X509_free(ca);
  X509_free(server_cert);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(server_key);

  server_ = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("SSL server setup failed");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind failed");
  // The constructor spins until is_running, so it only returns once the server accepts
  // connections.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

TestHttpsServer::~TestHttpsServer() {
  // stop unblocks listen_after_bind, so the join below can finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpsServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace qel::testing
