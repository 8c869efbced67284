// Diagnostic logger and its two rings.
#include "lib/diagnostic_log.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace tarno {
namespace {

// Keeps recent log lines in memory in two separate rings, each with its own lock and cut from the
// front at the limit. Diagnostic lines are stamped, written to standard error and then stored;
// support lines are stored as given. Readers copy a ring under its lock.
struct Ring {
  std::mutex lock;
  std::deque<std::string> lines;

  // Takes the lock itself, so a caller must not already hold it: std::mutex is not recursive.
  void push(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
    while (lines.size() > kDiagnosticRingLimit) lines.pop_front();
  }
};

Ring& diagnostic_ring() {
  static Ring ring;
  return ring;
}

Ring& support_ring() {
  static Ring ring;
  return ring;
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The part below one second: 12.345678 s gives 12 * 1000 + 345 = 12345.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000u +
         static_cast<std::uint64_t>(nanos.count()) / 1000000u;
}

}  // namespace

std::string format_diagnostic_line(std::string_view tag, std::uint64_t unix_ms,
                                   std::string_view message) {
  std::string line;
  // The fixed text is 10 characters and a 64-bit number at most 20 digits, so 32 extra avoids a
  // second allocation.
  line.reserve(tag.size() + message.size() + 32);
  line.append("[tarno:").append(tag).append(" ").append(std::to_string(unix_ms)).append("] ");
  line.append(message);
  return line;
}

void log_diagnostic(std::string_view tag, std::string_view message) {
  std::string line = format_diagnostic_line(tag, unix_millis_now(), message);
  // Standard error first, outside the ring's lock.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  diagnostic_ring().push(std::move(line));
}

std::vector<std::string> diagnostic_log_lines() {
  // The closing space ends the tag, so "ts" lines are left out here while a tag such as "tsx" is
  // kept.
  constexpr std::string_view kForwarded = "[tarno:ts ";
  Ring& ring = diagnostic_ring();
  std::lock_guard guard(ring.lock);
  std::vector<std::string> out;
  out.reserve(ring.lines.size());
  for (const auto& line : ring.lines) {
    if (line.size() >= kForwarded.size() && line.compare(0, kForwarded.size(), kForwarded) == 0) {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> support_log_lines() {
  Ring& ring = support_ring();
  std::lock_guard guard(ring.lock);
  return {ring.lines.begin(), ring.lines.end()};
}

void record_support_line(std::string line) {
  support_ring().push(std::move(line));
}

void reset_diagnostic_rings_for_tests() {
  for (Ring* ring : {&diagnostic_ring(), &support_ring()}) {
    std::lock_guard guard(ring->lock);
    ring->lines.clear();
  }
}

}  // namespace tarno
