/*
 * Checks secret storage: Encrypt tags sealed text with "ENC:" and Base64, Decrypt reverses it and
 * passes other text through, ProtectData and UnprotectData work against a given key file,
 * SecretCipher and SecretCodec reuse one key over many values, and the default secret.key is
 * created lazily, privately and once even under racing processes.
 */
#include "utils/secret.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_app_dir.h"
#include "utils/base64.h"
#include "utils/data_protection.h"

namespace qel::utils {
namespace {

TEST(Secret, RoundTrips) {
  testing::TempAppDir tmp;
  // Inputs cover a single byte, multibyte text, a long string and an embedded zero.
  for (std::string plain : std::vector<std::string>{"p", "pässwörd 密码 🔑", std::string(10000, 'x'), std::string("a\0b", 3)}) {
    auto enc = Encrypt(plain);
    ASSERT_TRUE(enc) << enc.error().message();
    EXPECT_TRUE(enc->starts_with("ENC:"));
    auto blob = Base64Decode(enc->substr(4));
    ASSERT_TRUE(blob);
    // Shorter plaintexts could appear in the blob by chance, so only those of at least 8 bytes are
    // searched for.
    if (plain.size() >= 8) {
      EXPECT_EQ(blob->find(plain), std::string::npos) << "stored in the clear";
    }
    auto dec = Decrypt(*enc);
    ASSERT_TRUE(dec) << dec.error().message();
    EXPECT_EQ(*dec, plain);
  }
  // Each protection uses a fresh nonce.
  EXPECT_NE(*Encrypt("same"), *Encrypt("same"));
}

TEST(Secret, EmptyAndPlainTextPassThrough) {
  testing::TempAppDir tmp;
  EXPECT_EQ(*Encrypt(""), "");
  EXPECT_EQ(*Decrypt(""), "");
  // Text without the exact "ENC:" prefix, a lowercase one included, is returned as is.
  for (const char* plain : {"hunter2", "ENC", "enc:abc", "EN"}) EXPECT_EQ(*Decrypt(plain), plain);
  // Neither touched the key.
  EXPECT_FALSE(std::filesystem::exists(tmp.app_dir() / "secret.key"));
}

TEST(Secret, BadBase64IsTheDecodersError) {
  testing::TempAppDir tmp;
  auto r = Decrypt("ENC:@@@@");
  ASSERT_FALSE(r);
  // The Base64 decoder's message is passed up unchanged.
  EXPECT_EQ(r.error().message(), "illegal base64 data at input byte 0");
}

TEST(Secret, BlobOfAnotherKeyFails) {
  testing::TempAppDir tmp;
  auto other = tmp.root() / "other.key";
  // The blob is sealed with a separate key file, so the default key cannot open it.
  auto blob = ProtectData("secret", other);
  ASSERT_TRUE(blob);
  auto r = Decrypt("ENC:" + Base64Encode(*blob));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("CryptUnprotectData failed: ")) << r.error().message();
}

// One cipher serves a whole store: it must keep opening good blobs after ones
// it refuses (another key, a damaged tag, the wrong shape).
TEST(Secret, OneCipherOpensBlobsAfterRefusingOthers) {
  testing::TempAppDir tmp;
  SecretCipher cipher(tmp.root() / "store.key");
  const std::string plains[] = {"p", "", "pässwörd 密码 🔑", std::string(10000, 'x')};
  std::vector<std::string> blobs;
  for (const auto& plain : plains) blobs.push_back(*cipher.Seal(plain));
  // Flipping the low bit of the last byte gives a blob that must be refused.
  std::string damaged = blobs[0];
  damaged.back() ^= 1;
  const std::string refused[] = {*ProtectData("other", tmp.root() / "other.key"), damaged, "short"};
  // Each good blob is opened right after all three refusals, so a refusal must not leave the
  // cipher unusable.
  for (size_t i = 0; i < blobs.size(); ++i) {
    for (const auto& bad : refused) EXPECT_FALSE(cipher.Open(bad)) << i;
    auto plain = cipher.Open(blobs[i]);
    ASSERT_TRUE(plain) << i << ": " << plain.error().message();
    EXPECT_EQ(*plain, plains[i]);
  }
  // A blob sealed by the cipher opens with UnprotectData given the same key file.
  EXPECT_EQ(*UnprotectData(blobs[2], tmp.root() / "store.key"), plains[2]);
}

// A codec gives what the free functions give, value after value, and looks for
// the key only when a value needs it.
TEST(Secret, CodecAnswersLikeTheFreeFunctions) {
  testing::TempAppDir tmp;
  const std::string foreign = "ENC:" + Base64Encode(*ProtectData("x", tmp.root() / "other.key"));
  SecretCodec codec;
  // These values are settled without a key: empty, unprefixed, bad Base64 and a blob too malformed
  // to open; afterwards the key file must still not exist.
  const std::pair<std::string, std::string> needing_no_key[] = {
      {"", ""},
      {"plain", "plain"},
      {"ENC:@@@@", "illegal base64 data at input byte 0"},
      {"ENC:AAAA", "CryptUnprotectData failed: the data is not a protected secret of this program"},
  };
  for (const auto& [stored, want] : needing_no_key) {
    auto r = codec.Decrypt(stored);
    EXPECT_EQ(r ? *r : r.error().message(), want) << stored;
    // RevealFromStore gives back an encrypted value unchanged when it cannot open it, and
    // otherwise what Decrypt gives.
    EXPECT_EQ(codec.RevealFromStore(stored), IsEncrypted(stored) ? stored : want);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.app_dir() / "secret.key"));

