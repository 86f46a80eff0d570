#include "usermanager/bcrypt.h"

#include <gtest/gtest.h>

namespace qel::usermanager {
namespace {

TEST(Bcrypt, HashIsVersion2aCost10AndVerifies) {
  auto hash = BcryptHash("s3cret pass");
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2a$10$")) << *hash;
  EXPECT_TRUE(BcryptMatches(*hash, "s3cret pass"));
  EXPECT_FALSE(BcryptMatches(*hash, "s3cret pas"));
  // Fresh salt every time.
  EXPECT_NE(*hash, *BcryptHash("s3cret pass"));
}

TEST(Bcrypt, ReadsHashesOfOtherImplementations) {
  // The classic "U*U" vector published with OpenBSD's and John the Ripper's bcrypt.
  EXPECT_TRUE(BcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
  EXPECT_FALSE(BcryptMatches("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*V"));
}

// libxcrypt cuts passwords at 72 bytes without a word; longer ones must be refused
// or two passwords sharing 72 bytes would match each other.
TEST(Bcrypt, LengthLimitIsChecked) {
  EXPECT_TRUE(BcryptHash(std::string(72, 'a')));
  auto too_long = BcryptHash(std::string(73, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "bcrypt: password length exceeds 72 bytes");
  auto hash72 = BcryptHash(std::string(72, 'a'));
  EXPECT_FALSE(BcryptMatches(*hash72, std::string(73, 'a')));
}

TEST(Bcrypt, NulByteIsRefusedNotTruncated) {
  EXPECT_FALSE(BcryptHash(std::string("ab\0cd", 5)));
}

}  // namespace
}  // namespace qel::usermanager
