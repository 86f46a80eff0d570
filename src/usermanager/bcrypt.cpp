#include "usermanager/bcrypt.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>

namespace qel::usermanager {
namespace {

constexpr std::string_view kPrefix2a = "$2a$";

Result<void> CheckPassword(std::string_view password) {
  if (password.size() > kBcryptMaxPasswordBytes) return Fail("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos) return Fail("bcrypt: password contains a NUL byte");
  return {};
}

// crypt_rn with its scratch area on the heap (it is about 32 KiB).
Result<std::string> Crypt(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  // libxcrypt marks failures with a hash starting with '*'.
  if (out == nullptr || out[0] == '*') return Fail(Error::FromErrno("bcrypt: crypt failed", errno));
  std::string hash(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hash;
}

}  // namespace

Result<std::string> BcryptHash(std::string_view password, int cost) {
  QEL_TRY(CheckPassword(password));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source lets libxcrypt draw the salt from the kernel.
  if (crypt_gensalt_rn(kPrefix2a.data(), static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    return Fail(Error::FromErrno("bcrypt: cannot make salt", errno));
  }
  return Crypt(std::string(password), setting);
}

bool BcryptMatches(std::string_view hash, std::string_view password) {
  if (!CheckPassword(password)) return false;
  auto computed = Crypt(std::string(password), std::string(hash).c_str());
  return computed && computed->size() == hash.size() &&
         CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) == 0;
}

}  // namespace qel::usermanager
