/*
 * Checks the settings store against real files in a temporary folder of each fixture test's own. A
 * test mostly puts bytes under the file's name, reads or saves through a QtSettingsStore made on
 * that path, and compares the file byte for byte through QFile, so that the store's own parser
 * does not vouch for what it wrote. The store reads the file afresh at each call, which lets a
 * test change the file between two calls on one store. The test of the per-user path touches no
 * settings file: it hands user_settings_path a played environment.
 */
#include "qt/qt_settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>
#include <vector>

namespace bt {
namespace {

// GoogleTest makes a new fixture object for each TEST_F, so no test sees files of another.
class QtSettingsStoreTest : public ::testing::Test {
 protected:
  QString path(const char* name = "Vantorel.conf") const { return dir_.filePath(name); }
  // The fallback "default" is a text that no test stores: getting it back means that the key was
  // not found, while a key that is there with nothing after its "=" gives "".
  std::string get(QtSettingsStore& s, const char* key, const char* fallback = "default") {
    return s.GetSetting(kSettingsApp, kSettingsSection, key, fallback);
  }
  // Opening with WriteOnly empties a file that is there, so nothing of an earlier round stays. The
  // QFile closes as the function returns, which flushes its buffer before a store reads the file.
  // A failed ASSERT leaves only this function; the calling test goes on.
  void write_file(const QByteArray& content) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  // A missing file and an empty one both come back as no bytes; tests for absence ask
  // QFile::exists instead.
  QByteArray read_file() {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Deletes the folder and what is in it when the fixture goes.
  QTemporaryDir dir_;
};

// A file that is not found is no problem to read_file: it yields empty content, the lookup finds
// no entry, and the caller's default is returned.
TEST_F(QtSettingsStoreTest, AbsentKeyGivesTheDefaultAndWritesNothing) {
  QtSettingsStore store(path());
  EXPECT_EQ(get(store, "CS", "1"), "1");
  EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(QtSettingsStoreTest, EveryTextReadsBackExactly) {
  // Texts QSettings' INI format would unquote, trim, split or take as a type.
  const char* values[] = {"0",
                          "1",
                          " 0",
                          "0 ",
                          "abc",
                          "",
                          "1,2",
                          "\"0\"",
                          "@Variant(0)",
                          "a=b",
                          "C:\\tmp",
                          "有",
                          "#not a comment",
                          "[x]"};
  QtSettingsStore store(path());
  // The first save makes the section and the key; each later one replaces the value in place, so
  // long texts, short ones and the empty one follow each other on the same line. "a=b" survives
  // because a line is split at its first "=", and "#not a comment" because the line itself starts
  // with the key.
  for (const char* v : values) {
    ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, "DATA", v)) << v;
    EXPECT_EQ(get(store, "DATA"), v);
    // A second store shares nothing with the first but the file, so the text must have come from
    // there.
    EXPECT_EQ(get(*std::make_unique<QtSettingsStore>(path()), "DATA"), v) << "a new store";
  }
}

TEST_F(QtSettingsStoreTest, KeysLandInTheSectionOfTheGivenFile) {
  QtSettingsStore store(path());
  for (const char* key : {"PORT", "SPEED", "DATA"})
    ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, key, "0"));
  ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, "COM1", "/dev/ttyUSB0"));
  // Keys stand in the order of saving, since a new one goes after the section's last entry. The
  // first save found no file and made the header too.
  EXPECT_EQ(read_file().toStdString(), "[Quillmere]\nPORT=0\nSPEED=0\nDATA=0\nCOM1=/dev/ttyUSB0\n");
}

