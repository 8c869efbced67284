// The one-time listener on the loopback address to which the browser is sent back after the cloud
// drive's consent page, and the page it shows there. One process-wide table holds the listening
// sockets of the sign-ins in progress, keyed by port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr std::string_view kSignInCancelled = "Google sign-in was cancelled.";
inline constexpr std::string_view kSignInTimedOut = "Google sign-in timed out. Try again.";
inline constexpr std::chrono::milliseconds kLoopbackPoll{100};

// Binds 127.0.0.1 on a port the system picks, registers the socket and answers the port.
// "Unable to listen for the sign-in: {reason}".
Outcome<std::uint16_t> oauth_loopback_start();

// What the wait reads time through and how it rests between polls; tests move a fake clock.
struct LoopbackWaitSeams {
  const Clock& clock;
  std::function<void(std::chrono::milliseconds)> rest;
};
// The real clock and a real sleep.
LoopbackWaitSeams real_loopback_seams();

// Polls the port's listener until the browser delivers the redirect and answers its query string.
// `timeout_secs` is clamped to 10..900. Fails with "Google sign-in was cancelled." once the port
// has no listener, "Google sign-in timed out. Try again.", or "Google sign-in failed: {reason}".
Outcome<std::string> oauth_loopback_wait(std::uint16_t port, std::uint64_t timeout_secs,
                                         const LoopbackWaitSeams& seams);

// Closes and forgets the port's listener; an unknown port does nothing.
void oauth_loopback_cancel(std::uint16_t port);

// Reads one request head from an accepted connection, answers it with the page and closes it.
// Answers the whole query when the request carried the redirect (a "code=" or "error=" part),
// nothing otherwise.
std::optional<std::string> answer_oauth_redirect(int connection);

// The page sent back to the browser for a message, and the whole response around it.
std::string oauth_answer_page(std::string_view message);
std::string oauth_answer_response(std::string_view status, std::string_view message);

}  // namespace tarno
