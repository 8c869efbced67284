// The language-model worker slot: the running worker process, the write end of its standard input,
// its idle clock and the count of its unanswered requests. Empty at start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/threads.h"

namespace tarno {

// The write end of a worker's standard input. Request lines are written without the slot's lock
// (a worker that stops reading must not hold up the commands that end it); `write` keeps lines
// whole, and the descriptor closes only when the last writer lets go of it.
struct WorkerInput {
  int fd = -1;
  std::mutex write;

  explicit WorkerInput(int descriptor) : fd(descriptor) {}
  WorkerInput(const WorkerInput&) = delete;
  WorkerInput& operator=(const WorkerInput&) = delete;
  ~WorkerInput();
};

struct LlmWorkerProcess {
  pid_t pid = -1;
  std::shared_ptr<WorkerInput> input;
  std::chrono::steady_clock::time_point last_used;
  // Shared with the worker's event pump, which counts answers down.
  std::shared_ptr<std::atomic<std::uint64_t>> pending;
  ThreadHandle pump;

  LlmWorkerProcess() = default;
  LlmWorkerProcess(const LlmWorkerProcess&) = delete;
  LlmWorkerProcess& operator=(const LlmWorkerProcess&) = delete;
  // Kills the process and waits for it, closes the pipe, and waits for the pump, which ends once
  // the process's output has closed.
  ~LlmWorkerProcess();
};

struct LlmWorkerState {
  // Held while a worker starts, while a request is counted and while a worker is ended.
  std::mutex lock;
  std::unique_ptr<LlmWorkerProcess> worker;
  // The program started as the worker; empty means this executable. Tests put a fake here.
  std::string program;
};

}  // namespace tarno
