// The preferences file: written by "save defaults", read back by the next start.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLineEdit>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/tick.h"
#include "fifo_unblocker.h"
#include "form_fixture.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Transmitter on, output 1 on channel 1, input 0 on channel 1, no dump, 150 BPM, 100 ms.
const Bytes kExample = {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x16, 0x43, 0x64, 0x00, 0x00, 0x00};

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrefsForm : public FormTest {
 protected:
  // The console lines after "searching for prefs ...".
  Lines LoadLines() const {
    const Lines all = LogLines();
    EXPECT_GE(all.size(), 3u);
    EXPECT_EQ(all[2], "searching for prefs " + PrefsPath() + "...");
    return Lines(all.begin() + 3, all.end());
  }
  // A fresh window and start, as the next run of the program would have.
  void Restart() {
    form.reset();
    errors.shown.clear();
    Start();
  }
  QStringList FolderEntries() const {
    return QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  }
};

TEST_F(PrefsForm, LoadAppliesEachFieldAsTheControlsAllow) {
  struct Case {
    const char* name;
    Bytes file;
    Lines lines;  // after "found! loading..."
    int outItem, outChannel, inItem, inChannel;
    bool dump, active;
    int delay;
    const char* field;
    float bpm;
    std::vector<std::string> shown;
  };
  // One case a row:
  // clang-format off
  const Case cases[] = {
      {"example", kExample, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, false, true, 100, "150", 150, {}},
      {"bytes after the 16th are ignored", {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x43, 0x64, 0x00, 0x00, 0x00, 0xFF, 0x07}, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, false, true, 100, "150", 150, {}},
      {"channels 0 and 200 held to the fields' range, no tempo stored", {0x00, 0x00, 0x00, 0x01, 0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF6, 0xFF, 0x00, 0x00}, {"[Korrin In] opened.", "[Pads] opened."}, 0, 1, 1, 16, false, false, 65526, "150.000", 150, {}},
      {"a stored tempo goes into the field", {0x02, 0x01, 0x10, 0x00, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xF7, 0x42, 0x70, 0x11, 0x00, 0x00}, {"[Synth] opened.", "[Keys] opened."}, 1, 16, 0, 3, true, true, 4464, "123.5", 123.5f, {}},
      {"an infinite tempo is not", {0xFF, 0x01, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7F, 0x64, 0x00, 0x00, 0x00}, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, true, true, 100, "150.000", 150, {}},
      {"nor a negative one", {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xC0, 0x64, 0x00, 0x00, 0x00}, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, false, true, 100, "150.000", 150, {}},
      // Written in exponent form they would read back as other digits ("1E-5" as 15).
      {"nor one too small to be written plainly", {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAC, 0xC5, 0x27, 0x37, 0x64, 0x00, 0x00, 0x00}, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, false, true, 100, "150.000", 150, {}},
      {"nor one too large", {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xEC, 0x78, 0xAD, 0x60, 0x64, 0x00, 0x00, 0x00}, {"[Synth] opened.", "[Keys] opened."}, 1, 1, 0, 1, false, true, 100, "150.000", 150, {}},
      // An input that selects nothing stops the load after the output; the rest stays as laid out.
      {"no input device stored", {0x01, 0x01, 0x05, 0xFF, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7, 0x42, 0xF4, 0x01, 0x00, 0x00}, {"[Synth] opened."}, 1, 5, -1, 1, false, false, 100, "150.000", 0, {"Invalid device ID."}},
      {"the stored input device is gone", {0x01, 0x00, 0x02, 0x02, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x16, 0x43, 0xF4, 0x01, 0x00, 0x00}, {"[Korrin In] opened."}, 0, 2, -1, 1, false, false, 100, "150.000", 0, {"Invalid device ID."}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(PrefsPath(), c.file);
    Restart();
    Lines lines = {"found! loading..."};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(LoadLines(), lines);
    EXPECT_EQ(errors.shown, c.shown);
    EXPECT_EQ(form->outCombo->ItemIndex(), c.outItem);
    EXPECT_EQ(form->outChanSpin->Value(), c.outChannel);
    EXPECT_EQ(form->state.outChannel, c.outChannel);
    EXPECT_EQ(form->inCombo->ItemIndex(), c.inItem);
    EXPECT_EQ(midi.inputDevice(), c.inItem < 0 ? std::nullopt : std::optional<int>(c.inItem));
    EXPECT_EQ(midi.inputStarted(), c.inItem >= 0);
    EXPECT_EQ(form->inChanSpin->Value(), c.inChannel);
    EXPECT_EQ(form->state.inChannel, c.inChannel);
    EXPECT_EQ(form->dumpCheck->isChecked(), c.dump);
    EXPECT_EQ(form->activeCheck->isChecked(), c.active);
    EXPECT_EQ(form->tickTimer->Enabled(), c.active);
    EXPECT_EQ(form->delaySpin->Value(), c.delay);
    EXPECT_EQ(form->BPMedit->text().toStdString(), c.field);
    EXPECT_EQ(form->state.bpm, c.bpm);
  }
}

// The device's own thread makes the ticks from what the window hands over. During the start-up
// the stored settings are applied a control at a time, the switch before the tempo: nothing may be
// handed over until the tempo is read too, or the first tick carries the tempo before it (none).
TEST_F(PrefsForm, TheTicksGetNothingUntilTheStartHasReadTheStoredTempo) {
  WriteBytes(PrefsPath(), kExample);  // switched on, 150 BPM
  std::vector<bool> onWhileStarting;
  Start([&](MainWindow& w) {
    QObject::connect(w.BPMedit, &QLineEdit::textChanged,
                     [&] { onWhileStarting.push_back(w.transmitter.running()); });
  });
  ASSERT_FALSE(onWhileStarting.empty()) << "the stored tempo was not written into the field";
  EXPECT_EQ(onWhileStarting, std::vector<bool>(onWhileStarting.size(), false));
  ASSERT_TRUE(form->transmitter.running());
  const std::optional<ShortMessage> first = form->transmitter.tick();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->data2, Tick(150.0f, 0.0f).value);
}