TEST_F(QtSettingsStoreTest, SavingChangesOnlyTheValuesWritten) {
  struct Case {
    const char* name;
    QByteArray before;
    // Applied in this order, which decides where new keys land: the second new key goes after the
    // first.
    std::vector<std::pair<const char*, const char*>> saved;  // key, value
    QByteArray after;
  };
  // In the first case the value of "  PORT = 3" runs from just after "=" to before the CR, so " 3"
  // becomes "0" and the line reads "  PORT =0". DATA is new and goes after COM1, the section's
  // last line with a key, hence before "no equals sign"; CS then follows DATA. In the case cut
  // after a CR, "PORT=1\r" gets only the missing LF, then "DATA=0" without a line end, as the file
  // had none; saving X ends that line with CR LF first.
  const Case cases[] = {
      {"a hand-edited file",
       "; COM1 is the grey USB cable\r\n"
       "# written by hand\r\n"
       "[Other]\r\n"
       "PORT=5\r\n"
       "\r\n"
       "[ Quillmere ]\r\n"
       "  PORT = 3\r\n"
       "; the speed the handheld likes\r\n"
       "SPEED=1\r\n"
       "COM1=/dev/ttyUSB0\r\n"
       "no equals sign\r\n"
       "\r\n"
       "; the next one is not ours\r\n"
       "[Later]\r\n"
       "X=1\r\n",
       {{"PORT", "0"}, {"SPEED", " 2"}, {"DATA", "1"}, {"CS", ""}},
       "; COM1 is the grey USB cable\r\n"
       "# written by hand\r\n"
       "[Other]\r\n"
       "PORT=5\r\n"
       "\r\n"
       "[ Quillmere ]\r\n"
       "  PORT =0\r\n"
       "; the speed the handheld likes\r\n"
       "SPEED= 2\r\n"
       "COM1=/dev/ttyUSB0\r\n"
       "DATA=1\r\n"
       "CS=\r\n"
       "no equals sign\r\n"
       "\r\n"
       "; the next one is not ours\r\n"
       "[Later]\r\n"
       "X=1\r\n"},
      {"no section yet",
       "; a note\n[Other]\nA=1",
       {{"PORT", "0"}},
       "; a note\n[Other]\nA=1\n\n[Quillmere]\nPORT=0\n"},
      {"no line break at the end",
       "[Quillmere]\nPORT=1",
       {{"PORT", "2"}, {"DATA", "0"}},
       "[Quillmere]\nPORT=2\nDATA=0"},
      {"a key and the section twice: the last is the one read",
       "[Quillmere]\nPORT=1\n[Other]\nA=1\n[Quillmere]\nPORT=2\n\n",
       {{"PORT", "0"}, {"CS", "1"}},
       "[Quillmere]\nPORT=1\n[Other]\nA=1\n[Quillmere]\nPORT=0\nCS=1\n\n"},
      {"an empty section",
       "[Quillmere]\n\n[Other]\nA=1\n",
       {{"CS", "1"}},
       "[Quillmere]\nCS=1\n\n[Other]\nA=1\n"},
      {"bytes that are not UTF-8 in a note",
       "; \x83\x75\x83\x62\x83\x4E\n[Quillmere]\nPORT=1\n",
       {{"PORT", "有"}},
       "; \x83\x75\x83\x62\x83\x4E\n[Quillmere]\nPORT=有\n"},
      {"an empty file", "", {{"PORT", "0"}}, "[Quillmere]\nPORT=0\n"},
      {"a last line cut after the CR of its CR LF",
       "[Quillmere]\r\nPORT=1\r",
       {{"DATA", "0"}, {"X", "1"}},
       "[Quillmere]\r\nPORT=1\r\nDATA=0\r\nX=1"},
      {"the same in another section",
       "[Other]\r\nA=1\r",
       {{"PORT", "0"}},
       "[Other]\r\nA=1\r\n\r\n[Quillmere]\r\nPORT=0\r\n"},
  };
  for (const Case& c : cases) {
    // Key by key, and all at once as the dialog's OK does: the same file.
    for (bool at_once : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (at_once ? ", at once" : ", key by key"));
      // Puts the starting bytes back for the second round, which would otherwise begin with the
      // result of the first.
      write_file(c.before);
      QtSettingsStore store(path());
      if (at_once) {
        SettingsStore::Values values(c.saved.begin(), c.saved.end());
        ASSERT_TRUE(store.SaveSettings(kSettingsApp, kSettingsSection, values).is_ok());
      } else {
        for (const auto& [key, value] : c.saved) {
          ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, key, value).is_ok());
        }
      }
      EXPECT_EQ(read_file().toStdString(), c.after.toStdString());
      // CS saved as "" must read as "", not as the fallback: the key is there with an empty value.
      for (const auto& [key, value] : c.saved) EXPECT_EQ(get(store, key), value) << key;
    }
  }
}

