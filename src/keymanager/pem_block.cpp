/*
 * Handles PEM blocks for the key store. FirstPemBlock reads the first block, PemHeader picks a
 * header line from it, and DecryptLegacyPemBlock undoes the "DEK-Info" encryption. On the write
 * side, EncodeEncryptedPemBlock seals DER with AES-256-CBC and EncodePemBlock formats the result.
 * Both directions derive the cipher key from the passphrase and the IV's first 8 bytes through
 * DeriveKey, and run the cipher through RunCipher, wiping key bytes after use.
 */
#include "keymanager/pem_block.h"

#include <array>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "keymanager/openssl_util.h"
#include "utils/base64.h"
#include "utils/random.h"

namespace qel::keymanager {
namespace {

// The ciphers legacy PEM blocks are found with; anything else is refused.
constexpr std::array<std::string_view, 5> kLegacyCiphers{"DES-CBC", "DES-EDE3-CBC", "AES-128-CBC",
                                                          "AES-192-CBC", "AES-256-CBC"};
constexpr size_t kSaltBytes = 8;  // the MD5 derivation uses the IV's first 8 bytes as salt

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;

// A string of only spaces, tabs and line breaks gives an empty view.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// An odd length or any non-hex digit rejects the whole input; both letter cases are accepted. For
// example, "0aFf" gives the bytes 0x0A 0xFF.
std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Writes uppercase digits, so byte 0x3C becomes "3C", which is the form written into DEK-Info.
std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// EVP_BytesToKey with MD5 and one round: OpenSSL's historical passphrase-to-key step.
Result<std::vector<unsigned char>> DeriveKey(const EVP_CIPHER* cipher, std::string_view iv,
                                             std::string_view passphrase) {
  // The key length is the cipher's own: 32 bytes for AES-256-CBC, 16 for AES-128-CBC. Only the key
  // is derived; the IV comes from the header or from random bytes.
  std::vector<unsigned char> key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)));
  if (EVP_BytesToKey(cipher, EVP_md5(), reinterpret_cast<const unsigned char*>(iv.data()),
                     reinterpret_cast<const unsigned char*>(passphrase.data()), static_cast<int>(passphrase.size()),
                     1, key.data(), nullptr) <= 0) {
    return Fail(OpenSSLFailure("cannot derive the key"));
  }
  return key;
}

enum class Direction { kDecrypt = 0, kEncrypt = 1 };

Result<std::string> RunCipher(const EVP_CIPHER* cipher, const std::vector<unsigned char>& key,
                              std::string_view iv, std::string_view input, Direction direction) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // The buffer leaves room for one extra block, because encryption padding can add up to a full
  // block. For example, 32 input bytes with AES give 48 output bytes. After decryption the padding
  // is stripped, and the final resize keeps only n1 + n2 bytes.
  std::string out(input.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)), '\0');
  int n1 = 0, n2 = 0;
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  bool ok = ctx &&
            EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), reinterpret_cast<const unsigned char*>(iv.data()),
                               static_cast<int>(direction), nullptr) == 1 &&
            EVP_CipherUpdate(ctx.get(), out_bytes, &n1, reinterpret_cast<const unsigned char*>(input.data()),
                             static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), out_bytes + n1, &n2) == 1;
  // The same message is returned for any failing step. A wrong passphrase usually shows up as bad
  // padding in EVP_CipherFinal_ex. The partial output is wiped and the error queue emptied first.
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    TakeOpenSSLError("");
    return Fail("x509: decryption password incorrect");
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace

std::optional<PemBlock> FirstPemBlock(std::string_view text) {
  auto bio = MemoryReader(text);
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* headers = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  // PEM_read_bio skips any text before the first BEGIN line. Failure drains the error queue and
  // gives nullopt, not an error.
  if (PEM_read_bio(bio.get(), &name, &headers, &data, &len) != 1) {
    TakeOpenSSLError("");
    return std::nullopt;
  }
  PemBlock block{name, headers, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))};
  OPENSSL_free(name);
  OPENSSL_free(headers);
  // The decoded bytes may be key material, so they are wiped before being freed.
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return block;
}

