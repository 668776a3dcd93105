/*
 * Plays a MIDI system from memory. The backend and its connections share one State, where the
 * test's settings, the recorded sends and the single open input are kept. Opening a connection
 * stamps it with the current generation; replaceOpenPorts raises that number, which cuts off
 * everything opened earlier. Sends append to the record or throw, and inject calls the input's
 * sink directly on the calling thread. Nothing here locks, so calls from several threads need
 * ordering by the caller.
 */
#include "support/scripted_midi_backend.h"

#include <utility>

namespace velmaro::test {

// Held by shared_ptr, so a connection that outlives the backend can still use it. The sink and
// listener are plain pointers: their owners must keep them alive while they are registered here.
struct ScriptedMidiBackend::State {
  std::vector<std::string> outputs, inputs;
  std::string defaultName = "Velmaro:default out";
  std::optional<std::string> openFailure;  // empty text: fail without a reason
  std::optional<std::string> sendFailure, startFailure;
  std::vector<Sent> sent;
  int openOutputs = 0, outputsOpened = 0;
  struct Input {
    int device;
    velmaro::MidiInputSink* sink;
    bool started = false;
  };
  // One slot, so at most one input is open at a time; it is empty when none is.
  std::optional<Input> input;
  std::int64_t lastArrivalNs = 0;
  velmaro::MidiPortListener* listener = nullptr;
  int generation = 0;  // the connections opened before the last replaceOpenPorts have an older one
  int inputGeneration = 0;
};

namespace {

using State = ScriptedMidiBackend::State;

// True when the open should fail without a reason; throws when it should fail with one.
bool failOpenNow(State& state) {
  // The exchange clears the failure, so it hits one open only. Openers call this before checking
  // the index, so an open with a bad index uses it up too.
  const auto failure = std::exchange(state.openFailure, std::nullopt);
  if (failure && !failure->empty()) throw velmaro::MidiSystemError(*failure);
  return failure.has_value();
}

class ScriptedOutput final : public velmaro::MidiOutputConnection {
 public:
  // Members are initialised in declaration order, state_ first, so the later ones read state_ and
  // not the moved-from parameter. A negative device takes the default name; openOutput has already
  // checked the upper bound. The name is a copy, so later changes to the device list do not alter
  // it.
  ScriptedOutput(std::shared_ptr<State> state, int device)
      : state_(std::move(state)),
        device_(device),
        id_(state_->outputsOpened++),
        generation_(state_->generation),
        name_(device >= 0 ? state_->outputs[static_cast<std::size_t>(device)] : state_->defaultName) {
    ++state_->openOutputs;
  }
  ~ScriptedOutput() override { --state_->openOutputs; }
  void send(const std::uint8_t* bytes, std::size_t size) override {
    // Stays in force until stopFailingSends. Either throw comes before the push_back, so a failed
    // send leaves no record.
    if (state_->sendFailure) throw velmaro::MidiSystemError(*state_->sendFailure);
    if (std::string why = failure(); !why.empty()) throw velmaro::MidiSystemError(why);
    state_->sent.push_back({device_, id_, std::vector<std::uint8_t>(bytes, bytes + size)});
  }
  std::string failure() const override {
    // An output opened in generation 0 reports its device gone once replaceOpenPorts has made it
    // 1; an empty text means it still works.
    return generation_ != state_->generation ? velmaro::deviceGoneText(name_) : std::string();
  }

