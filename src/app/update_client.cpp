/*
 * Fetches the update manifest and downloads the installer over libcurl. HttpsRequest wraps one
 * easy handle set up for HTTPS-only transfers with certificate and host-name checks, and OnBody
 * routes the body to a sink. ManifestSink caps the manifest in memory, while DownloadSink streams
 * the installer into a file and a SHA-256 digest together. PrepareUpdateInstall chains Check, the
 * address and digest checks, EnsurePrivateDir and DownloadFile, in that order.
 */
#include "app/update_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/connection_import.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace qel::app {
namespace fs = std::filesystem;
namespace {

constexpr long kMaxRedirects = 5;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// curl_global_init must run once before handles are made; call_once keeps concurrent first
// requests from racing it.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request locked to HTTPS with verified certificates.
class HttpsRequest {
 public:
  HttpsRequest(std::string_view url, const UpdateClientOptions& options, std::chrono::milliseconds timeout) {
    InitCurlOnce();
    handle_.reset(curl_easy_init());
    error_[0] = '\0';
    CURL* h = handle_.get();
    curl_easy_setopt(h, CURLOPT_URL, std::string(url).c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // NOSIGNAL stops libcurl from using signals for timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The buffer is cleared beforehand so ErrorText can tell whether curl wrote a message into it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(h, CURLOPT_USERAGENT, ("qel-updater/" + options.current_version).c_str());
  }

  void AddHeader(const char* header) {
    // The list is released first because curl_slist_append takes the old list and returns its
    // head, which is owned again. The header option is set anew so curl sees the current head.
    headers_.reset(curl_slist_append(headers_.release(), header));
    curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, headers_.get());
  }

  template <typename Sink>
  void OnBody(Sink* sink) {
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEDATA, sink);
    // The unary + turns the captureless lambda into the plain function pointer the C interface
    // needs. The size argument is ignored because curl always passes 1, and returning less than n
    // aborts the transfer with CURLE_WRITE_ERROR.
    curl_easy_setopt(handle_.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
      return static_cast<Sink*>(user)->Write(std::string_view(data, n));
    });
  }

  CURLcode Perform() { return handle_ ? curl_easy_perform(handle_.get()) : CURLE_FAILED_INIT; }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  std::string ErrorText(CURLcode code) const {
    return error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(code));
  }

 private:
  std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  char error_[CURL_ERROR_SIZE];
};

// Keeps the first kMaxManifestBytes of the body and then stops the transfer.
struct ManifestSink {
  std::string body;
  bool cut = false;
  size_t Write(std::string_view data) {
    // Example: with 100 bytes of room left and a 300-byte chunk, 100 bytes are kept and `cut` is
    // set, so FetchManifest accepts the resulting CURLE_WRITE_ERROR.
    const size_t room = kMaxManifestBytes - body.size();
    if (data.size() > room) {
      body.append(data.substr(0, room));
      cut = true;
      return 0;  // ends the transfer; the first 1 MiB is all we read
    }
    body.append(data);
    return data.size();
  }
};

// Streams the body into the file and the digest at once.
struct DownloadSink {
  int fd;
  EVP_MD_CTX* digest;
  uint64_t limit;
  uint64_t written = 0;
  std::string failure{};  // why writing stopped the transfer
  size_t Write(std::string_view data) {
    // The chunk is counted before writing, so a chunk that would cross `limit` is refused whole
    // and none of it reaches the file.
    written += data.size();
    if (written > limit) {
      failure = fmt::format("安装包超过 {} 字节", limit);
      return 0;
    }
    for (size_t off = 0; off < data.size();) {
      const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = Error::FromErrno("write", errno).message();
        return 0;
      }
      off += static_cast<size_t>(n);
    }
    // The digest sees exactly the bytes already written, so it matches the file's contents.
    EVP_DigestUpdate(digest, data.data(), data.size());
    return data.size();
  }
};

std::string Hex(const unsigned char* bytes, unsigned len) {
  std::string out;
  // Two lowercase digits per byte: a 32-byte SHA-256 becomes 64 characters, compared with the
  // lowered manifest value.
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

UpdateClient::UpdateClient(UpdateClientOptions options) : options_(std::move(options)) {}

Result<UpdateManifest> UpdateClient::FetchManifest(std::string_view url) const {
  // A blank `url` selects the configured address; a non-blank one is used as given, untrimmed.
  const std::string address(utils::TrimSpace(url).empty() ? std::string_view(options_.manifest_url) : url);
  if (address.empty()) return Fail("无法连接更新服务器: 未配置更新服务器");
  if (!address.starts_with("https://")) return Fail("无法连接更新服务器: 更新服务器地址必须以 https:// 开头");
  HttpsRequest request(address, options_, options_.manifest_timeout);
  request.AddHeader("Accept: application/json");
  request.AddHeader("Cache-Control: no-cache");
  ManifestSink sink;
  request.OnBody(&sink);
  const CURLcode code = request.Perform();
  // A write error is acceptable only when ManifestSink stopped the transfer itself after filling
  // its cap.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.cut)) {
    return Fail("无法连接更新服务器: " + request.ErrorText(code));
  }
  if (const long status = request.Status(); status != 200) return Fail(fmt::format("更新服务器返回 HTTP {}", status));
  return ParseUpdateManifest(sink.body);
}