// The headers are scanned line by line, and the first line whose trimmed name matches wins.
// "DEK-Info: AES-128-CBC,00FF" gives "AES-128-CBC,00FF".
std::optional<std::string> PemHeader(const PemBlock& block, std::string_view name) {
  std::string_view rest = block.headers;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    auto colon = line.find(':');
    if (colon != std::string_view::npos && Trim(line.substr(0, colon)) == name) {
      return std::string(Trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

Result<std::string> DecryptLegacyPemBlock(const PemBlock& block, std::string_view passphrase) {
  // Providers must be loaded before EVP_CIPHER_fetch; without the legacy one, DES ciphers cannot
  // be fetched.
  EnsureProviders();
  auto dek = PemHeader(block, "DEK-Info");
  if (!dek) return Fail("x509: no DEK-Info header in block");
  auto comma = dek->find(',');
  // The header must be "<cipher>,<hex IV>"; the cipher name is compared exactly, without trimming.
  if (comma == std::string::npos) return Fail("x509: malformed DEK-Info header");
  std::string cipher_name = dek->substr(0, comma);
  bool known = false;
  for (auto c : kLegacyCiphers) known = known || c == cipher_name;
  if (!known) return Fail("x509: unknown encryption mode");
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, cipher_name.c_str(), nullptr));
  if (!cipher) return Fail(OpenSSLFailure("cipher " + cipher_name + " is not available"));
  auto iv = HexDecode(Trim(std::string_view(*dek).substr(comma + 1)));
  if (!iv) return Fail("x509: malformed DEK-Info header");
  // The IV must match the cipher: 16 bytes (32 hex digits) for AES, 8 for DES.
  if (iv->size() != static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher.get()))) {
    return Fail("x509: incorrect IV size");
  }
  size_t block_size = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher.get()));
  // CBC ciphertext is a whole number of blocks. With AES's 16-byte blocks, 1200 bytes pass as 75
  // blocks but 1201 fail, as does empty data.
  if (block.bytes.empty() || block.bytes.size() % block_size != 0) {
    return Fail("x509: encrypted PEM data is not a multiple of the block size");
  }
  auto key = QEL_TRY(DeriveKey(cipher.get(), std::string_view(*iv).substr(0, kSaltBytes), passphrase));
  auto plain = RunCipher(cipher.get(), key, *iv, block.bytes, Direction::kDecrypt);
  // The derived key is wiped whether or not decryption succeeded.
  OPENSSL_cleanse(key.data(), key.size());
  return plain;
}

Result<std::string> EncodeEncryptedPemBlock(std::string_view type, std::string_view der,
                                            std::string_view passphrase) {
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  if (!cipher) return Fail(OpenSSLFailure("cipher AES-256-CBC is not available"));
  // A fresh random 16-byte IV serves as both the cipher IV and, through its first 8 bytes, the
  // salt, so the same passphrase gives a different key each time.
  std::string iv = utils::RandomBytes(static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher.get())));
  auto key = QEL_TRY(DeriveKey(cipher.get(), std::string_view(iv).substr(0, kSaltBytes), passphrase));
  auto sealed = RunCipher(cipher.get(), key, iv, der, Direction::kEncrypt);
  OPENSSL_cleanse(key.data(), key.size());
  if (!sealed) return Fail(OpenSSLFailure("cannot encrypt the key"));
  // The headers carry the same IV in hex, which DecryptLegacyPemBlock needs to derive the key
  // again.
  return EncodePemBlock(type, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC," + HexEncode(iv) + "\n", *sealed);
}

std::string EncodePemBlock(std::string_view type, std::string_view headers, std::string_view der) {
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  // A blank line after the headers separates them from the base64 body, as PEM readers require.
  if (!headers.empty()) {
    out += headers;
    out += '\n';
  }
  std::string b64 = utils::Base64Encode(der);
  // Lines hold 64 characters. A 1190-byte DER gives 1588 base64 characters: 24 full lines and a
  // last line of 52.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

}  // namespace qel::keymanager
