// How long the statements of one worker request may run, and what stops them sooner: the
// requester giving up on its answer, or the process ending. While a request is served, a progress
// handler on the worker's connection checks all three; the statement it stops answers a sentence
// saying why in place of the engine's "interrupted".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/outcome.h"
#include "storage/connection.h"

namespace tarno {

// What the pages and the native commands they call may take per request: enough for the pages'
// largest chunked statement, short enough that a runaway one gives the worker back.
inline constexpr std::chrono::milliseconds kPageStatementBudget{10'000};
// What a statement from the loopback endpoint may take. Well under the pages' 5 s wait for a
// capture's duplicate lookup, so a capture queued behind an endpoint statement is still taken.
inline constexpr std::chrono::milliseconds kEndpointStatementBudget{2'000};
// What a statement still running when the process ends may go on for: a capture's commit finishes,
// an endless statement does not hold up the library's close.
inline constexpr std::chrono::milliseconds kExitStatementGrace{1'000};

inline constexpr const char* kStatementCallerGone =
    "The statement was stopped because nobody waits for its answer any more.";
inline constexpr const char* kStatementStoppedAtExit =
    "The statement was stopped because Tarno is quitting.";
// "The statement ran longer than its limit of 2 s and was stopped." (whole seconds when whole).
std::string statement_over_budget(std::chrono::milliseconds budget);

// The limits one request carries to its worker.
struct StatementLimits {
  std::chrono::milliseconds budget = kPageStatementBudget;
  // Set by the requester once nobody waits for the answer; none when it always waits.
  std::shared_ptr<const std::atomic<bool>> abandoned;

  bool is_abandoned() const { return abandoned && abandoned->load(); }
};

// The end of the process as both workers see it: from the deadline on, every statement stops.
class StatementStop {
 public:
  void stop_after(std::chrono::milliseconds grace);
  bool passed(std::chrono::steady_clock::time_point now) const;

 private:
  std::atomic<std::int64_t> deadline_{INT64_MAX};  // steady-clock nanoseconds
};

// Watches one request's statements on `connection` for as long as it lives (on the worker's own
// thread). It stops at most one statement: a roll-back after it always runs.
class StatementWatch {
 public:
  StatementWatch(Connection& connection, const StatementLimits& limits, const StatementStop& stop);
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

 private:
  static int check(void* self);

  Connection& connection_;
  const StatementLimits& limits_;
  const StatementStop& stop_;
  std::chrono::steady_clock::time_point deadline_;
  bool stopped_ = false;
};

// The sentence of the last statement a watch stopped on this thread since it was last taken, or an
// empty text. A connection is only ever used on the thread that owns it.
std::string take_statement_stop();

// `outcome`, with the watch's sentence in place of the engine's text when a watch stopped it.
template <class T>
Outcome<T> explain_stop(Outcome<T> outcome) {
  std::string stop = take_statement_stop();
  if (outcome || stop.empty()) return outcome;
  return fail(std::move(stop));
}

}  // namespace tarno
