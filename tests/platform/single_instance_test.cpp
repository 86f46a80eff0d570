/*
 * Tests SingleInstance: the first Acquire on a folder becomes primary, a later one becomes
 * secondary and asks the primary to activate, and once the primary is gone the next Acquire is
 * primary again. SendInstanceMessage shows the primary answers ok only to the exact word activate,
 * and RuntimeDir checks that its folder is private.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "testsupport/temp_app_dir.h"

namespace qel::platform {
namespace {

TEST(SingleInstance, SecondInstanceActivatesTheFirst) {
  testing::TempAppDir dir;
  std::atomic<int> activations{0};
  auto first = SingleInstance::Acquire(dir.root(), [&] { ++activations; });
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::kPrimary);

  auto second = SingleInstance::Acquire(dir.root(), [] { FAIL() << "a secondary never listens"; });
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->role(), SingleInstance::Role::kSecondary);
  // The secondary's Acquire has returned with activation done, so the primary's callback has
  // already run once.
  EXPECT_TRUE((*second)->activated());
  EXPECT_EQ(activations.load(), 1);

  // Once the first ends, the next start becomes the primary.
  first->reset();
  auto third = SingleInstance::Acquire(dir.root(), [] {});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->role(), SingleInstance::Role::kPrimary);
}

TEST(SingleInstance, OnlyTheWordActivateIsAccepted) {
  testing::TempAppDir dir;
  std::atomic<int> activations{0};
  auto first = SingleInstance::Acquire(dir.root(), [&] { ++activations; });
  ASSERT_TRUE(first);
  // Near misses, extra words, other letter case and an empty message are all refused and never
  // call the callback.
  for (const std::string message : {"activat", "activate now", "ACTIVATE", "", "quit"}) {
    SCOPED_TRACE(message);
    auto reply = SendInstanceMessage(dir.root(), message);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply, "refused\n");
  }
  EXPECT_EQ(activations.load(), 0);
  EXPECT_EQ(*SendInstanceMessage(dir.root(), "activate"), "ok\n");
  EXPECT_EQ(activations.load(), 1);
}

TEST(SingleInstance, RuntimeDirIsPrivate) {
  testing::TempAppDir dir;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", dir.root().c_str(), 1);
  auto runtime = SingleInstance::RuntimeDir();
  ASSERT_TRUE(runtime) << runtime.error().message();
  EXPECT_EQ(*runtime, dir.root() / "qel");
  // Replacing the mode with owner-all plus group-read makes the folder readable by its group,
  // which RuntimeDir then refuses.
  std::filesystem::permissions(*runtime, std::filesystem::perms::group_read | std::filesystem::perms::owner_all);
  auto refused = SingleInstance::RuntimeDir();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("not a private folder"), std::string::npos);
  // Restoring XDG_RUNTIME_DIR keeps later tests in the process from seeing this test's folder.
  if (saved) setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qel::platform