TEST_F(PrefsForm, AShortFileStopsTheStartBeforeAnythingIsApplied) {
  for (std::size_t size = 0; size < 16; ++size) {
    SCOPED_TRACE(size);
    WriteBytes(PrefsPath(), Bytes(kExample.begin(), kExample.begin() + static_cast<std::ptrdiff_t>(size)));
    Restart();
    EXPECT_EQ(LoadLines(), Lines{"found! loading..."});
    EXPECT_EQ(errors.shown, (std::vector<std::string>{"Versuch hinter dem Dateiende zu lesen."}));
    EXPECT_EQ(form->outCombo->ItemIndex(), -1);
    EXPECT_EQ(form->inCombo->ItemIndex(), -1);
    EXPECT_FALSE(midi.inputOpen());
    EXPECT_EQ(midi.openOutputCount(), 0);
    EXPECT_FALSE(form->activeCheck->isChecked());
    EXPECT_EQ(form->state.bpm, 0.0f);  // the start-up's last step did not run
    // The record holds what could be read.
    const auto record = EncodePrefs(form->state.prefs);
    Bytes expected(kExample.begin(), kExample.begin() + static_cast<std::ptrdiff_t>(size));
    expected.resize(16, 0x00);
    EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
  }
}

TEST_F(PrefsForm, AFolderOfThatNameIsNoFile) {
  ASSERT_TRUE(QDir(folder.path()).mkdir("Velmaro.prefs"));
  Start();
  EXPECT_EQ(LoadLines(), Lines{"not found"});
  EXPECT_TRUE(errors.shown.empty());
  EXPECT_EQ(form->state.bpm, 150.0f);
  EXPECT_EQ(form->state.prefsPath, PrefsPath());
}

