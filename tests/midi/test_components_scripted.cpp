// TMidiOutput and TMidiInput over the scripted MIDI service: the refusals, the error texts and the
// notification rules, without a MIDI system.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <string>
#include <vector>

#include "event_pump.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi_backends/alsa_announce.h"
#include "midi_backends/system_backend.h"
#include "support/scripted_midi_backend.h"

namespace {

using velmaro::test::pumpUntil;
using velmaro::test::ScriptedMidiBackend;
using Bytes = std::vector<std::uint8_t>;

// Collects what is logged under "velmaro.midi" while it lives, with the category switched on as
// QT_LOGGING_RULES would (or left as it is by default).
class MidiLog {
 public:
  explicit MidiLog(bool switchedOn = true) {
    lines().clear();
    if (switchedOn) QLoggingCategory::setFilterRules("velmaro.midi=true");
    previous_ = qInstallMessageHandler(&MidiLog::collect);
  }
  ~MidiLog() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules({});
  }
  const std::vector<std::string>& all() const { return lines(); }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  static void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string(context.category) == "velmaro.midi") {
      lines().push_back(message.toStdString());
    }
  }
  QtMessageHandler previous_;
};

class ScriptedComponents : public ::testing::Test {
 protected:
  ScriptedComponents() {
    midi.setOutputDevices({"synth:in", "monitor:in"});
    midi.setInputDevices({"keys:out", "pads:out"});
  }
  ScriptedMidiBackend midi;
};

