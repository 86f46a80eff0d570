/*
 * Keeps the subscribed sinks keyed by increasing id. Emit calls a snapshot of them taken under the
 * lock, and the shared_ptr copies keep a sink alive while it runs, even if it is unsubscribed
 * meanwhile.
 */
#include "bridge/event_bus.h"

#include <memory>
#include <vector>

namespace qel::bridge {

void EventBus::Emit(const std::string& name, const utils::Json& payload) const {
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(mu_);
    sinks.reserve(sinks_.size());
    for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  for (const auto& sink : sinks) (*sink)(name, payload);
}

EventBus::SubscriptionId EventBus::Subscribe(Sink sink) {
  std::lock_guard lock(mu_);
  SubscriptionId id = next_id_++;
  sinks_.emplace(id, std::make_shared<Sink>(std::move(sink)));
  return id;
}

void EventBus::Unsubscribe(SubscriptionId id) {
  std::lock_guard lock(mu_);
  sinks_.erase(id);
}

}  // namespace qel::bridge