TEST_F(PrefsForm, AFifoOfThatNameIsRefusedAndTheStartGoesOn) {
  FifoUnblocker fifo(PrefsPath());
  ASSERT_TRUE(fifo.made());
  Start();
  EXPECT_EQ(LoadLines(), Lines{"found! loading..."});
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Dateizugriff verweigert."}));
  EXPECT_EQ(form->state.bpm, 0.0f);  // the start-up ended at the load, as for any unreadable file
  // Saving over it is refused the same way, and it stays what it was.
  form->saveDefaultsButton->Click();
  EXPECT_EQ(errors.shown.size(), 2u);
  EXPECT_EQ(errors.shown.back(), "Dateizugriff verweigert.");
  struct stat st = {};
  ASSERT_EQ(::stat(PrefsPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PrefsForm, SaveWritesTheRecordByteForByte) {
  Start();
  ChooseOutput(1);
  ChooseInput(0);
  form->activeCheck->setChecked(true);
  form->saveDefaultsButton->Click();
  EXPECT_EQ(ReadBytes(PrefsPath()), kExample);
  EXPECT_EQ(LogLines().back(), "prefs saved!");
  EXPECT_EQ(FolderEntries(), QStringList{"Velmaro.prefs"});  // no temporary left behind

  // Nothing changed: the same bytes again.
  form->saveDefaultsButton->Click();
  EXPECT_EQ(ReadBytes(PrefsPath()), kExample);

  // Only the low 16 bits of the correction time are kept.
  struct Case {
    std::int64_t delay;
    std::uint8_t low, high;
  };
  for (const Case& c : {Case{-10, 0xF6, 0xFF}, Case{65536 + 4464, 0x70, 0x11}}) {
    form->delaySpin->setValue(c.delay);
    form->saveDefaultsButton->Click();
    const Bytes bytes = ReadBytes(PrefsPath());
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[12], c.low);
    EXPECT_EQ(bytes[13], c.high);
  }
  Restart();
  EXPECT_EQ(form->delaySpin->Value(), 4464);
}

TEST_F(PrefsForm, SaveWhilePausedOrCorrectingStoresTheTempoThePerformerComesBackTo) {
  struct Case {
    const char* what;
    std::function<void(MainWindow&)> enter;
    float sent;  // what goes out meanwhile
  } cases[] = {
      {"paused", [](MainWindow& f) { f.pauseButton->Click(); }, 0},
      {"slowed down", [](MainWindow& f) { f.slowDownButton->Click(); }, 123.5f},
      {"sped up", [](MainWindow& f) { f.speedUpButton->Click(); }, 153.5f},
      {"a beat delay", [](MainWindow& f) { f.measureButton->Click(); }, 33.375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    Start();
    ChooseOutput(0);
    ChooseInput(0);
    form->BPMedit->setText(QString("133.5"));
    c.enter(*form);
    ASSERT_EQ(form->state.bpm, c.sent);
    form->saveDefaultsButton->Click();
    const Bytes bytes = ReadBytes(PrefsPath());
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{0x00, 0x80, 0x05, 0x43}));  // 133.5
    EXPECT_EQ(form->state.bpm, c.sent);  // the save changes nothing
    EXPECT_TRUE(form->state.busy);
    // The next start shows and sends that tempo.
    Restart();
    EXPECT_EQ(form->state.bpm, 133.5f);
    EXPECT_EQ(form->BPMedit->text(), "133.5");
  }
}

TEST_F(PrefsForm, GapsLoadedFromTheFileAreWrittenBackUnchanged) {
  Bytes file = kExample;
  file[6] = 0xAA;
  file[7] = 0xBB;
  file[14] = 0xCC;
  file[15] = 0xDD;
  WriteBytes(PrefsPath(), file);
  Start();
  ASSERT_TRUE(errors.shown.empty());
  form->dumpCheck->setChecked(true);
  form->saveDefaultsButton->Click();
  file[5] = 0x01;
  EXPECT_EQ(ReadBytes(PrefsPath()), file);
}