TEST_F(ScriptedComponents, OutputSelectionRefusesWhileOpenAndBeyondTheDevicesPresentNow) {
  TMidiOutput out(midi);
  EXPECT_EQ(out.DeviceCount(), 2);
  out.setDeviceID(1);
  EXPECT_EQ(out.ProductName(), "monitor:in");

  midi.setOutputDevices({"synth:in"});  // one removed since start: the count stays, the check does not
  EXPECT_EQ(out.DeviceCount(), 2);
  try {
    out.setDeviceID(1);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
  EXPECT_EQ(out.DeviceID(), 1);  // nothing changed
  EXPECT_EQ(out.ProductName(), "monitor:in");

  out.setDeviceID(0);
  ASSERT_TRUE(out.OpenDevice());
  try {
    out.setDeviceID(0);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_STREQ(e.what(), "Change to DeviceID while device was open");
  }
  EXPECT_TRUE(out.CloseDevice());
  EXPECT_FALSE(out.CloseDevice());
  EXPECT_EQ(midi.openOutputCount(), 0);
}

TEST_F(ScriptedComponents, NegativeOutputNumbersPassTheRangeTest) {
  TMidiOutput out(midi);
  midi.setDefaultOutputName("Velmaro:default out");
  out.setDeviceID(-1);
  EXPECT_EQ(out.DeviceID(), -1);
  EXPECT_EQ(out.ProductName(), "Velmaro:default out");
  EXPECT_TRUE(out.OpenDevice());
  out.CloseDevice();

  // Any other negative number is taken but describes nothing: the name stays, the text is the
  // fallback for an error without a system text.
  try {
    out.setDeviceID(-7);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_STREQ(e.what(), "Specified error number is out of range");
  }
  EXPECT_EQ(out.DeviceID(), -7);
  EXPECT_EQ(out.ProductName(), "Velmaro:default out");
  EXPECT_FALSE(out.OpenDevice());
}

TEST_F(ScriptedComponents, OutputOpenFailureIsAFalseAndNoThrow) {
  TMidiOutput out(midi);
  out.setDeviceID(0);
  midi.failNextOpen();
  EXPECT_FALSE(out.OpenDevice());
  EXPECT_FALSE(out.IsOpen());
  EXPECT_TRUE(out.OpenDevice());  // the next attempt recovers
}

// A refused open reaches the program only as false (or a closed input); the system's reason is
// logged, and only when the category is switched on.
TEST_F(ScriptedComponents, RefusedOpensLogTheSystemsReasonWhenTheCategoryIsOn) {
  TMidiOutput out(midi);
  out.setDeviceID(1);
  TMidiInput in(midi);
  {
    MidiLog log;
    midi.failNextOpen("Cannot connect to port 20:0");
    EXPECT_FALSE(out.OpenDevice());
    midi.failNextOpen();  // no reason given
    in.OpenDevice();
    EXPECT_FALSE(in.IsOpen());
    EXPECT_EQ(log.all(),
              (std::vector<std::string>{"output 1 (monitor:in) did not open: Cannot connect to port 20:0",
                                        "input 0 (keys:out) did not open: no reason given"}));
  }
  {
    MidiLog log(/*switchedOn=*/false);
    midi.failNextOpen("Cannot connect to port 20:0");
    EXPECT_FALSE(out.OpenDevice());
    EXPECT_TRUE(log.all().empty());
  }
}

TEST_F(ScriptedComponents, ShortMessagesCarryAsManyBytesAsTheirStatusCallsFor) {
  struct Case {
    std::uint8_t status, data1, data2;
    Bytes sent;
  };
  const Case cases[] = {
      {0xB0, 1, 64, {0xB0, 1, 64}},  // control change, channel 1
      {0xBF, 1, 0, {0xBF, 1, 0}},    // channel 16
      {0xC0, 5, 99, {0xC0, 5}},      // program change: one data byte
      {0xD3, 70, 99, {0xD3, 70}},    // channel pressure
      {0xE0, 0, 64, {0xE0, 0, 64}},  // pitch bend
      {0xF2, 1, 2, {0xF2, 1, 2}},    // song position
      {0xF3, 4, 9, {0xF3, 4}},       // song select
      {0xF6, 9, 9, {0xF6}},          // tune request
      {0xFA, 9, 9, {0xFA}},          // start
  };
  TMidiOutput out(midi);
  out.setDeviceID(1);
  ASSERT_TRUE(out.OpenDevice());
  for (const Case& c : cases) out.SendShortMessage(c.status, c.data1, c.data2);
  ASSERT_EQ(midi.sent().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(midi.sent()[i].bytes, cases[i].sent) << "status " << int(cases[i].status);
    EXPECT_EQ(midi.sent()[i].device, 1);
  }
}

TEST_F(ScriptedComponents, SendFailuresCarryTheSystemTextOrTheFallback) {
  struct Case {
    std::string systemText, message;
  };
  const Case cases[] = {
      {"The MIDI device synth:in is no longer connected", "The MIDI device synth:in is no longer connected"},
      {"", "Specified error number is out of range"},
  };
  TMidiOutput out(midi);
  out.setDeviceID(0);
  ASSERT_TRUE(out.OpenDevice());
  for (const Case& c : cases) {
    midi.failSends(c.systemText);
    try {
      out.SendShortMessage(0xB0, 1, 2);
      ADD_FAILURE() << "no error for " << c.systemText;
    } catch (const EMidiOutputError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  midi.stopFailingSends();
  out.CloseDevice();
  EXPECT_THROW(out.SendShortMessage(0xB0, 1, 2), EMidiOutputError);  // closed: fails, sends nothing
  EXPECT_TRUE(midi.sent().empty());
}

TEST_F(ScriptedComponents, DestroyingTheOutputClosesItsDevice) {
  {
    TMidiOutput out(midi);
    out.setDeviceID(0);
    ASSERT_TRUE(out.OpenDevice());
    EXPECT_EQ(midi.openOutputCount(), 1);
  }
  EXPECT_EQ(midi.openOutputCount(), 0);
}

TEST(ScriptedInputStart, NoInputDeviceMeansTheComponentCannotBeCreated) {
  ScriptedMidiBackend midi;
  try {
    TMidiInput in(midi);
    FAIL() << "no error";
  } catch (const EMidiInputError& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
}

TEST_F(ScriptedComponents, InputSelectionStartsOnDeviceZeroAndRefusesLikeTheOutput) {
  TMidiInput in(midi);
  EXPECT_EQ(in.DeviceCount(), 2);
  EXPECT_EQ(in.DeviceID(), 0);
  EXPECT_EQ(in.ProductName(), "keys:out");

  struct Case {
    std::uint16_t id;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {{1, nullptr}, {2, "Invalid device ID"}, {65535, "Invalid device ID"}};
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      in.setDeviceID(c.id);
      EXPECT_EQ(in.DeviceID(), c.id);
      continue;
    }
    try {
      in.setDeviceID(c.id);
      ADD_FAILURE() << "no error for " << c.id;
    } catch (const EMidiInputError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(in.DeviceID(), 1);
  }
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  EXPECT_EQ(midi.inputDevice(), 1);
  EXPECT_THROW(in.setDeviceID(0), EMidiInputError);
}

TEST_F(ScriptedComponents, OperationsOnAClosedInputDoNothing) {
  TMidiInput in(midi);
  midi.failNextOpen();
  in.OpenDevice();  // fails quietly
  EXPECT_FALSE(in.IsOpen());
  in.StartInput();
  in.StopInput();
  in.CloseDevice();
  EXPECT_EQ(in.PendingCount(), 0);
  EXPECT_EQ(in.TakeEvent(), nullptr);
  EXPECT_FALSE(midi.inputOpen());
}

TEST_F(ScriptedComponents, StartFailureRaisesTheSystemText) {
  TMidiInput in(midi);
  in.OpenDevice();
  midi.failNextStart("device busy");
  try {
    in.StartInput();
    FAIL() << "no error";
  } catch (const EMidiInputError& e) {
    EXPECT_STREQ(e.what(), "device busy");
  }
}

// The notification reaches OnMidiInput on this (the UI) thread, only while open with events pending.
TEST_F(ScriptedComponents, InputReachesOnMidiInputInOrderAndOnlyWhileOpen) {
  TMidiInput in(midi);
  std::vector<Bytes> seen;
  int calls = 0;
  in.OnMidiInput = [&](TMidiInput* sender) {
    ++calls;
    EXPECT_EQ(sender, &in);
    while (sender->PendingCount() != 0) {
      auto event = sender->TakeEvent();
      seen.push_back({event->StatusByte, event->DataByte1, event->DataByte2});
    }
  };
  in.OpenDevice();
  EXPECT_FALSE(midi.inject({0x90, 1, 1}));  // not started yet: nothing arrives
  in.StartInput();
  ASSERT_TRUE(midi.inject({0x90, 60, 100}));
  ASSERT_TRUE(midi.inject({0xF8}));
  ASSERT_TRUE(midi.inject({0xB1, 7, 100}));
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<Bytes>{{0x90, 60, 100}, {0xB1, 7, 100}}));

  // Pending at the close: lost, and the notifications already posted call nobody.
  ASSERT_TRUE(midi.inject({0x80, 60, 0}));
  const int callsBefore = calls;
  in.CloseDevice();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, callsBefore);
  in.OpenDevice();
  EXPECT_EQ(in.PendingCount(), 0);
  EXPECT_EQ(in.TakeEvent(), nullptr);
}

// A handler that fails leaves the rest pending; the notifications not yet handled call it again.
TEST_F(ScriptedComponents, EventsLeftByAFailingHandlerGetAnotherCall) {
  TMidiInput in(midi);
  int calls = 0;
  std::vector<std::uint8_t> notes;
  in.OnMidiInput = [&](TMidiInput* sender) {
    ++calls;
    while (sender->PendingCount() != 0) {
      auto event = sender->TakeEvent();
      notes.push_back(event->DataByte1);
      if (calls == 1) throw std::runtime_error("handler failed");
    }
  };
  in.OpenDevice();
  in.StartInput();
  for (std::uint8_t note : {1, 2, 3}) midi.inject({0x90, note, 1});
  EXPECT_TRUE(pumpUntil([&] { return notes.size() == 3; }));
  EXPECT_EQ(velmaro::test::takeLastEventError(), "handler failed");
  EXPECT_EQ(notes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(calls, 2);
}

// A flood that outruns the UI thread loses what does not fit the queue; the MIDI thread only counts
// the loss, and the UI thread logs the count with the next notification.
TEST_F(ScriptedComponents, EventsDroppedFromAFullQueueAreCountedAndLogged) {
  MidiLog log;
  TMidiInput in(midi);
  std::size_t taken = 0;
  in.OnMidiInput = [&](TMidiInput* sender) {
    while (sender->TakeEvent()) ++taken;
  };
  in.OpenDevice();
  in.StartInput();
  // The scripted service delivers on this thread, so nothing is taken until the loop runs.
  for (std::size_t i = 0; i < velmaro::MidiInputQueue::Capacity + 6; ++i)
    ASSERT_TRUE(midi.inject({0x90, 60, 1}));
  ASSERT_TRUE(midi.inject({0xFE}));  // filtered out, not dropped
  ASSERT_TRUE(pumpUntil([&] { return taken == velmaro::MidiInputQueue::Capacity; }));
  EXPECT_EQ(log.all(),
            (std::vector<std::string>{"input 0 (keys:out): 6 events dropped, the input queue was full"}));

  ASSERT_TRUE(midi.inject({0x90, 60, 1}));  // the count starts afresh
  ASSERT_TRUE(pumpUntil([&] { return taken == velmaro::MidiInputQueue::Capacity + 1; }));
  EXPECT_EQ(log.all().size(), 1u);
}

// Timing clock is timed where it arrived, with the backend's stamp, yet never enters the queue;
// OnClock runs on this thread only while clock stamps wait, and closing forgets them.
TEST_F(ScriptedComponents, ClockStampsAreKeptWhileTheClockItselfIsDropped) {
  TMidiInput in(midi);
  int inputCalls = 0, clockCalls = 0;
  std::vector<std::int64_t> stamps;
  in.OnMidiInput = [&](TMidiInput*) { ++inputCalls; };
  in.OnClock = [&](TMidiInput* sender) {
    ++clockCalls;
    EXPECT_EQ(sender, &in);
    for (std::int64_t t; sender->TakeClockTime(t);) stamps.push_back(t);
  };
  in.OpenDevice();
  in.StartInput();
  ASSERT_TRUE(midi.inject({0xF8}, 1'000'000'000));
  ASSERT_TRUE(midi.inject({0xF8}, 1'020'833'333));
  ASSERT_TRUE(midi.inject({0xFE}, 1'030'000'000));  // active sensing: neither clock nor event
  ASSERT_TRUE(midi.inject({0xF8}, 1'041'666'667));
  ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 3; }));
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{1'000'000'000, 1'020'833'333, 1'041'666'667}));
  EXPECT_GE(clockCalls, 1);
  EXPECT_EQ(in.PendingCount(), 0);
  EXPECT_EQ(inputCalls, 0);

  ASSERT_TRUE(midi.inject({0xF8}, 1'062'500'000));
  in.CloseDevice();
  const int callsBefore = clockCalls;
  QCoreApplication::processEvents();
  EXPECT_EQ(clockCalls, callsBefore);
  std::int64_t t = 0;
  EXPECT_FALSE(in.TakeClockTime(t));
  in.OpenDevice();
  EXPECT_FALSE(in.TakeClockTime(t));
}

// Ports that appear after start go to the end of the list; the entries listed keep their numbers,
// and one whose port has gone is refused like a device removed since start. An entry opens its
// port by name, wherever the system now counts it.
TEST_F(ScriptedComponents, NewDevicesAreAppendedAndEntriesKeepTheirNumbers) {
  TMidiOutput out(midi);
  TMidiInput in(midi);
  EXPECT_TRUE(out.ListNewDevices().empty());
  midi.setOutputDevices({"late:in", "monitor:in", "later:in"});  // synth:in gone, two new
  midi.setInputDevices({"keys:out", "pads:out", "drums:out"});
  EXPECT_EQ(out.ListNewDevices(), (std::vector<std::string>{"late:in", "later:in"}));
  EXPECT_TRUE(out.ListNewDevices().empty());  // only once
  EXPECT_EQ(in.ListNewDevices(), (std::vector<std::string>{"drums:out"}));
  EXPECT_EQ(out.DeviceCount(), 4);
  EXPECT_EQ(in.DeviceCount(), 3);

  try {
    out.setDeviceID(0);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
  out.setDeviceID(1);
  EXPECT_EQ(out.ProductName(), "monitor:in");
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 34);
  out.CloseDevice();
  out.setDeviceID(3);
  EXPECT_EQ(out.ProductName(), "later:in");
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 35);
  ASSERT_EQ(midi.sent().size(), 2u);
  EXPECT_EQ(midi.sent()[0].device, 1);  // the backend's own numbers of those ports now
  EXPECT_EQ(midi.sent()[1].device, 2);

  in.setDeviceID(2);
  EXPECT_EQ(in.ProductName(), "drums:out");
  in.OpenDevice();
  EXPECT_EQ(midi.inputDevice(), 2);

  // A port that comes back under a listed name is no new entry: its old entry opens it again.
  midi.setOutputDevices({"synth:in", "monitor:in"});
  EXPECT_TRUE(out.ListNewDevices().empty());
  out.CloseDevice();
  out.setDeviceID(0);
  EXPECT_EQ(out.ProductName(), "synth:in");
}

// Names as the ALSA sequencer's are written: they end in the client and port numbers, which the
// sequencer hands out afresh (the lowest free) to a program that starts again.
class NumberedNames : public ScriptedMidiBackend {
 public:
  std::string deviceIdentity(const std::string& name) const override {
    return velmaro::alsaNameWithoutAddress(name);
  }
};

// The chosen output and input go, and their programs come back under other numbers, korrin on
// synth's old one: each entry stands for its program's new port (opened again, never appended, its
// name kept as listed), the numbers alone never pair an entry with another program, and a second
// copy of a listed program is a device of its own.
TEST(NumberedDeviceNames, AnEntryFollowsItsProgramToOtherNumbers) {
  NumberedNames midi;
  midi.setOutputDevices({"Midi Through:Port-0 14:0", "korrin:in 128:0", "synth:in 129:0"});
  midi.setInputDevices({"keys:out 130:0"});
  TMidiOutput out(midi);
  TMidiInput in(midi);
  out.setDeviceID(1);
  ASSERT_TRUE(out.OpenDevice());
  in.setDeviceID(0);
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  in.StartInput();

  midi.setOutputDevices({"Midi Through:Port-0 14:0"});
  midi.setInputDevices({});
  std::string why;
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Gone);
  EXPECT_EQ(why, "The MIDI device korrin:in 128:0 is no longer connected");
  EXPECT_EQ(in.FollowDevice(), velmaro::DeviceFollow::Gone);

  midi.setOutputDevices(
      {"Midi Through:Port-0 14:0", "synth:in 128:0", "korrin:in 131:0", "korrin:inside 132:0"});
  midi.setInputDevices({"keys:out 129:0"});
  EXPECT_EQ(out.ListNewDevices(), (std::vector<std::string>{"korrin:inside 132:0"}));
  EXPECT_TRUE(in.ListNewDevices().empty());
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Back);
  EXPECT_EQ(out.ProductName(), "korrin:in 128:0");
  out.SendShortMessage(0xB0, 1, 34);
  ASSERT_FALSE(midi.sent().empty());
  EXPECT_EQ(midi.sent().back().device, 2) << "not korrin's new port";
  EXPECT_EQ(in.FollowDevice(), velmaro::DeviceFollow::Back);
  EXPECT_EQ(midi.inputDevice(), 0);

  // synth's entry, not chosen, stands for synth's new port too.
  out.CloseDevice();
  out.setDeviceID(2);
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 35);
  EXPECT_EQ(midi.sent().back().device, 1) << "not synth's new port";

  // A second korrin beside the one its entry stands for is another device.
  midi.setOutputDevices({"Midi Through:Port-0 14:0", "synth:in 128:0", "korrin:in 131:0",
                         "korrin:inside 132:0", "korrin:in 133:0"});
  EXPECT_EQ(out.ListNewDevices(), (std::vector<std::string>{"korrin:in 133:0"}));
  EXPECT_EQ(out.DeviceCount(), 5);
}

// The backends know no Qt, yet what they report lands in the components' category: here the
// system's backend, finding neither a sequencer nor a server, says so.
TEST(MidiLogCategory, CarriesTheBackendsLines) {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "the ALSA sequencer answers here";
  MidiLog log;
  const auto midi = velmaro::makeSystemMidiBackend();  // no JACK server runs in this process's namespace
  EXPECT_TRUE(midi->outputDevices().empty());
  ASSERT_EQ(log.all().size(), 2u);
  EXPECT_EQ(log.all().back(), "neither the ALSA sequencer nor a JACK server answers: no MIDI devices");
  EXPECT_EQ(log.all().front().rfind("no JACK server answers (status 0x", 0), 0u) << log.all().front();
}

}  // namespace