TEST_F(QtSettingsStoreTest, TheFileIsReplacedWholeKeepingItsPermissionsAndItsLink) {
  const QByteArray before = "; mine\n[Quillmere]\nPORT=1\n";
  const QString target = path("real.conf");
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(before);
  }
  // The save puts a new file in place of this one, so 0600 is still there at the end only if it
  // was carried over.
  ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
  ASSERT_TRUE(QFile::link(target, path()));
  // A reader that opened the file before the save goes on reading it whole:
  // the save does not write into it.
  QFile reader(target);
  // Nothing is read through this descriptor until after the save. A write into the same file would
  // show PORT=0 here; a rename leaves the old file alive for whoever has it open.
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

  QtSettingsStore store(path());
  ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, "PORT", "0").is_ok());
  EXPECT_EQ(reader.readAll(), before);
  EXPECT_TRUE(QFileInfo(path()).isSymLink());
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "; mine\n[Quillmere]\nPORT=0\n");
  EXPECT_EQ(std::filesystem::status(target.toStdString()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The two entries are real.conf and the link to it. Hidden and system entries are counted as
  // well, so that a leftover with a leading dot would show.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2)
      << "no temporary file left beside it";
}

// What stands under the settings file's name may not be a file: it is
// neither waited on nor read without end, the defaults hold, the user is told
// once, and a save leaves it alone.
TEST_F(QtSettingsStoreTest, AFileThatCannotBeUsedGivesTheDefaultsAndIsToldOnce) {
  const std::string file = QFile::encodeName(path()).toStdString();
  // Each `make` puts one unusable thing under the file's name; `told` is a piece of the reason the
  // user must be given. An ASSERT inside a lambda leaves only that lambda.
  const struct {
    const char* name;
    std::function<void()> make;
    const char* told;
  } cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "名前付きパイプ"},
      {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", path())); }, "デバイス"},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path())); }, "フォルダ"},
      {"more than 1 MiB",
       [&] {
         // 19 bytes of settings and 1048576 of filler make 1048595, just over the limit. PORT=3
         // stands at the very start, so a store that used what it had read up to the limit would
         // answer "3" instead of the default.
         write_file("[Quillmere]\nPORT=3\n" + QByteArray(QtSettingsStore::kMaxFileBytes, ';'));
       },
       "大きすぎます"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, be it a pipe or a folder. A link is removed itself, not
    // what it points to.
    std::filesystem::remove_all(file);
    c.make();
    std::vector<std::string> told;
    QtSettingsStore store(path());
    store.set_problem_sink([&](const std::string& text) { told.push_back(text); });
    // Reads on another thread, so that a read that blocks on the pipe fails the test after ten
    // seconds instead of hanging it. `told` is filled from that thread and looked at only after
    // get() has returned.
    auto read = std::async(std::launch::async, [&] {
      std::vector<std::string> values;
      for (const char* key : {"PORT", "SPEED", "CS"}) values.push_back(get(store, key, "d"));
      return values;
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waited";
      // An open for reading waits until a pipe has a writer. Opening it for both ways does not
      // wait on Linux and counts as that writer, so the blocked thread can go on.
      int other_end = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
      read.wait();
      ::close(other_end);
    }
    EXPECT_EQ(read.get(), (std::vector<std::string>{"d", "d", "d"}));
    // Three keys were read, and each read met the same problem; only the first told of it.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("標準の設定を使います"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(file), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];

    // Saving reads the file first and refuses when that fails, since the new file would replace
    // content it never saw. That read meets the problem already told, so the count stays at one.
    EXPECT_FALSE(store.SaveSetting(kSettingsApp, kSettingsSection, "PORT", "1").is_ok());
    EXPECT_EQ(told.size(), 1u);
  }
  // Once it reads well again, a later problem is told again.
  std::filesystem::remove_all(file);
  write_file("[Quillmere]\nPORT=3\n");
  std::vector<std::string> told;
  QtSettingsStore store(path());
  store.set_problem_sink([&](const std::string& text) { told.push_back(text); });
  EXPECT_EQ(get(store, "PORT"), "3");
  std::filesystem::remove_all(file);
  ASSERT_TRUE(QDir().mkpath(path()));
  EXPECT_EQ(get(store, "PORT"), "default");
  EXPECT_EQ(told.size(), 1u);
}

// Line ends are mixed on purpose: the CR before an LF is dropped from the value, and lines ending
// in LF alone read the same way. The blanks around STOP go, the one after its "=" stays.
TEST_F(QtSettingsStoreTest, AHandEditedFileReadsAsWritten) {
  write_file(
      "; written by hand\r\n"
      "[Other]\n"
      "PORT=5\n"
      "\n"
      "[ Quillmere ]\r\n"
      "DATA= 0\r\n"
      "  STOP = abc\n"
      "COM1=/dev/ttyUSB0\n"
      "no equals sign\n");
  QtSettingsStore store(path());
  EXPECT_EQ(get(store, "DATA"), " 0");  // 7 data bits: a blank before the 0
  EXPECT_EQ(get(store, "STOP"), " abc");
  EXPECT_EQ(get(store, "COM1"), "/dev/ttyUSB0");
  // PORT stands only under [Other], and a key of another section does not count.
  EXPECT_EQ(get(store, "PORT"), "default");
  EXPECT_EQ(store.GetSetting(kSettingsApp, "Other", "PORT", ""), "5");
}

TEST_F(QtSettingsStoreTest, EditsMadeWhileRunningAreSeenAtTheNextRead) {
  QtSettingsStore store(path());
  ASSERT_TRUE(store.SaveSetting(kSettingsApp, kSettingsSection, "PORT", "0"));
  EXPECT_EQ(get(store, "PORT"), "0");
  // Changes the file behind the back of the store that has just saved and read it; an answer of
  // "0" below would mean that it remembers.
  write_file("[Quillmere]\nPORT=3\nCOM4=/dev/ttyUSB0\n");
  EXPECT_EQ(get(store, "PORT"), "3");
  EXPECT_EQ(get(store, "COM4"), "/dev/ttyUSB0");
}

TEST_F(QtSettingsStoreTest, SavingFailsWhenTheStoreCannotBeWritten) {
  // Places not even root can write: a regular file where the folder should
  // be, and a folder of the kernel's that takes no new files. The reason is
  // told in Japanese, in every locale.
  QFile blocker(path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  for (const QString& place :
       {path("blocker") + "/Vantorel.conf", QString("/proc/self/Vantorel.conf")}) {
    SCOPED_TRACE(place.toStdString());
    QtSettingsStore store(place);
    Status saved = store.SaveSetting(kSettingsApp, kSettingsSection, "PORT", "1");
    EXPECT_FALSE(saved.is_ok());
    const std::string told = saved.message();
    ASSERT_NE(told.find(place.toStdString()), std::string::npos) << told;
    // Only what follows the path is examined, as the path has small letters of its own.
    std::string reason = told.substr(told.find(place.toStdString()) + place.size());
    // An English reason would contain a to z; the bytes of Japanese text in UTF-8 lie outside that
    // range.
    EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](char c) {
      return c >= 'a' && c <= 'z';
    })) << told;
    EXPECT_EQ(store.GetSetting(kSettingsApp, kSettingsSection, "PORT", "0"), "0")
        << "a value that was not saved reads back";
  }
}

