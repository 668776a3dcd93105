#pragma once
// A bounded single-producer single-consumer ring. No locks and no allocation after construction:
// the producer may be a real-time thread.
//
// head_ and tail_ count every push and pop since construction (clear() moves tail_ up to head_)
// and never wrap in practice (64 bits). The slots are zeroed at construction, so every page of the
// ring has been touched before a real-time producer first writes to it.
// The producer writes the slot first and publishes it with a release store of head_, so the
// consumer (and size()) never sees an element that is only half written.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmaro {

template <typename T, std::size_t N>
class SpscRing {
 public:
  static constexpr std::size_t capacity = N;

  // Producer side. False when full; nothing is then changed.
  bool tryPush(const T& value) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= N) return false;
    slots_[head % N] = value;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. False when empty.
  bool tryPop(T& out) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    out = slots_[tail % N];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. The oldest element, left in place (tryPop takes it); nullptr when empty.
  const T* front() const noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return nullptr;
    return &slots_[tail % N];
  }

  // Either side; a snapshot.
  std::size_t size() const noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(head_.load(std::memory_order_acquire) - tail);
  }

  // Consumer side: drops everything pushed so far.
  void clear() noexcept { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

 private:
  std::array<T, N> slots_{};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace velmaro
