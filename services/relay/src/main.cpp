// The relay service: `relay --listen HOST:PORT [--redis HOST:PORT] [--tls-cert FILE --tls-key
// FILE]` prints the address it listens on and serves until it is stopped.
#include <csignal>
#include <iostream>
#include <string>

#include "server.h"

namespace {

// Turns the command line into ServerOptions, starts the server and sleeps until SIGINT or SIGTERM.
// A malformed option ends with status 2, a failed start with status 1 and its reason on stderr.
// The signals are blocked before the server creates its threads, so that only sigwait() receives
// them.
int usage() {
  std::cerr << "usage: relay --listen HOST:PORT [--redis HOST:PORT] [--tls-cert FILE --tls-key "
               "FILE] [--threads N] [--no-ping]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tarno::relay::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves i past the value, so the loop does not read it as an option; a missing value comes
    // back empty.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--listen") {
      auto listen = value();
      // The last colon splits host and port, so "::1:8080" gives "::1" and 8080.
      auto colon = listen.rfind(':');
      if (colon == std::string::npos) return usage();
      options.host = listen.substr(0, colon);
      try {
        auto port = std::stoul(listen.substr(colon + 1));
        if (port > 65535) return usage();
        options.port = static_cast<std::uint16_t>(port);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--redis") {
      options.redis = value();
    } else if (arg == "--tls-cert") {
      options.tls_cert = value();
    } else if (arg == "--tls-key") {
      options.tls_key = value();
    } else if (arg == "--threads") {
      try {
        options.threads = static_cast<unsigned>(std::stoul(value()));
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--no-ping") {
      // Stands in for a relay that predates the heartbeat.
      options.ping = false;
    } else {
      return usage();
    }
  }
  if (options.tls_cert.empty() != options.tls_key.empty()) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask, which is why it precedes start().
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a closed connection then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  tarno::relay::Server server(options);
  std::string error;
  auto address = server.start(error);
  if (address.empty()) {
    std::cerr << "relay: " << error << "\n";
    return 1;
  }
  std::cout << address << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
