// The scripts waiting for one window's page: events and channel messages run only once the page
// has said it is ready, in the order they came, and only in the page load they were meant for. No
// toolkit type, so its rules read (and test) apart from the web view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace tarno::shell {

class DeliveryQueue {
 public:
  // Deliveries held for a page that never says it is ready stop growing here; the oldest go first.
  static constexpr std::size_t kMaxQueued = 4096;

  // Counts page loads; channels belong to one.
  std::uint64_t page() const { return page_; }
  bool ready() const { return ready_; }

  // A new page load: it has not installed its listeners yet, and its channels are new ones.
  std::uint64_t page_started() {
    ready_ = false;
    warned_full_ = false;
    return ++page_;
  }

  // The page said it is ready: runs what was held for it, in order; answers how many ran.
  template <typename Run>
  std::size_t mark_ready(Run run) {
    ready_ = true;
    std::size_t ran = 0;
    while (!queued_.empty()) {
      const Delivery next = std::move(queued_.front());
      queued_.pop_front();
      if (next.page == 0 || next.page == page_) {
        run(next.script);
        ++ran;
      }
    }
    return ran;
  }

  // Runs the script now when the page is ready, else holds it until the page says so. `page` 0
  // means whichever page is loaded. `on_first_drop` is called the first time a full queue drops
  // its oldest delivery for this page load.
  template <typename Run, typename Warn>
  void deliver(std::string script, std::uint64_t page, Run run, Warn on_first_drop) {
    if (page != 0 && page != page_) return;  // that page is gone
    if (ready_) {
      run(script);
      return;
    }
    if (queued_.size() >= kMaxQueued) {
      queued_.pop_front();
      if (!warned_full_) {
        warned_full_ = true;
        on_first_drop();
      }
    }
    queued_.push_back({std::move(script), page});
  }

 private:
  struct Delivery {
    std::string script;
    std::uint64_t page = 0;  // 0: any page load
  };
  std::deque<Delivery> queued_;
  std::uint64_t page_ = 0;
  bool ready_ = false;
  bool warned_full_ = false;
};

}  // namespace tarno::shell