 private:
  std::shared_ptr<State> state_;
  int device_, id_, generation_;
  std::string name_;
};

class ScriptedInput final : public velmaro::MidiInputConnection {
 public:
  explicit ScriptedInput(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Frees the slot; until then openInput refuses another input.
  ~ScriptedInput() override { state_->input.reset(); }
  void start() override {
    // Used up by this attempt: the input stays stopped, and a second start() succeeds.
    if (auto failure = std::exchange(state_->startFailure, std::nullopt))
      throw velmaro::MidiSystemError(*failure);
    // The slot is filled here because openInput sets it before creating this object and only the
    // destructor empties it.
    state_->input->started = true;
  }
  void stop() override { state_->input->started = false; }
  bool deviceGone() const override { return state_->inputGeneration != state_->generation; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

ScriptedMidiBackend::ScriptedMidiBackend() : state_(std::make_shared<State>()) {}
ScriptedMidiBackend::~ScriptedMidiBackend() = default;

void ScriptedMidiBackend::setOutputDevices(std::vector<std::string> names) {
  state_->outputs = std::move(names);
}
void ScriptedMidiBackend::setInputDevices(std::vector<std::string> names) {
  state_->inputs = std::move(names);
}
void ScriptedMidiBackend::setDefaultOutputName(std::string name) {
  state_->defaultName = std::move(name);
}
void ScriptedMidiBackend::failNextOpen(std::string systemText) {
  // An empty text still fills the optional, which is how failOpenNow tells a failure without a
  // reason from no failure.
  state_->openFailure = std::move(systemText);
}
void ScriptedMidiBackend::failSends(std::string systemText) {
  state_->sendFailure = std::move(systemText);
}
void ScriptedMidiBackend::stopFailingSends() {
  state_->sendFailure.reset();
}
void ScriptedMidiBackend::failNextStart(std::string systemText) {
  state_->startFailure = std::move(systemText);
}
void ScriptedMidiBackend::replaceOpenPorts() {
  // The input slot is left alone: inputOpen() and inputStarted() keep their answers, while
  // deviceGone() turns true and inject() refuses.
  ++state_->generation;
}

const std::vector<ScriptedMidiBackend::Sent>& ScriptedMidiBackend::sent() const {
  return state_->sent;
}
int ScriptedMidiBackend::openOutputCount() const {
  return state_->openOutputs;
}
int ScriptedMidiBackend::outputsOpened() const {
  return state_->outputsOpened;
}
bool ScriptedMidiBackend::inputOpen() const {
  return state_->input.has_value();
}
bool ScriptedMidiBackend::inputStarted() const {
  return state_->input && state_->input->started;
}
std::optional<int> ScriptedMidiBackend::inputDevice() const {
  return state_->input ? std::optional<int>(state_->input->device) : std::nullopt;
}

bool ScriptedMidiBackend::inject(const std::vector<std::uint8_t>& message) {
  // The first message without a stamp arrives at 1,000,000 ns; after one stamped 5,000,000 the
  // next gets 6,000,000. A refused message does not move the time on.
  return inject(message, state_->lastArrivalNs + 1'000'000);
}

bool ScriptedMidiBackend::inject(const std::vector<std::uint8_t>& message, std::int64_t arrivalNs) {
  if (!inputStarted() || state_->inputGeneration != state_->generation) return false;
  state_->lastArrivalNs = arrivalNs;
  // Each message is a batch of its own, so the sink sees onBatchEnd after every one.
  state_->input->sink->onMidiMessage(message.data(), message.size(), arrivalNs);
  state_->input->sink->onBatchEnd();
  return true;
}

void ScriptedMidiBackend::announce() {
  if (state_->listener) state_->listener->onPortsChanged();
}
bool ScriptedMidiBackend::hasPortListener() const {
  return state_->listener != nullptr;
}
void ScriptedMidiBackend::setPortListener(velmaro::MidiPortListener* listener) {
  state_->listener = listener;
}

std::vector<std::string> ScriptedMidiBackend::outputDevices() {
  return state_->outputs;
}
std::vector<std::string> ScriptedMidiBackend::inputDevices() {
  return state_->inputs;
}
std::string ScriptedMidiBackend::defaultOutputName() {
  return state_->defaultName;
}

std::unique_ptr<velmaro::MidiOutputConnection> ScriptedMidiBackend::openOutput(int index) {
  if (failOpenNow(*state_)) return nullptr;
  // -1 is valid and means the default output; with two outputs, -1, 0 and 1 open and 2 gives
  // nullptr.
  if (index < -1 || index >= static_cast<int>(state_->outputs.size())) return nullptr;
  return std::make_unique<ScriptedOutput>(state_, index);
}

std::unique_ptr<velmaro::MidiInputConnection> ScriptedMidiBackend::openInput(int index,
                                                                             velmaro::MidiInputSink& sink) {
  if (failOpenNow(*state_)) return nullptr;
  if (index < 0 || index >= static_cast<int>(state_->inputs.size()) || state_->input) return nullptr;
  // Must come before the connection is made, since its methods use the slot unchecked. The
  // caller's sink has to outlive the connection.
  state_->input = State::Input{index, &sink};
  state_->inputGeneration = state_->generation;
  return std::make_unique<ScriptedInput>(state_);
}

}  // namespace velmaro::test
