// Named events from the program to the page.
//
// Background parts emit (name, payload) pairs; each transport subscribes one sink
// and carries the events to its page (WebKit: a script call; HTTP: a server-sent
// event stream per open page). Emit may be called from any thread and never
// calls a sink while holding the bus lock, so a sink may subscribe, unsubscribe
// or emit in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "utils/json.h"

namespace qel::bridge {

class EventBus {
 public:
  using Sink = std::function<void(const std::string& name, const utils::Json& payload)>;
  using SubscriptionId = uint64_t;

  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Delivers the event to every sink subscribed at the time of the call, on the
  // calling thread. Sinks must not block for long: transports queue and return.
  void Emit(const std::string& name, const utils::Json& payload) const;

  SubscriptionId Subscribe(Sink sink);
  // After Unsubscribe returns the sink is not called by later Emits; an Emit
  // already in progress on another thread may still finish calling it.
  void Unsubscribe(SubscriptionId id);

 private:
  mutable std::mutex mu_;
  std::map<SubscriptionId, std::shared_ptr<Sink>> sinks_;
  SubscriptionId next_id_ = 1;
};

}  // namespace qel::bridge
