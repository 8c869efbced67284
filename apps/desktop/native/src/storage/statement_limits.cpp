// The progress handler that stops a worker's statement at its request's limits.
#include "storage/statement_limits.h"

#include <sqlite3.h>

#include <utility>

namespace tarno {
namespace {

// Virtual-machine steps between two checks: a few microseconds of work, so a statement stops
// within milliseconds of its limit while the checks cost nothing measurable.
constexpr int kStepsPerCheck = 1000;

thread_local std::string last_stop;

std::int64_t since_epoch(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string statement_over_budget(std::chrono::milliseconds budget) {
  const auto ms = budget.count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "The statement ran longer than its limit of " + amount + " and was stopped.";
}

void StatementStop::stop_after(std::chrono::milliseconds grace) {
  const std::int64_t at = since_epoch(std::chrono::steady_clock::now() + grace);
  // An earlier stop stays in force.
  std::int64_t current = deadline_.load();
  while (at < current && !deadline_.compare_exchange_weak(current, at)) {
  }
}

bool StatementStop::passed(std::chrono::steady_clock::time_point now) const {
  return since_epoch(now) >= deadline_.load();
}

StatementWatch::StatementWatch(Connection& connection, const StatementLimits& limits,
                               const StatementStop& stop)
    : connection_(connection),
      limits_(limits),
      stop_(stop),
      deadline_(std::chrono::steady_clock::now() + limits.budget) {
  last_stop.clear();
  sqlite3_progress_handler(connection_.handle(), kStepsPerCheck, &StatementWatch::check, this);
}

StatementWatch::~StatementWatch() {
  sqlite3_progress_handler(connection_.handle(), 0, nullptr, nullptr);
}

int StatementWatch::check(void* self) {
  auto& watch = *static_cast<StatementWatch*>(self);
  if (watch.stopped_) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (watch.stop_.passed(now)) {
    last_stop = kStatementStoppedAtExit;
  } else if (watch.limits_.is_abandoned()) {
    last_stop = kStatementCallerGone;
  } else if (now >= watch.deadline_) {
    last_stop = statement_over_budget(watch.limits_.budget);
  } else {
    return 0;
  }
  watch.stopped_ = true;
  return 1;
}

std::string take_statement_stop() {
  return std::exchange(last_stop, std::string());
}

}  // namespace tarno
