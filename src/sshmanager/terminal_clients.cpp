/*
 * Holds one process-wide lookup behind a reader-writer lock: installing takes it exclusively, and
 * borrowing calls the lookup under the shared lock, so borrows can run concurrently.
 */
#include "sshmanager/terminal_clients.h"

#include <mutex>
#include <shared_mutex>

namespace qel::sshmanager {
namespace {

std::shared_mutex g_lookup_mu;
TerminalClientLookup g_lookup;

}  // namespace

void SetTerminalClientLookup(TerminalClientLookup lookup) {
  std::unique_lock lock(g_lookup_mu);
  g_lookup = std::move(lookup);
}

std::shared_ptr<sshclient::SshClient> ActiveTerminalClient(int64_t connection_id) {
  std::shared_ptr<sshclient::SshClient> client;
  {
    std::shared_lock lock(g_lookup_mu);
    if (g_lookup) client = g_lookup(connection_id);
  }
  if (client && client->IsClosed()) return nullptr;
  return client;
}

}  // namespace qel::sshmanager