// Each case would come back as something else: "1\r" would lose its CR as part of the line end,
// "A=B" would be split into key A and value "B=1", " PORT" would be trimmed, and the text after
// the line break would start a section.
TEST_F(QtSettingsStoreTest, RefusesWhatItCouldNotReadBack) {
  QtSettingsStore store(path());
  struct Case {
    std::string app, section, key, value;
  } cases[] = {
      {kSettingsApp, kSettingsSection, "PORT", "1\n[Evil]"},
      {kSettingsApp, kSettingsSection, "PORT", "1\r"},
      {kSettingsApp, kSettingsSection, "A=B", "1"},
      {kSettingsApp, kSettingsSection, "A/B", "1"},
      {kSettingsApp, kSettingsSection, " PORT", "1"},
      {kSettingsApp, kSettingsSection, "", "1"},
      {kSettingsApp, "Quill/mere", "PORT", "1"},
      {"OtherApp", kSettingsSection, "PORT", "1"},
  };
  for (const Case& c : cases) {
    Status saved = store.SaveSetting(c.app, c.section, c.key, c.value);
    EXPECT_EQ(saved.code(), ErrorCode::kInvalidArgument) << c.section << "/" << c.key;
  }
  // The refusal comes before anything is opened for writing, so not even an empty file is made.
  EXPECT_FALSE(QFile::exists(path()));
  write_file("[Quillmere]\nPORT=3\n");
  // The file holds PORT=3, yet another application's name gets the default it passed.
  EXPECT_EQ(store.GetSetting("OtherApp", kSettingsSection, "PORT", "0"), "0");
}

