// Diagnostic logger and its two rings.
#include "core/diagnostic_log.h"

#include "core/clock.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace tarno {
namespace {

// Keeps recent log lines in memory in two separate bounded rings, each with its own lock.
// Diagnostic lines are formatted, written to standard error and then stored; support lines are
// stored as given and not printed. The readers copy a ring under its lock, so the result stays
// valid while other threads go on logging.
struct Ring {
  std::mutex lock;
  std::deque<std::string> lines;

  // Takes the lock itself, so a caller must not hold it already. The oldest lines are dropped once
  // the limit is passed.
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

}  // namespace

std::string format_diagnostic_line(std::string_view tag, std::uint64_t unix_ms,
                                   std::string_view message) {
  std::string line;
  // The spare 32 bytes cover the ten fixed characters and up to 20 digits of time.
  line.reserve(tag.size() + message.size() + 32);
  line.append("[tarno:").append(tag).append(" ").append(std::to_string(unix_ms)).append("] ");
  line.append(message);
  return line;
}

void log_diagnostic(std::string_view tag, std::string_view message) {
  std::string line =
      format_diagnostic_line(tag, static_cast<std::uint64_t>(system_clock().unix_ms()), message);
  // Standard error first, outside the ring's lock, as one write with its line feed: a line
  // another thread writes meanwhile cannot land between the two.
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Stored lines carry no line feed.
  line.pop_back();
  diagnostic_ring().push(std::move(line));
}

std::vector<std::string> diagnostic_log_lines() {
  // The space after the tag matters: only lines tagged exactly "ts" are left out, not those whose
  // tag merely begins that way.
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
  // The locks are taken one after the other, never both at once.
  for (Ring* ring : {&diagnostic_ring(), &support_ring()}) {
    std::lock_guard guard(ring->lock);
    ring->lines.clear();
  }
}

}  // namespace tarno
