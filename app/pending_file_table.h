#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace howl {

// The platform layers' fixed table of files to remove when a stop signal
// ends the process: registered and unregistered by the program's threads,
// read by a signal (or console) handler, so no locks and no allocation. Each
// entry moves free -> filling -> ready -> free; the handler reads only ready
// names. `Char` is the platform's file-name character.
template <typename Char, std::size_t kNameLength>
class PendingFileTable {
 public:
  static constexpr std::size_t kEntries = 16;

  // The entry, or -1 when the table is full or the name too long.
  int add(const std::basic_string<Char>& name) noexcept {
    if (name.size() >= kNameLength) return -1;
    for (std::size_t i = 0; i < kEntries; ++i) {
      int expected = kFree;
      // Relaxed: the claim carries no data; the name is published below.
      if (!entries_[i].state.compare_exchange_strong(expected, kFilling,
                                                     std::memory_order_relaxed)) {
        continue;
      }
      std::memcpy(entries_[i].name.data(), name.c_str(), (name.size() + 1) * sizeof(Char));
      // Release: the handler sees the whole name once it sees kReady.
      entries_[i].state.store(kReady, std::memory_order_release);
      return static_cast<int>(i);
    }
    return -1;
  }

  void remove(int entry) noexcept {
    if (entry < 0 || static_cast<std::size_t>(entry) >= kEntries) return;
    // Release: the handler stops using the name before it can be reused.
    entries_[static_cast<std::size_t>(entry)].state.store(kFree, std::memory_order_release);
  }

  // Calls `use` with each ready name; safe in a signal handler.
  template <typename Use>
  void forEachReady(Use use) const noexcept {
    for (const Entry& entry : entries_) {
      // Acquire: pairs with the release store that published the name.
      if (entry.state.load(std::memory_order_acquire) == kReady) use(entry.name.data());
    }
  }

 private:
  enum State : int { kFree = 0, kFilling = 1, kReady = 2 };
  static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
  struct Entry {
    std::atomic<int> state{kFree};
    std::array<Char, kNameLength> name{};
  };
  std::array<Entry, kEntries> entries_;
};

}  // namespace howl
