/*
 * Carries the tempo program from one thread to another and the outcome back, each packed into a
 * single 64-bit word so that its fields are always read as one consistent set. publish packs
 * program_; tick unpacks it, runs Tick and packs the carry into done_ with the epoch and
 * generation it followed. carry and tickedWith use those two counters to tell whether done_
 * reflects the program in question.
 */
#include "core/transmitter.h"

#include <bit>

#include "core/tick.h"

namespace velmaro {

namespace {

constexpr unsigned kChannelShift = 32;
constexpr unsigned kRunningShift = 36;
constexpr unsigned kEpochShift = 37;
constexpr unsigned kEpochBits = 13;
constexpr unsigned kGenerationShift = 50;
constexpr unsigned kGenerationBits = 14;
constexpr std::uint32_t kEpochMask = (1u << kEpochBits) - 1;
constexpr std::uint32_t kGenerationMask = (1u << kGenerationBits) - 1;

constexpr unsigned kDoneEpochShift = 32;
constexpr unsigned kDoneGenerationShift = 45;

std::uint32_t epochOf(std::uint64_t program) {
  return static_cast<std::uint32_t>(program >> kEpochShift) & kEpochMask;
}
std::uint32_t generationOf(std::uint64_t program) {
  return static_cast<std::uint32_t>(program >> kGenerationShift) & kGenerationMask;
}

}  // namespace

// Only the window thread writes program_, so a plain load, change and store is enough.
void Transmitter::publish(float bpm, int channel, bool running, bool resetCarry) {
  const std::uint64_t old = program_.load(std::memory_order_relaxed);
  // A changed epoch is the request to drop the carry; carry_ itself is touched only in tick, so
  // the threads never both write it.
  const std::uint32_t epoch = (epochOf(old) + (resetCarry ? 1 : 0)) & kEpochMask;
  const std::uint32_t generation = (generationOf(old) + 1) & kGenerationMask;
  const std::uint64_t next = std::uint64_t{std::bit_cast<std::uint32_t>(bpm)} |
                             std::uint64_t{Channel(channel).wireBits()} << kChannelShift |
                             std::uint64_t{running ? 1u : 0u} << kRunningShift |
                             std::uint64_t{epoch} << kEpochShift |
                             std::uint64_t{generation} << kGenerationShift;
  program_.store(next, std::memory_order_release);
}

// An epoch mismatch means done_ still holds a remainder from before the latest drop.
std::optional<float> Transmitter::carry() const {
  const std::uint64_t done = done_.load(std::memory_order_acquire);
  const std::uint32_t doneEpoch = static_cast<std::uint32_t>(done >> kDoneEpochShift) & kEpochMask;
  if (doneEpoch != epochOf(program_.load(std::memory_order_relaxed))) return std::nullopt;
  return std::bit_cast<float>(static_cast<std::uint32_t>(done));
}

std::uint32_t Transmitter::generation() const {
  return generationOf(program_.load(std::memory_order_relaxed));
}

// The mask keeps this right across the wrap: ticked 2 against generation 16383 differs by 3, so
// true; the reverse differs by 16381, so false.
bool Transmitter::tickedWith(std::uint32_t generation) const {
  const std::uint64_t done = done_.load(std::memory_order_acquire);
  const std::uint32_t ticked = static_cast<std::uint32_t>(done >> kDoneGenerationShift) & kGenerationMask;
  // Later programs count too: the difference, taken modulo the counter's range, is small and
  // not negative.
  return ((ticked - generation) & kGenerationMask) < kGenerationMask / 2;
}

bool Transmitter::running() const noexcept {
  return ((program_.load(std::memory_order_acquire) >> kRunningShift) & 1) != 0;
}

std::optional<ShortMessage> Transmitter::tick() noexcept {
  const std::uint64_t program = program_.load(std::memory_order_acquire);
  // Leaving here keeps done_ unchanged, so a program published as off is not reported as ticked; a
  // pending carry drop waits for the next running tick.
  if (((program >> kRunningShift) & 1) == 0) return std::nullopt;
  const std::uint32_t epoch = epochOf(program);
  if (epoch != epochSeen_) {
    epochSeen_ = epoch;
    carry_ = 0;
  }
  const float bpm = std::bit_cast<float>(static_cast<std::uint32_t>(program));
  const TickResult result = Tick(bpm, carry_);
  carry_ = result.carry;
  // Both counters come from the word loaded at the start, so a publish during this tick is not
  // reported as followed.
  done_.store(std::uint64_t{std::bit_cast<std::uint32_t>(carry_)} | std::uint64_t{epoch} << kDoneEpochShift |
                  std::uint64_t{generationOf(program)} << kDoneGenerationShift,
              std::memory_order_release);
  const int channel = static_cast<int>((program >> kChannelShift) & 0xF) + 1;
  return ControlChange(Channel(channel), kTempoController, result.value);
}

}  // namespace velmaro
