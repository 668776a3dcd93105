// Files of bytes: exact reads, the error codes, and a replace that never leaves a broken file.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/file_io.h"

using namespace velmaro;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct FileFixture : ::testing::Test {
  QTemporaryDir dir;
  std::string Path(const char* name) const { return JoinPath(dir.path().toStdString(), name); }

  static void Put(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Nothing but the named files: no temporary left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path().toStdString())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static int CodeOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EInOutError& e) {
      return e.code();
    }
    return 0;
  }
};

Bytes Sixteen(std::uint8_t first) {
  Bytes b(16);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Runs f on a thread of its own without the capabilities that let root ignore file permissions, so
// that a folder or file without write permission refuses the test as it would refuse a user.
// Capabilities belong to the thread on Linux: the rest of the process keeps its own.
void AsOrdinaryUser(const std::function<void()>& f) {
  std::thread([&] {
    if (::geteuid() == 0) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
      ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    }
    f();
  }).join();
}

TEST_F(FileFixture, FileExistsCountsFilesButNotFolders) {
  Put(Path("Velmaro.prefs"), {});
  std::filesystem::create_directory(Path("folder.prefs"));
  EXPECT_TRUE(FileExists(Path("Velmaro.prefs")));  // even an empty one
  EXPECT_FALSE(FileExists(Path("folder.prefs")));
  EXPECT_FALSE(FileExists(Path("missing.prefs")));
}

TEST_F(FileFixture, ReadTakesExactlyTheBytesAskedForOrFailsWithTheCode) {
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    const char* what;
    const char* name;
    std::size_t fileSize;  // SIZE_MAX: no file written
    int code;
    std::size_t keptBytes;  // bytes of the file that must be in the buffer afterwards
  } cases[] = {
      {"exactly 16", "a", 16, 0, 16},   {"longer: the rest is not read", "b", 20, 0, 16},
      {"empty", "c", 0, 100, 0},        {"15 bytes", "d", 15, 100, 15},
      {"missing", "e", SIZE_MAX, 2, 0}, {"a folder", "folder", SIZE_MAX, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes content(c.fileSize == SIZE_MAX ? 0 : c.fileSize);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(0xA0 + i);
    if (c.fileSize != SIZE_MAX) Put(Path(c.name), content);
    std::array<std::uint8_t, 16> out;
    out.fill(0x11);
    const int code = CodeOf([&] { EXPECT_EQ(ReadFileBytes(Path(c.name), out), 16u); });
    EXPECT_EQ(code, c.code);
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i], i < c.keptBytes ? content[i] : 0x11) << i;
    }
  }
}

TEST_F(FileFixture, WriteReplacesTheWholeFileAndKeepsItsPermissions) {
  const std::string path = Path("Velmaro.prefs");
  WriteFileReplacing(path, Sixteen(1));
  EXPECT_EQ(Get(path), Sixteen(1));

  Put(path, Bytes(40, 0xEE));  // a longer file is replaced, not overwritten in part
  ::chmod(path.c_str(), 0640);
  WriteFileReplacing(path, Sixteen(7));
  EXPECT_EQ(Get(path), Sixteen(7));
  struct stat st = {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Velmaro.prefs"});
}

TEST_F(FileFixture, RefusedWriteLeavesTheOldFileWholeAndNoTemporary) {
  struct Case {
    const char* what;
    mode_t folderMode, fileMode;
  } cases[] = {
      {"folder cannot be written", 0555, 0644},
      {"file is read-only", 0755, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir folder;
    const std::string path = JoinPath(folder.path().toStdString(), "Velmaro.prefs");
    Put(path, Sixteen(1));
    ::chmod(path.c_str(), c.fileMode);
    ::chmod(folder.path().toLocal8Bit().constData(), c.folderMode);
    int code = 0;
    AsOrdinaryUser([&] { code = CodeOf([&] { WriteFileReplacing(path, Sixteen(9)); }); });
    ::chmod(folder.path().toLocal8Bit().constData(), 0755);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(Get(path), Sixteen(1));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Velmaro.prefs"});
  }
}

// The file size limit makes the system accept 8 of the 16 bytes and refuse the rest.
TEST_F(FileFixture, ShortWriteGives101AndLeavesTheOldFileWhole) {
  const std::string path = Path("Velmaro.prefs");
  Put(path, Sixteen(1));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  tight.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int code = CodeOf([&] { WriteFileReplacing(path, Sixteen(9)); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(Get(path), Sixteen(1));
  EXPECT_EQ(Entries(), std::vector<std::string>{"Velmaro.prefs"});
}

TEST(ExecutablePath, FolderOfTheRunningExecutableWithoutTrailingSeparator) {
  const std::string folder = ExecutableFolder();
  EXPECT_EQ(folder, QCoreApplication::applicationDirPath().toStdString());
  EXPECT_NE(folder.back(), '/');
  EXPECT_EQ(JoinPath(folder, "Velmaro.prefs"), folder + "/Velmaro.prefs");
}

}  // namespace
