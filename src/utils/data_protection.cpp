/*
 * Protects secrets with AES-256-GCM under a 32-byte key stored in a file; the key is created on
 * first use and cached per path for the rest of the process. SecretCipher keys one OpenSSL context
 * per direction on first use and reuses it, changing only the nonce per call. A sealed blob is a
 * version byte, a random 12-byte nonce, the ciphertext and a 16-byte tag.
 */
#include "utils/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/evp.h>

#include "utils/files.h"
#include "utils/paths.h"
#include "utils/random.h"

namespace qel::utils {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr char kBlobVersion = 1;

constexpr std::string_view kSealFailed = "encryption failed";
constexpr std::string_view kOpenFailed = "the data was protected by another user's key or is damaged";

// Fetched once: an implicit fetch on every call costs more than sealing a short
// secret, and a store seals or opens thousands of them when it loads or saves.
const EVP_CIPHER* Aes256Gcm() {
  // A function-local static, so the fetch runs once even with several threads; if the fetch
  // returns null, the built-in EVP_aes_256_gcm is used instead.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher != nullptr ? cipher : EVP_aes_256_gcm();
}

// Keys already read, by file: the key never changes once made.
std::mutex g_key_mu;
std::map<std::string, std::string>& KeyCache() {
  // Allocated once and never destroyed; entries are added under g_key_mu and never removed.
  static auto* cache = new std::map<std::string, std::string>();
  return *cache;
}

Result<std::string> ReadKey(const std::filesystem::path& key_path) {
  auto key = QEL_TRY(ReadFile(key_path));
  // Any size other than exactly 32 bytes, an empty file included, counts as damaged.
  if (key.size() != kKeyBytes) {
    return Fail(Error::Msg("secret key file " + key_path.string() + " is damaged"));
  }
  return key;
}

// Writes a fresh key to a private temporary file and links it into place; link()
// fails with EEXIST when another process got there first, and then its key wins.
Result<void> CreateKey(const std::filesystem::path& key_path) {
  auto tmp = key_path;
  // The process id and a random number keep concurrent creators from sharing a temporary name, and
  // O_EXCL fails rather than reuse one.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(RandomBelow(1u << 30));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Error::FromErrno("create " + tmp.string(), errno));
  std::string key = RandomBytes(kKeyBytes);
  ssize_t n = ::write(fd, key.data(), key.size());
  int err = errno;
  // fsync runs before the link, so the key is on disk by the time it appears under its real name.
  bool ok = n == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  if (!ok && n >= 0) err = errno ? errno : EIO;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return Fail(Error::FromErrno("write " + tmp.string(), err));
  }
  int rc = ::link(tmp.c_str(), key_path.c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return Fail(Error::FromErrno("create " + key_path.string(), err));
  return {};
}

}  // namespace

// Only computes the path: Encrypt and Decrypt call this for every secret, and the
// application directory is created when the key itself is made.
Result<std::filesystem::path> UserSecretKeyPath() { return QEL_TRY(ConfigDirPath()) / "secret.key"; }

Result<std::string> LoadOrCreateSecretKey(const std::filesystem::path& key_path) {
  std::lock_guard lock(g_key_mu);
  if (auto it = KeyCache().find(key_path.string()); it != KeyCache().end()) return it->second;
  if (::access(key_path.c_str(), F_OK) != 0) {
    // The config directory is created only for a key that sits directly in it; any other location
    // must already exist.
    if (auto app_dir = ConfigDirPath(); app_dir && key_path.parent_path() == *app_dir) QEL_TRY(GetConfigDir());
    QEL_TRY(CreateKey(key_path));
  }
  // The key is read back even right after creating it, so when another process won the link race,
  // that process's key is the one cached.
  auto key = QEL_TRY(ReadKey(key_path));
  KeyCache()[key_path.string()] = key;
  return key;
}

void SecretCipher::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

SecretCipher::SecretCipher(std::filesystem::path key_path) : key_path_(std::move(key_path)) {}

Result<EVP_CIPHER_CTX*> SecretCipher::Keyed(Context& ctx, bool seal) {
  // Each context is keyed once and reused; the IV stays unset here because every Seal or Open call
  // supplies its own nonce.
  if (ctx) return ctx.get();
  auto key = QEL_TRY(LoadOrCreateSecretKey(key_path_));
  Context made(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  if (!made || EVP_CipherInit_ex(made.get(), Aes256Gcm(), nullptr, key_bytes, nullptr, seal ? 1 : 0) != 1) {
    return Fail(std::string(seal ? kSealFailed : kOpenFailed));
  }
  ctx = std::move(made);
  return ctx.get();
}

Result<std::string> SecretCipher::Seal(std::string_view plain) {
  auto* ctx = QEL_TRY(Keyed(seal_, true));
  std::string nonce = RandomBytes(kNonceBytes);
  std::string blob;
  // GCM adds no padding, so a 5-byte secret gives a 1 + 12 + 5 + 16 = 34-byte blob.
  blob.resize(1 + kNonceBytes + plain.size() + kTagBytes);
  blob[0] = kBlobVersion;
  std::copy(nonce.begin(), nonce.end(), blob.begin() + 1);
  auto* out = reinterpret_cast<unsigned char*>(blob.data()) + 1 + kNonceBytes;

  int len = 0;
  // Every call sets a fresh random nonce on the reused context. The ciphertext goes straight into
  // the blob and the tag right after it.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx, out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plain.size()) != 1) {
    return Fail(std::string(kSealFailed));
  }
  return blob;
}

Result<std::string> SecretCipher::Open(std::string_view blob) {
  // 29 bytes is the shortest valid blob, holding an empty secret.
  if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kBlobVersion) {
    return Fail("the data is not a protected secret of this program");
  }
  auto* ctx = QEL_TRY(Keyed(open_, false));
  auto nonce = blob.substr(1, kNonceBytes);
  auto cipher = blob.substr(1 + kNonceBytes, blob.size() - 1 - kNonceBytes - kTagBytes);
  std::string tag(blob.substr(blob.size() - kTagBytes));
  std::string plain(cipher.size(), '\0');

  int len = 0;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
    return Fail(std::string(kOpenFailed));
  }
  return plain;
}

Result<std::string> ProtectData(std::string_view plain, const std::filesystem::path& key_path) {
  // A new cipher is made per call, so a context is built every time, while the key comes from the
  // cache after its first load.
  return SecretCipher(key_path).Seal(plain);
}

Result<std::string> UnprotectData(std::string_view blob, const std::filesystem::path& key_path) {
  return SecretCipher(key_path).Open(blob);
}

}  // namespace qel::utils
