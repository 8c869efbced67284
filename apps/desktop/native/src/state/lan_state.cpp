// The transfer registry's lookups and admission counters.
#include "state/lan_state.h"

namespace tarno {
namespace {

// Caps concurrent transfer work with atomic counters and keeps the transfer and key maps, each
// reached under its own lock. Every successful try_enter call needs one matching leave call.
// Lookups return copies, so a result stays usable after the lock is released or the entry removed.
constexpr unsigned kMaxAdmitted = 4;

bool try_enter(std::atomic<unsigned>& counter) {
  // fetch_add returns the count before the addition: 3 admits the fourth caller, 4 is refused and
  // undone. Adding first keeps two threads from both taking the last place.
  if (counter.fetch_add(1) >= kMaxAdmitted) {
    counter.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace

bool try_enter_incoming(TransferShared& shared) {
  return try_enter(shared.incoming);
}
void leave_incoming(TransferShared& shared) {
  shared.incoming.fetch_sub(1);
}
bool try_enter_callback_dial(TransferShared& shared) {
  return try_enter(shared.callback_dials);
}
void leave_callback_dial(TransferShared& shared) {
  shared.callback_dials.fetch_sub(1);
}

std::shared_ptr<TransferControl> register_transfer(TransferShared& shared, const std::string& id) {
  auto control = std::make_shared<TransferControl>();
  // Registering an id again replaces its entry; holders of the earlier control keep it, but
  // find_transfer no longer returns it.
  shared.active.with([&](auto& active) { active.insert_or_assign(id, control); });
  return control;
}

std::shared_ptr<TransferControl> find_transfer(TransferShared& shared, const std::string& id) {
  return shared.active.with([&](auto& active) -> std::shared_ptr<TransferControl> {
    const auto it = active.find(id);
    return it == active.end() ? nullptr : it->second;
  });
}

void remove_transfer(TransferShared& shared, const std::string& id) {
  shared.active.with([&](auto& active) { active.erase(id); });
}

std::optional<std::array<std::uint8_t, 32>> transfer_key_for_peer(TransferShared& shared,
                                                                  const std::string& peer_id) {
  return shared.keys.with([&](auto& keys) -> std::optional<std::array<std::uint8_t, 32>> {
    const auto it = keys.find(peer_id);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  });
}

void replace_transfer_keys(TransferShared& shared,
                           std::map<std::string, std::array<std::uint8_t, 32>> keys) {
  // The whole map is replaced, so a peer absent from the new one loses its key.
  shared.keys.with([&](auto& current) { current.swap(keys); });
}

}  // namespace tarno
