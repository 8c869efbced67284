// File transfers between paired devices: one thread per outgoing transfer, one per admitted
// incoming one, one per call-back dial, each reporting "transfer://event".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sync/lan_service.h"
#include "transfer/transfer_protocol.h"

namespace tarno {

inline constexpr auto kTransferConnectTimeout = std::chrono::seconds(3);
inline constexpr auto kTransferCallbackWait = std::chrono::seconds(10);
inline constexpr auto kTransferAnswerWait = std::chrono::seconds(330);
inline constexpr auto kTransferIoTimeout = std::chrono::seconds(30);
inline constexpr auto kTransferOfferTimeout = std::chrono::seconds(10);
inline constexpr auto kTransferStep = std::chrono::milliseconds(200);
inline constexpr auto kTransferProgressGap = std::chrono::milliseconds(100);
// Whole seconds a receiver waits for the user before the offer expires.
inline constexpr long kTransferDecisionSeconds = 299;
// Incoming transfer connections waiting for their offer at once; more are closed unanswered.
inline constexpr unsigned kTransferOffersWaiting = 8;
inline constexpr unsigned kTransferMaxFiles = 1'000;

struct OutgoingFile {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> type;
};

// Registers the transfer, takes the snapshot (key, identity, address) and starts the sending
// thread; false when the system refused a thread (the record is gone again).
bool start_transfer_sender(const LanContext& ctx, const std::string& transfer_id,
                           const std::string& peer_id, std::vector<OutgoingFile> files,
                           std::optional<std::string> resumes);

// Hands transfer connections and calls of the local-network service to this area.
void install_transfer_hooks();

// A "file" URL's local path; anything else as given.
std::string transfer_path_of(const std::string& uri);

}  // namespace tarno
