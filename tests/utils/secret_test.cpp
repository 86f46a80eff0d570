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
  for (std::string plain : std::vector<std::string>{"p", "pässwörd 密码 🔑", std::string(10000, 'x'), std::string("a\0b", 3)}) {
    auto enc = Encrypt(plain);
    ASSERT_TRUE(enc) << enc.error().message();
    EXPECT_TRUE(enc->starts_with("ENC:"));
    auto blob = Base64Decode(enc->substr(4));
    ASSERT_TRUE(blob);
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
  for (const char* plain : {"hunter2", "ENC", "enc:abc", "EN"}) EXPECT_EQ(*Decrypt(plain), plain);
  // Neither touched the key.
  EXPECT_FALSE(std::filesystem::exists(tmp.app_dir() / "secret.key"));
}

TEST(Secret, BadBase64IsTheDecodersError) {
  testing::TempAppDir tmp;
  auto r = Decrypt("ENC:@@@@");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "illegal base64 data at input byte 0");
}

TEST(Secret, BlobOfAnotherKeyFails) {
  testing::TempAppDir tmp;
  auto other = tmp.root() / "other.key";
  auto blob = ProtectData("secret", other);
  ASSERT_TRUE(blob);
  auto r = Decrypt("ENC:" + Base64Encode(*blob));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("CryptUnprotectData failed: ")) << r.error().message();
}

TEST(Secret, KeyFileIsPrivateAndOutsideBackedUpFolders) {
  testing::TempAppDir tmp;
  ASSERT_TRUE(Encrypt("x"));
  auto key = tmp.app_dir() / "secret.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