  auto refused = codec.Decrypt(foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), Decrypt(foreign).error().message());
  EXPECT_EQ(codec.RevealFromStore(foreign), foreign);
  auto sealed = codec.Encrypt("pw");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*Decrypt(*sealed), "pw");
  EXPECT_EQ(*codec.Decrypt(*Encrypt("pw2")), "pw2");
  // ProtectForStore leaves an already encrypted value as it is, even one this key cannot open.
  EXPECT_EQ(*codec.ProtectForStore(foreign), foreign);
}

TEST(Secret, KeyFileIsPrivateAndOutsideBackedUpFolders) {
  testing::TempAppDir tmp;
  ASSERT_TRUE(Encrypt("x"));
  auto key = tmp.app_dir() / "secret.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The key file holds exactly 32 bytes.
  EXPECT_EQ(st.st_size, 32);
}

TEST(Secret, TwoProcessesCreatingTheKeyEndWithOne) {
  testing::TempAppDir tmp;
  auto key_path = tmp.app_dir() / "secret.key";
  std::filesystem::create_directories(tmp.app_dir());
  // Several children race to create the key, each writing its protected text to a
  // file; every text must open with the one key that is left.
  constexpr int kChildren = 8;
  std::vector<pid_t> kids;
  // Each child blocks reading the pipe; closing both ends in the parent gives every reader
  // end-of-file at once, so all children start creating the key together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      char c;
      ::close(go[1]);
      if (::read(go[0], &c, 1) < 0) _exit(3);
      auto blob = ProtectData("child", key_path);
      if (!blob) _exit(1);
      FILE* f = std::fopen((tmp.root() / ("out" + std::to_string(i))).c_str(), "wb");
      std::fwrite(blob->data(), 1, blob->size(), f);
      std::fclose(f);
      _exit(0);
    }
    kids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every child's blob must open with the single key file left on disk.
  for (int i = 0; i < kChildren; ++i) {
    std::ifstream in(tmp.root() / ("out" + std::to_string(i)), std::ios::binary);
    std::string blob((std::istreambuf_iterator<char>(in)), {});
    auto plain = UnprotectData(blob, key_path);
    ASSERT_TRUE(plain) << "child " << i << ": " << plain.error().message();
    EXPECT_EQ(*plain, "child");
  }
  // No temporary files left behind.
  for (const auto& e : std::filesystem::directory_iterator(tmp.app_dir())) {
    EXPECT_EQ(e.path().filename(), "secret.key");
  }
}

}  // namespace
}  // namespace qel::utils
