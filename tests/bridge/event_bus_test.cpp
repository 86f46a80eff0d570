#include "bridge/event_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::bridge {
namespace {

TEST(EventBus, DeliversToEverySubscriberUntilUnsubscribed) {
  EventBus bus;
  std::vector<std::string> a, b;
  auto id_a = bus.Subscribe([&](const std::string& name, const utils::Json& p) { a.push_back(name + p.dump()); });
  bus.Subscribe([&](const std::string& name, const utils::Json&) { b.push_back(name); });
  bus.Emit("notify:new", utils::Json{{"id", 1}});
  bus.Unsubscribe(id_a);
  bus.Emit("tunnel:status", nullptr);
  EXPECT_EQ(a, (std::vector<std::string>{R"(notify:new{"id":1})"}));
  EXPECT_EQ(b, (std::vector<std::string>{"notify:new", "tunnel:status"}));
}

// A sink that reacts to an event by unsubscribing (a closing page) or emitting
// again must not deadlock on the bus lock.
TEST(EventBus, SinksMayCallBackIntoTheBus) {
  EventBus bus;
  int seen = 0;
  EventBus::SubscriptionId self = 0;
  self = bus.Subscribe([&](const std::string& name, const utils::Json&) {
    ++seen;
    if (name == "first") bus.Emit("second", nullptr);
    if (name == "second") bus.Unsubscribe(self);
  });
  bus.Emit("first", nullptr);
  bus.Emit("third", nullptr);
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace qel::bridge
