#pragma once
// Wraps another backend and brackets every delivery to an input sink with two hooks that run on the
// MIDI thread: `before` just ahead of the real sink, `after` right behind it. Lets a test or a
// benchmark look at exactly our own callback path (allocation counting, receive time stamps).

#include <memory>

#include "midi_backends/midi_backend.h"

namespace velmaro::test {

class TappedMidiBackend : public velmaro::MidiBackend {
 public:
  using Hook = void (*)(const std::uint8_t* bytes, std::size_t size, void* context) noexcept;

  TappedMidiBackend(std::unique_ptr<velmaro::MidiBackend> inner, Hook before, Hook after, void* context);
  ~TappedMidiBackend() override;

  std::vector<std::string> outputDevices() override { return inner_->outputDevices(); }
  std::vector<std::string> inputDevices() override { return inner_->inputDevices(); }
  std::string defaultOutputName() override { return inner_->defaultOutputName(); }
  void setPortListener(velmaro::MidiPortListener* listener) override { inner_->setPortListener(listener); }
  void noteTransmitterTick() override { inner_->noteTransmitterTick(); }
  std::unique_ptr<velmaro::MidiOutputConnection> openOutput(int index) override {
    return inner_->openOutput(index);
  }
  std::unique_ptr<velmaro::MidiInputConnection> openInput(int index, velmaro::MidiInputSink& sink) override;

 private:
  std::unique_ptr<velmaro::MidiBackend> inner_;
  Hook before_, after_;
  void* context_;
};

}  // namespace velmaro::test