// The environment is played by lambdas without captures, which convert to plain function pointers.
// A relative XDG_CONFIG_HOME is passed over for the home. The played home is /usr because a home
// must exist to be taken, as the last case shows.
TEST(UserSettingsPath, FollowsXdgConfigHomeThenHome) {
  using Env = std::optional<std::string> (*)(const char*);
  struct Case {
    Env env;
    std::optional<std::string> want;
  } cases[] = {
      {[](const char* n) -> std::optional<std::string> {
         return std::string(n) == "XDG_CONFIG_HOME" ? "/cfg" : "/usr";
       },
       "/cfg/Vantorel.conf"},
      {[](const char* n) -> std::optional<std::string> {
         return std::string(n) == "XDG_CONFIG_HOME" ? "relative" : "/usr";
       },
       "/usr/.config/Vantorel.conf"},
      {[](const char* n) -> std::optional<std::string> {
         if (std::string(n) == "HOME") return "/usr";
         return std::nullopt;
       },
       "/usr/.config/Vantorel.conf"},
      {[](const char*) -> std::optional<std::string> { return std::nullopt; }, std::nullopt},
      {[](const char*) -> std::optional<std::string> { return ""; }, std::nullopt},
      // A home that is not there is no place to make one in.
      {[](const char* n) -> std::optional<std::string> {
         if (std::string(n) == "HOME") return "/nonexistent/bt-home";
         return std::nullopt;
       },
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_settings_path(c.env), c.want);
}

// Without a place for the file (no usable home) the standard settings hold
// and saving says why, making no file or folder anywhere instead.
TEST_F(QtSettingsStoreTest, WithoutAPlaceTheDefaultsHoldAndSavingIsRefused) {
  // Braces, because with parentheses this line would declare a function.
  QtSettingsStore store{QString()};
  EXPECT_EQ(get(store, "CS", "1"), "1");
  const QString before = QDir::currentPath();
  // Were the empty path taken as a relative one, something would be made in the current folder;
  // the empty temporary folder stands in for it, so that this would show.
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  const Status saved = store.SaveSetting(kSettingsApp, kSettingsSection, "PORT", "2");
  // Goes back before the checks, so that the process is not left in a folder about to be deleted.
  ASSERT_TRUE(QDir::setCurrent(before));
  EXPECT_EQ(saved.code(), ErrorCode::kNotFound);
  EXPECT_NE(saved.message().find("ホームフォルダがありません"), std::string::npos)
      << saved.message();
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  EXPECT_EQ(get(store, "PORT", "0"), "0");
}

}  // namespace
}  // namespace bt
