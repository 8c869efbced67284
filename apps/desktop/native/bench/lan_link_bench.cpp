// Throughput of one sync link on loopback, core to core: frames of 64 bytes and of 1 MiB sent
// with send_frame_to_peer on one service and handed to the subscribed page's channel on the other
// (the whole road a page's frame takes between the cores). Beside it the floor: the same frames
// written and read on a bare loopback TCP connection by two threads, without queues or delivery.
// Each batch is one iteration; the rates are items/s and bytes/s, as min / median / max.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_service_discovery.h"
#include "support/interleaved.h"
#include "sync/lan_service.h"

namespace tarno {
namespace {

// Counts the frames the pages would receive.
class CountingSink final : public EventSink {
 public:
  void emit_all(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  bool channel_send(std::string_view, const PageChannel&, std::string) override {
    {
      std::lock_guard guard(lock_);
      ++frames_;
    }
    changed_.notify_all();
    return true;
  }
  void wait_for(std::uint64_t frames) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return frames_ >= frames; });
  }
  std::uint64_t frames() {
    std::lock_guard guard(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t frames_ = 0;
};

struct Service {
  std::shared_ptr<LanState> lan = std::make_shared<LanState>();
  CountingSink events;
  fake::FakeClock clock;
  fake::FakeServiceDiscovery discovery;
  explicit Service(std::shared_ptr<fake::FakeDiscoveryRegistry> registry)
      : discovery(std::move(registry)) {}
  LanContext ctx() { return LanContext{lan, &events, &clock, &discovery}; }
};

struct World {
  std::shared_ptr<fake::FakeDiscoveryRegistry> registry =
      std::make_shared<fake::FakeDiscoveryRegistry>();
  Service sender{registry};
  Service receiver{registry};
  World() {
    {
      std::lock_guard guard(receiver.lan->lock);
      receiver.lan->frame_channels["main"] = PageChannel{1, 1};
    }
    if (!start_lan_service(sender.ctx(), "a-sender", "bench") ||
        !start_lan_service(receiver.ctx(), "b-receiver", "bench")) {
      std::fprintf(stderr, "lan_link_bench: the services did not start\n");
      std::exit(1);
    }
    while (lan_peer_count(*sender.lan) == 0) std::this_thread::yield();
  }
  ~World() {
    end_lan_service(sender.ctx(), kLanEndWait);
    end_lan_service(receiver.ctx(), kLanEndWait);
  }
};

World* world = nullptr;

void BM_LinkCoreToCore(benchmark::State& state) {
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'x');
  const auto batch = static_cast<std::uint64_t>(state.range(1));
  for (auto _ : state) {
    const auto target = world->receiver.events.frames() + batch;
    for (std::uint64_t i = 0; i < batch; ++i) {
      send_frame_to_peer(*world->sender.lan, "b-receiver", payload);
    }
    world->receiver.events.wait_for(target);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * payload.size()));
}

// The floor: framed writes on one thread, framed reads on another, over a bare loopback socket.
void BM_BareLoopbackFloor(benchmark::State& state) {
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 'x');
  const auto frame = *frame_lan_payload(payload);
  const auto batch = static_cast<std::uint64_t>(state.range(1));
  OwnedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener.get(), 1);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  OwnedFd out(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::connect(out.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  OwnedFd in(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const int on = 1;
  ::setsockopt(out.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::uint64_t i = 0; i < batch; ++i) (void)write_all(out.get(), frame);
    });
    LanReader reader(in.get());
    for (std::uint64_t i = 0; i < batch; ++i) (void)read_lan_frame(reader, kLanMaxFrame);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * payload.size()));
}

#define LAN_BENCH(fn)                                     \
  BENCHMARK(fn)                                           \
      ->Args({64, 20'000})                                \
      ->Args({1 << 20, 200})                              \
      ->Unit(benchmark::kMillisecond)                     \
      ->UseRealTime()                                     \
      ->Iterations(3)                                     \
      ->Repetitions(7)                                    \
      ->ComputeStatistics("min", ::tarno::bench::minimum) \
      ->ComputeStatistics("max", ::tarno::bench::maximum) \
      ->ReportAggregatesOnly(true)

LAN_BENCH(BM_LinkCoreToCore);
LAN_BENCH(BM_BareLoopbackFloor);

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  std::unique_ptr<tarno::World> made;
  return tarno::bench::run_interleaved(
      argc, argv,
      [&] {
        made = std::make_unique<tarno::World>();
        tarno::world = made.get();
      },
      [&] { made.reset(); });
}