TEST_F(PrefsForm, ASaveBeforeThePathIsKnownWorksItOutFirst) {
  // The window is built but the start-up never ran: nothing chosen, tempo 0.
  form = std::make_unique<MainWindow>(
      FormServices{midi, timers, clock, errors, [this] { return folder.path().toStdString(); }, separator});
  ASSERT_TRUE(form->state.prefsPath.empty());
  form->saveDefaultsButton->Click();
  EXPECT_TRUE(errors.shown.empty());
  EXPECT_EQ(form->state.prefsPath, PrefsPath());
  EXPECT_EQ(ReadBytes(PrefsPath()), (Bytes{0x00, 0xFF, 0x01, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x64, 0x00, 0x00, 0x00}));
  EXPECT_EQ(LogLines().back(), "prefs saved!");
}

// Takes on another effective user id for as long as it lives, so that a folder's permissions bind
// a test that runs as root.
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : previous_(::geteuid()) { active_ = ::seteuid(uid) == 0; }
  ~EffectiveUser() {
    if (active_) (void)::seteuid(previous_);
  }
  bool active() const { return active_; }

 private:
  uid_t previous_;
  bool active_ = false;
};

// Lowers the largest file this process may write, for as long as it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  bool active() const { return active_; }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
  bool active_ = false;
};

class RefusedSave : public PrefsForm {
 protected:
  void SetUp() override {
    Start();
    WriteBytes(PrefsPath(), kExample);
    ASSERT_EQ(::chmod(PrefsPath().c_str(), 0666), 0);
    before_ = LogLines().size();
  }
  void TearDown() override { ::chmod(folder.path().toLocal8Bit().constData(), 0755); }

  // The dialog shows the message, the old file is whole, no "prefs saved!" and no temporary file.
  void ExpectRefused(const std::string& shown) {
    EXPECT_EQ(errors.shown, (std::vector<std::string>{shown}));
    EXPECT_EQ(LogLines().size(), before_);
    EXPECT_EQ(ReadBytes(PrefsPath()), kExample);
    EXPECT_EQ(FolderEntries(), QStringList{"Velmaro.prefs"});
  }

  std::size_t before_ = 0;
};

TEST_F(RefusedSave, AFolderThatCannotBeWrittenIsAccessDenied) {
  ASSERT_EQ(::chmod(folder.path().toLocal8Bit().constData(), 0555), 0);
  {
    // Root writes anywhere; as another user the folder's permissions hold.
    std::optional<EffectiveUser> user;
    if (::geteuid() == 0) {
      user.emplace(65534);
      ASSERT_TRUE(user->active());
    }
    form->saveDefaultsButton->Click();
  }
  ExpectRefused("Dateizugriff verweigert.");
}

TEST_F(RefusedSave, AWriteThatRunsOutOfRoomLeavesTheOldFileWhole) {
  {
    FileSizeLimit limit(8);
    ASSERT_TRUE(limit.active());
    form->saveDefaultsButton->Click();
  }
  ExpectRefused("Zu wenig Speicherplatz.");
}

TEST_F(PrefsForm, AFolderWhoseNameIsTakenByAFileIsAnInvalidName) {
  const std::string taken = folder.path().toStdString() + "/taken";
  WriteBytes(taken, kExample);
  form = std::make_unique<MainWindow>(
      FormServices{midi, timers, clock, errors, [taken] { return taken; }, separator});
  form->RunStartup();
  EXPECT_EQ(LogLines().back(), "not found");
  const std::size_t before = LogLines().size();
  form->saveDefaultsButton->Click();
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Ungültiger Dateiname."}));
  EXPECT_EQ(LogLines().size(), before);
  EXPECT_EQ(ReadBytes(taken), kExample);
}

}  // namespace
}  // namespace velmaro::test