UpdateInfo UpdateClient::Check(std::string_view skipped_version) const {
  auto manifest = FetchManifest();
  if (!manifest) {
    UpdateInfo info;
    info.current = options_.current_version;
    info.error = manifest.error().message();
    return info;
  }
  return BuildUpdateInfo(*manifest, options_.current_version, skipped_version);
}

Result<void> UpdateClient::DownloadFile(std::string_view url, const fs::path& path, std::string_view sha256) const {
  // The folder is private, so removing and exclusively creating the file means
  // nobody else's file or link is ever written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(Error::FromErrno("remove " + path.string(), errno));
  utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Fail(Error::FromErrno("create " + path.string(), errno));
  // Closes the descriptor before unlinking, so every failure path after creation leaves no partial
  // file.
  auto discard = [&](std::string message) {
    fd.Reset();
    ::unlink(path.c_str());
    return Fail(std::move(message));
  };

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return discard("下载中断: sha256 unavailable");
  HttpsRequest request(url, options_, options_.download_timeout);
  DownloadSink sink{fd.get(), digest.get(), options_.max_download_bytes};
  request.OnBody(&sink);
  const CURLcode code = request.Perform();
  // A write error with a sink message is the sink's own abort (size limit or write failure); other
  // codes get curl's text.
  if (code == CURLE_WRITE_ERROR && !sink.failure.empty()) return discard("下载中断: " + sink.failure);
  if (code != CURLE_OK) return discard("下载失败: " + request.ErrorText(code));
  if (const long status = request.Status(); status != 200) return discard(fmt::format("下载失败: HTTP {}", status));
  // fsync and close both run before the digest is compared. Release hands the descriptor to close
  // so its result is checked and UniqueFd does not close it again.
  if (::fsync(fd.get()) != 0) return discard(Error::FromErrno("fsync " + path.string(), errno).message());
  if (::close(fd.Release()) != 0) return discard(Error::FromErrno("close " + path.string(), errno).message());
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned hash_len = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &hash_len);
  if (Hex(hash, hash_len) != Lower(utils::TrimSpace(sha256))) return discard("安装包校验失败（sha256 不匹配），已删除");
  return {};
}

fs::path DefaultUpdateDir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // If no temporary folder is found, /tmp is used; with uid 1000 the result is
  // /tmp/qel-update-1000.
  if (ec) tmp = "/tmp";
  return tmp / fmt::format("qel-update-{}", ::getuid());
}

Result<void> EnsurePrivateDir(const fs::path& dir) {
  // EEXIST is accepted, and the checks below decide whether the existing entry is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(Error::FromErrno("mkdir " + dir.string(), errno));
  struct stat st{};
  // lstat does not follow links, so a symbolic link in place of the folder fails the directory
  // test.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(Error::FromErrno("stat " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return Fail(dir.string() + " is not a directory");
  if (st.st_uid != ::getuid()) return Fail(dir.string() + " belongs to another user");
  // Example: mode 0755 gives 0755 & 077 = 055, so the folder is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Fail(Error::FromErrno("chmod " + dir.string(), errno));
  }
  return {};
}

Result<PreparedUpdate> PrepareUpdateInstall(const UpdateClient& client, std::string_view skipped_version,
                                            const fs::path& download_dir, std::string_view file_name) {
  const UpdateInfo info = client.Check(skipped_version);
  if (!info.error.empty()) return Fail(info.error);
  if (!info.available) return PreparedUpdate{.up_to_date = true};
  if (info.download_url.empty()) return Fail("更新清单里没有可用的安装包");
  if (!info.download_url.starts_with("https://")) return Fail("安装包地址必须以 https:// 开头");
  if (utils::TrimSpace(info.sha256).empty()) return Fail("更新清单缺少安装包的 sha256 校验值，已拒绝安装");
  QEL_TRY(EnsurePrivateDir(download_dir));
  const fs::path installer = download_dir / file_name;
  QEL_TRY(client.DownloadFile(info.download_url, installer, info.sha256));
  return PreparedUpdate{.installer = installer};
}

}  // namespace qel::app
