/*
 * Teardown of a worker: the child is killed and reaped before the pump is joined, so that the join
 * can finish.
 */
#include "state/llm_worker_state.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tarno {

WorkerInput::~WorkerInput() {
  if (fd >= 0) ::close(fd);
}

LlmWorkerProcess::~LlmWorkerProcess() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  input.reset();
  pump.join();
}

}  // namespace tarno
