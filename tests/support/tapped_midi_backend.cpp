/*
 * Puts a tap between an inner backend and the caller's input sink. openInput hands the inner
 * backend a TapSink in place of the real sink and returns a TappedInput that owns both the tap and
 * the inner connection. Each message then passes through the first hook, the real sink and the
 * second hook, in that order and on the delivering thread.
 */
#include "support/tapped_midi_backend.h"

namespace velmaro::test {

namespace {

class TapSink final : public velmaro::MidiInputSink {
 public:
  TapSink(velmaro::MidiInputSink& inner, TappedMidiBackend::Hook before, TappedMidiBackend::Hook after,
          void* context)
      : inner_(inner), before_(before), after_(after), context_(context) {}
  void onMidiMessage(const std::uint8_t* bytes, std::size_t size, std::int64_t arrivalNs) noexcept override {
    // Either hook may be null and is then skipped.
    if (before_) before_(bytes, size, context_);
    inner_.onMidiMessage(bytes, size, arrivalNs);
    if (after_) after_(bytes, size, context_);
  }
  // Not bracketed: work the real sink does at the end of a batch falls outside the hooks.
  void onBatchEnd() noexcept override { inner_.onBatchEnd(); }

 private:
  velmaro::MidiInputSink& inner_;
  TappedMidiBackend::Hook before_, after_;
  void* context_;
};

// Owns the tap, which must outlive the inner connection that calls it.
class TappedInput final : public velmaro::MidiInputConnection {
 public:
  explicit TappedInput(std::unique_ptr<TapSink> tap) : tap_(std::move(tap)) {}
  // Separate from the constructor because the inner backend needs the tap before it can produce
  // its connection. start() and stop() use inner_ unchecked, so this has to come first.
  void attach(std::unique_ptr<velmaro::MidiInputConnection> inner) { inner_ = std::move(inner); }
  ~TappedInput() override { inner_.reset(); }
  void start() override { inner_->start(); }
  void stop() override { inner_->stop(); }
  TapSink& tap() { return *tap_; }

 private:
  std::unique_ptr<TapSink> tap_;
  std::unique_ptr<velmaro::MidiInputConnection> inner_;
};

}  // namespace

TappedMidiBackend::TappedMidiBackend(std::unique_ptr<velmaro::MidiBackend> inner, Hook before, Hook after,
                                     void* context)
    : inner_(std::move(inner)), before_(before), after_(after), context_(context) {}

TappedMidiBackend::~TappedMidiBackend() = default;

std::unique_ptr<velmaro::MidiInputConnection> TappedMidiBackend::openInput(int index,
                                                                           velmaro::MidiInputSink& sink) {
  auto tapped = std::make_unique<TappedInput>(std::make_unique<TapSink>(sink, before_, after_, context_));
  auto inner = inner_->openInput(index, tapped->tap());
  // The unused tap is destroyed here with its wrapper, and the caller sees the same nullptr as
  // from the inner backend.
  if (!inner) return nullptr;
  tapped->attach(std::move(inner));
  return tapped;
}

}  // namespace velmaro::test
