// The code runner: a runtime process per confirmed run, contained so that nothing it starts
// outlives the run, its two output streams read as they come.
#include "preview/code_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/user_umask.h"
#include "core/utf8.h"
#include "os_integration/programs.h"

extern char** environ;

namespace tarno {

void encode_fields(bridge::ObjectWriter& out, const CodeRun& r) {
  out.field("exitCode", r.exit_code)
      .field("stdout", r.stdout_text)
      .field("stderr", r.stderr_text)
      .field("timedOut", r.timed_out);
}

namespace {

// The sandbox: the user's whole file system and network, as the confirmation promises, in a PID
// namespace of its own whose end ends every process in it, and a session of its own (no
// terminal to push keys into).
std::vector<std::string> sandbox_prefix(const std::string& bwrap) {
  return {bwrap,
          "--dev-bind",
          "/",
          "/",
          "--proc",
          "/proc",
          "--unshare-pid",
          "--die-with-parent",
          "--new-session",
          "--"};
}

// The environment a run gets: ours, without the variables that steer Tarno itself.
std::vector<std::string> run_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TARNO_", 6) == 0) continue;
    out.emplace_back(*entry);
  }
  return out;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string system_text(int error) {
  return std::strerror(error);
}

struct Started {
  pid_t pid = -1;
  Fd process;  // the child's process descriptor
  Fd out;
  Fd err;
};

// Starts `argv` in a session and process group of its own, with standard input from /dev/null,
// none of our other descriptors and the user's file mask. Fails with the system's text.
Outcome<Started> start_contained(std::vector<std::string> argv, bool parent_death_kills) {
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(system_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(system_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // Carries the child's errno when exec fails; closed by a successful exec.
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return fail(system_text(errno));
  Fd exec_read(exec_pipe[0]), exec_write(exec_pipe[1]);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) return fail(system_text(errno));
  Fd null_fd(null_in);

  std::vector<std::string> env = run_environment();
  auto argv_ptrs = pointers_of(argv);
  auto env_ptrs = pointers_of(env);
  const mode_t mask = user_umask();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return fail(system_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: other threads of ours held locks at fork.
    ::setsid();
    if (parent_death_kills) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::umask(mask);
    ::dup2(null_fd.get(), STDIN_FILENO);
    ::dup2(out_write.get(), STDOUT_FILENO);
    ::dup2(err_write.get(), STDERR_FILENO);
    const int report = exec_write.get();
    // Everything above 2 but the exec report, which closes itself on exec.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  }
  out_write.reset();
  err_write.reset();
  exec_write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(exec_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(system_text(child_error));
  }
  Started started;
  started.pid = pid;
  started.process.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (started.process.get() < 0) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(system_text(error));
  }
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  started.out.reset(out_read.release());
  started.err.reset(err_read.release());
  return started;
}

// Keeps the first kCodeOutputLimit bytes of a stream and reads (and drops) the rest.
struct Stream {
  Fd* fd;
  std::string kept;
  bool open = true;
};

// Reads what is there; false with errno set on a read error.
bool drain_available(Stream& stream) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(stream.fd->get(), buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = kCodeOutputLimit - std::min(kCodeOutputLimit, stream.kept.size());
      stream.kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) {
      stream.open = false;
      return true;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int remaining_ms(Clock& clock, std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

struct Finished {
  int status = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Reads both streams until the child ends or the limit passes (then the whole group is killed),
// ends whatever the child left behind in its group, reads for at most `final_drain` more and
// reaps it.
Outcome<Finished> supervise(Started& child, const CodeRunnerOptions& options, Clock& clock) {
  Stream out{&child.out}, err{&child.err};
  const auto deadline = clock.now() + options.time_limit;
  Finished finished;
  bool ended = false;
  auto kill_group = [&] { ::kill(-child.pid, SIGKILL); };
  auto reap = [&]() -> Status {
    while (::waitpid(child.pid, &finished.status, 0) < 0) {
      if (errno != EINTR) return fail("Unable to read the process status: " + system_text(errno));
    }
    return done();
  };
  while (!ended) {
    pollfd watched[3] = {{child.process.get(), POLLIN, 0},
                         {out.open ? out.fd->get() : -1, POLLIN, 0},
                         {err.open ? err.fd->get() : -1, POLLIN, 0}};
    const int wait = remaining_ms(clock, deadline);
    const int ready = ::poll(watched, 3, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      kill_group();
      (void)reap();
      return fail("Unable to read the process status: " + system_text(error));
    }
    for (Stream* stream : {&out, &err}) {
      if (stream->open && !drain_available(*stream)) {
        const int error = errno;
        kill_group();
        (void)reap();
        return fail("Unable to collect process output: " + system_text(error));
      }
    }
    if (watched[0].revents != 0) {
      ended = true;
    } else if (clock.now() >= deadline) {
      finished.timed_out = true;
      ended = true;
    }
  }
  // The child is a zombie or about to be killed: its process group id cannot be taken by another
  // process until it is reaped, so this reaches only what the run started.
  kill_group();
  const auto drain_until = clock.now() + options.final_drain;
  while (out.open || err.open) {
    const int wait = remaining_ms(clock, drain_until);
    pollfd watched[2] = {{out.open ? out.fd->get() : -1, POLLIN, 0},
                         {err.open ? err.fd->get() : -1, POLLIN, 0}};
    const int ready = ::poll(watched, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (Stream* stream : {&out, &err}) {
      if (stream->open && !drain_available(*stream)) {
        const int error = errno;
        (void)reap();
        return fail("Unable to collect process output: " + system_text(error));
      }
    }
  }
  if (auto reaped = reap(); !reaped) return reaped.failure();
  finished.out = std::move(out.kept);
  finished.err = std::move(err.kept);
  return finished;
}

bool sandbox_works(const std::string& bwrap, const std::string& path_list) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  if (const auto it = known.find(bwrap); it != known.end()) return it->second;
  bool works = false;
  const auto truth = find_program("true", path_list);
  auto argv = sandbox_prefix(bwrap);
  argv.push_back(truth.value_or("/bin/true"));
  if (auto child = start_contained(std::move(argv), false)) {
    CodeRunnerOptions probe;
    probe.time_limit = std::chrono::seconds(5);
    auto finished = supervise(child.value(), probe, system_clock());
    works = finished && !finished->timed_out && WIFEXITED(finished->status) &&
            WEXITSTATUS(finished->status) == 0;
  }
  known[bwrap] = works;
  return works;
}

}  // namespace

Outcome<std::vector<std::string>> code_runtime_command(const std::string& code,
                                                       const std::string& language,
                                                       const std::string& path_list) {
  const std::string chosen = ascii_lower(language);
  std::vector<std::string> candidates;
  if (chosen == "python") {
    candidates = {"python3", "python"};
  } else if (chosen == "javascript") {
    candidates = {"node"};
  } else if (chosen == "shell") {
    candidates = {"bash", "sh"};
  } else {
    return fail("Running " + language +
                " is not supported. Copy it into the appropriate tool instead.");
  }
  for (const auto& name : candidates) {
    const auto program = find_program(name, path_list);
    if (!program) continue;
    if (name == "python3" || name == "python")
      return std::vector<std::string>{*program, "-c", code};
    if (name == "node") return std::vector<std::string>{*program, "-e", code};
    if (name == "bash") {
      return std::vector<std::string>{*program, "--noprofile", "--norc", "-c", code};
    }
    return std::vector<std::string>{*program, "-c", code};
  }
  return fail("Unable to start the " + language + " runtime: " + system_text(ENOENT));
}

CodeContainment code_containment(const std::string& path_list) {
  const auto bwrap = find_program("bwrap", path_list);
  if (bwrap && sandbox_works(*bwrap, path_list)) return CodeContainment::Sandbox;
  return CodeContainment::ProcessGroup;
}

Outcome<CodeRun> run_code(const std::string& code, const std::string& language,
                          const CodeRunnerOptions& options, Clock& clock) {
  auto command = code_runtime_command(code, language, options.path_list);
  if (!command) return command.failure();
  std::vector<std::string> argv;
  const bool sandboxed =
      options.allow_sandbox && code_containment(options.path_list) == CodeContainment::Sandbox;
  if (sandboxed) argv = sandbox_prefix(*find_program("bwrap", options.path_list));
  argv.insert(argv.end(), command->begin(), command->end());
  // bubblewrap ends the sandbox with its parent itself; the plain group needs the kernel's word.
  auto child = start_contained(std::move(argv), !sandboxed);
  if (!child) return fail("Unable to start the " + language + " runtime: " + child.error());
  auto finished = supervise(child.value(), options, clock);
  if (!finished) return finished.failure();
  CodeRun run;
  run.timed_out = finished->timed_out;
  if (finished->timed_out) {
    run.exit_code = 1;
  } else if (WIFEXITED(finished->status)) {
    run.exit_code = WEXITSTATUS(finished->status);
  }
  run.stdout_text = utf8_lossy(finished->out);
  run.stderr_text = utf8_lossy(finished->err);
  return run;
}

}  // namespace tarno
