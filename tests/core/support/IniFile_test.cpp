// The settings file: what reads give for every kind of stored text, that
// writes touch only their own line, and that nothing ever fails loudly.

#include "core/support/IniFile.h"
#include "core/support/Platform.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velmora {
namespace {

#ifdef Q_OS_WIN
// The line ending expected in files that the routines create from nothing. Tests that start from
// an existing file spell out its own endings instead.
constexpr const char* kEol = "\r\n";
#else
constexpr const char* kEol = "\n";
#endif

// The UTF-16 form of `text`, written out by hand.
QByteArray Utf16(const char16_t* text, bool littleEndian) {
  // Works on one code unit at a time and stops at the terminating zero, which is not copied. For
  // å, U+00E5, the bytes are E5 00 in little-endian order and 00 E5 in big-endian order.
  QByteArray bytes;
  for (; *text != 0; ++text) {
    const auto lo = static_cast<char>(*text & 0xFF);
    const auto hi = static_cast<char>(*text >> 8);
    bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
  }
  return bytes;
}

// Gives each test a fresh temporary folder and raw byte access to the files in it, so that what
// the routines store is checked without relying on their own reading.
class IniFile : public ::testing::Test {
protected:
  QString Path(const QString& name = QStringLiteral("settings.INI")) const { return dir_.filePath(name); }

  // The file is opened without text translation, so line endings reach the disk as given. It is
  // closed when f goes out of scope, before the routines under test open it.
  void Put(const QByteArray& bytes, const QString& name = QStringLiteral("settings.INI")) const {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
  QByteArray Get(const QString& name = QStringLiteral("settings.INI")) const {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir_;
};

TEST_F(IniFile, NoFileGivesEveryDefault) {
  const QString file = Path();
  EXPECT_EQ(IniReadString("Main", "FrameThickness", "8", file), "8");
  EXPECT_EQ(IniReadInteger("Main", "LightenCorner", 1, file), 1);
  // Asking with both defaults shows that the caller's value comes back and not a fixed one.
  EXPECT_TRUE(IniReadBool("Main", "BlackBorder", true, file));
  EXPECT_FALSE(IniReadBool("Main", "BlackBorder", false, file));
  EXPECT_FALSE(QFile::exists(file)) << "reading creates nothing";
}

TEST_F(IniFile, ReadsTextsAsStored) {
  // Blanks around names and values are trimmed first, then one matching pair of quotes is taken
  // off, so blanks inside the quotes survive. A mixed pair, a lone quote and quotes in the middle
  // stay as they are. A line is split at its first equals sign, so Equals yields a=b.
  Put("; written by hand\r\n"
      "Stray=before any section\r\n"
      "[Other]\r\n"
      "FrameThickness=99\r\n"
      "[MAIN]\r\n"
      "  frameTHICKNESS  =  abc  \r\n"
      "FrameDistinctness=\r\n"
      "FrameSmoothness=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Mixed=\"x'\r\n"
      "LoneQuote=\"\r\n"
      "Inner=a\"b\"c\r\n"
      ";Commented=1\r\n"
      "NoEquals\r\n"
      "Equals=a=b\r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "Unicode=blåbär\r\n"
      "[main]\r\n"
      "Later=in a second section of the same name\r\n"
      "[Empty]\r\n");
  // The default is a text that no line contains, so a key that was not found differs from one
  // stored empty. Later shows that the search does not go on into a second section of the same
  // name.
  const struct {
    const char *section, *key, *expected;
  } cases[] = {
      {"Main", "FrameThickness", "abc"},  // names case-blind, blanks trimmed
      {"Other", "FrameThickness", "99"},
      {"Main", "FrameDistinctness", ""},  // empty is empty, not the default
      {"Main", "FrameSmoothness", "  spaced  "},
      {"Main", "Single", "x"},
      {"Main", "Mixed", "\"x'"},
      {"Main", "LoneQuote", "\""},
      {"Main", "Inner", "a\"b\"c"},
      {"Main", "Commented", "<default>"},
      {"Main", ";Commented", "<default>"},
      {"Main", "NoEquals", "<default>"},
      {"Main", "Equals", "a=b"},
      {"Main", "Twice", "first"},
      {"Main", "Unicode", "blåbär"},
      {"Main", "Later", "<default>"},  // the first section of a name is the one
      {"Main", "Stray", "<default>"},
      {"Empty", "Anything", "<default>"},
      {"Missing", "FrameThickness", "<default>"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(IniReadString(k.section, k.key, "<default>", Path()), QString::fromUtf8(k.expected))
        << k.section << "/" << k.key;
}

TEST_F(IniFile, IntegersAndFlags) {
  // Hexadecimal is taken after 0x, 0X or $, so $10 is 16, but a prefix without valid digits is no
  // number. 2147483648 is one more than an int holds and gives the default instead of wrapping
  // round. A flag is true for any nonzero number, and words such as yes and true are not numbers.
  const struct {
    const char* stored;
    int asInteger;  // with default -99
    int asFlag;     // 1, 0, or -1 for "the default"
  } cases[] = {
      {"7", 7, 1},          {"0", 0, 0},           {"1", 1, 1},           {"2", 2, 1},
      {"-1", -1, 1},        {"0x3", 3, 1},         {"0X1f", 31, 1},       {"$10", 16, 1},
      {" 12 ", 12, 1},      {"+5", 5, 1},          {"0x", -99, -1},       {"0xZZ", -99, -1},
      {"0x-1", -99, -1},    {"abc", -99, -1},      {"yes", -99, -1},      {"true", -99, -1},
      {"", -99, -1},        {"2147483648", -99, -1}, {"1.5", -99, -1},    {"\"4\"", 4, 1},
  };
  for (const auto& k : cases) {
    // The same file is rewritten for each row, so a read that returned earlier contents would fail
    // here.
    Put(QByteArray("[Main]\nValue=") + k.stored + "\n");
    EXPECT_EQ(IniReadInteger("Main", "Value", -99, Path()), k.asInteger) << k.stored;
    // The two reads together tell three outcomes apart: 1 gives true twice, 0 gives false twice,
    // and −1 gives back whichever default was passed, as abc does.
    EXPECT_EQ(IniReadBool("Main", "Value", true, Path()), k.asFlag != 0) << k.stored;
    EXPECT_EQ(IniReadBool("Main", "Value", false, Path()), k.asFlag == 1) << k.stored;
  }
}

TEST_F(IniFile, ValuesAreCutAt2047CodeUnits) {
  const QByteArray longValue(3000, 'v');
  // One value lies above the limit and one exactly on it: 3000 characters shrink to 2047, while
  // 2047 come back whole.
  Put("[Main]\nLong=" + longValue + "\nExact=" + QByteArray(2047, 'e') + "\n");
  EXPECT_EQ(IniReadString("Main", "Long", "", Path()), QString(2047, u'v'));
  EXPECT_EQ(IniReadString("Main", "Exact", "", Path()), QString(2047, u'e'));
}

TEST_F(IniFile, FiveKeysFromNothingInOrder) {
  const QString file = Path();
  // The first write has to create both the file and the section; each later one adds its key after
  // the last, so the order of the calls is the order in the file.
  IniWriteString("Main", "FrameThickness", "8", file);
  IniWriteString("Main", "FrameDistinctness", "50", file);
  IniWriteString("Main", "FrameSmoothness", "50", file);
  IniWriteBool("Main", "BlackBorder", true, file);
  IniWriteInteger("Main", "LightenCorner", 1, file);
  const QByteArray eol(kEol);
  EXPECT_EQ(Get(), "[Main]" + eol + "FrameThickness=8" + eol + "FrameDistinctness=50" + eol + "FrameSmoothness=50" +
                       eol + "BlackBorder=1" + eol + "LightenCorner=1" + eol);
  // and they read back
  EXPECT_EQ(IniReadString("Main", "FrameThickness", "", file), "8");
  EXPECT_TRUE(IniReadBool("Main", "BlackBorder", false, file));
  EXPECT_EQ(IniReadInteger("Main", "LightenCorner", 0, file), 1);
}

TEST_F(IniFile, WritesKeepEveryOtherLine) {
  Put("; Velmora and a neighbour share this file\r\n"
      "\r\n"
      "[Neighbour]\r\n"
      "Colour=blue\r\n"
      "\r\n"
      "[main]\r\n"
      "  frameThickness = 12\r\n"
      "; the corner\r\n"
      "LightenCorner=3\r\n"
      "\r\n"
      "[Tail]\r\n"
      "Last=1");  // no line ending at the very end
  const QString file = Path();
  IniWriteString("Main", "FrameThickness", "abc", file);  // replaced in place, spelling and blanks kept
  IniWriteBool("Main", "BlackBorder", false, file);        // added after the section's last key
  IniWriteInteger("Extra", "Value", -42, file);            // a new section at the end
  IniWriteInteger("Main", "LightenCorner", 3, file);       // unchanged
  // New lines take the CRLF that the file already uses, whatever the platform. BlackBorder goes in
  // after the last key and before the blank line, so the gap between sections stays. The last line
  // gets the ending it lacked, as otherwise the new header would run on from Last=1.
  EXPECT_EQ(Get(),
            "; Velmora and a neighbour share this file\r\n"
            "\r\n"
            "[Neighbour]\r\n"
            "Colour=blue\r\n"
            "\r\n"
            "[main]\r\n"
            "  frameThickness = abc\r\n"
            "; the corner\r\n"
            "LightenCorner=3\r\n"
            "BlackBorder=0\r\n"
            "\r\n"
            "[Tail]\r\n"
            "Last=1\r\n"
            "[Extra]\r\n"
            "Value=-42\r\n");
}

TEST_F(IniFile, KeyAddedToASectionWithoutKeysAndToTheFirstOfTwin) {
  // The key exists only in the second section of the name, where reads do not look. Changing it
  // there would lose the value for every later read, so it has to be added to the first section.
  Put("[Main]\n[Main]\nX=1\n");
  IniWriteString("Main", "X", "2", Path());
  EXPECT_EQ(Get(), "[Main]\nX=2\n[Main]\nX=1\n");
  EXPECT_EQ(IniReadString("Main", "X", "", Path()), "2") << "what was written is what is read";
}

TEST_F(IniFile, EncodingAndByteOrderMarkKept) {
  // In the first row the byte F6 followed by r is not valid UTF-8, so the file counts as Latin-1
  // and å is stored as the single byte E5. With the UTF-8 mark the same letter becomes C3 A5.
  const struct {
    const char* name;
    QByteArray before, after;
  } cases[] = {
      {"Latin-1 file keeps its bytes", "[N]\nName=Bj\xF6rk\n[Main]\nA=1\n", "[N]\nName=Bj\xF6rk\n[Main]\nA=\xE5\n"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[Main]\nA=1\n", "\xEF\xBB\xBF[Main]\nA=\xC3\xA5\n"},
      {"UTF-16 little-endian", Utf16(u"\uFEFF[Main]\nA=1\n", true), Utf16(u"\uFEFF[Main]\nA=\u00E5\n", true)},
      {"UTF-16 big-endian", Utf16(u"\uFEFF[Main]\r\nA=1\r\n", false), Utf16(u"\uFEFF[Main]\r\nA=\u00E5\r\n", false)},
  };
  for (const auto& k : cases) {
    Put(k.before);
    IniWriteString("Main", "A", QStringLiteral("å"), Path());
    EXPECT_EQ(Get(), k.after) << k.name;
    EXPECT_EQ(IniReadString("Main", "A", "", Path()), QStringLiteral("å")) << k.name;
  }
  // A Latin-1 file that has to take a character beyond Latin-1 becomes UTF-8.
  Put("[N]\nName=Bj\xF6rk\n[Main]\nA=1\n");
  IniWriteString("Main", "A", QStringLiteral("€"), Path());
  // The line that was not written to changes its bytes as well, F6 becoming C3 B6, because a file
  // has one encoding throughout; its text stays the same.
  EXPECT_EQ(Get(), "[N]\nName=Bj\xC3\xB6rk\n[Main]\nA=\xE2\x82\xAC\n");
  EXPECT_EQ(IniReadString("N", "Name", "", Path()), QStringLiteral("Björk"));
}

TEST_F(IniFile, FailuresChangeNothing) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
  // The length is given because the literal contains a zero byte, at which the text would
  // otherwise end after three bytes.
  Put(QByteArray("\xFF\xFE[\0M", 5), "odd-utf16.INI");  // a byte-order mark, then half a character
  Put("[Main]\nA=1\n", "kept.INI");
  const QByteArray oddBefore = Get("odd-utf16.INI");
  const QString missingFolder = Path("no/such/folder/settings.INI");

  // Folders missing from a path that the caller names are not created; the value is dropped
  // without an exception.
  IniWriteString("Main", "A", "2", missingFolder);
  EXPECT_FALSE(QFile::exists(missingFolder));
  EXPECT_EQ(IniReadString("Main", "A", "default", missingFolder), "default");

  IniWriteString("Main", "A", "2", Path("folder"));
  EXPECT_TRUE(QFileInfo(Path("folder")).isDir());
  EXPECT_EQ(IniReadString("Main", "A", "default", Path("folder")), "default");

  IniWriteString("Main", "A", "2", Path("odd-utf16.INI"));  // unreadable files are never rewritten
  EXPECT_EQ(Get("odd-utf16.INI"), oddBefore);

  // Text that would break the file's lines apart is not written.
  const struct {
    const char *section, *key, *value;
  } refused[] = {
      {"Main", "A", "1\n[Evil]\nB=2"}, {"Main", "A", "1\r"},   {"Ma]in", "A", "1"}, {"Main", "A=B", "1"},
      {"Main", ";A", "1"},             {"Main", "[A", "1"},    {"", "A", "1"},      {"Main", "", "1"},
      {"Ma\nin", "A", "1"},            {"Main", "A\nB", "1"},
  };
  // Each of these texts would read back as something else. The line break in the first value would
  // start a real section, a key beginning with a semicolon would become a comment, and A=B would
  // be read as the key A.
  for (const auto& k : refused) {
    IniWriteString(k.section, k.key, k.value, Path("kept.INI"));
    EXPECT_EQ(Get("kept.INI"), "[Main]\nA=1\n") << k.section << "/" << k.key << "/" << k.value;
  }
}

TEST_F(IniFile, WriteProtectedFolderLosesTheValueAndLeavesTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions are not enforced";
  ASSERT_TRUE(QDir(dir_.path()).mkdir("locked"));
  Put("[Main]\nA=1\n", "locked/settings.INI");
  // Only the folder loses its write permission, while the file inside keeps its own. The new value
  // is still expected to be lost, and the old contents to stay whole.
  QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  IniWriteString("Main", "A", "2", Path("locked/settings.INI"));
  IniWriteString("Main", "B", "3", Path("locked/new.INI"));
  // The permission is given back before the checks, so that the temporary folder can be emptied
  // even if one of them fails.
  QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(Get("locked/settings.INI"), "[Main]\nA=1\n");
  EXPECT_FALSE(QFile::exists(Path("locked/new.INI")));
}

// What the settings routines write to standard error while `run` runs.
template <typename Run>
QByteArray StandardErrorOf(const QString& capture, Run run) {
  // Text still buffered from before belongs to the old target, so it is flushed before the
  // descriptor is redirected.
  std::fflush(stderr);
  // Keeps a second descriptor on the real standard error, the only way back once dup2 has replaced
  // it. Working on descriptors catches output whichever library writes it.
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(QFile::encodeName(capture).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  run();
  // Flushed while the capture file is still in place; later the text would go to the real standard
  // error and be missing from the result.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  QFile f(capture);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file the routines cannot use is never rewritten, and the user hears why
// once, instead of a window that silently stops keeping its values.
TEST_F(IniFile, AFileThatCannotBeUsedIsNamedOnceOnStandardError) {
  // Eleven bytes of settings and 4 MiB of semicolons make a file just over the limit. The filler
  // is one long comment line, so the size is the only thing wrong with it.
  QByteArray large = "[Main]\nA=1\n";
  large += QByteArray(4 * 1024 * 1024, ';');
  Put(large, "large.INI");
  Put("[Main]\nA=1\n", "fine.INI");
  // Four calls meet the large file and must produce one message between them. The usable file in
  // the middle must produce none, and the missing folder gets a message of its own.
  const QByteArray said = StandardErrorOf(Path("stderr.txt"), [&] {
    EXPECT_EQ(IniReadString("Main", "A", "default", Path("large.INI")), "default");
    IniWriteString("Main", "A", "2", Path("large.INI"));
    IniWriteInteger("Main", "B", 3, Path("large.INI"));
    EXPECT_EQ(IniReadInteger("Main", "A", 7, Path("large.INI")), 7);
    IniWriteString("Main", "A", "2", Path("fine.INI"));
    EXPECT_EQ(IniReadString("Main", "A", "default", Path("fine.INI")), "2");
    IniWriteString("Main", "A", "2", Path("no/such/folder/x.INI"));
  });
  EXPECT_EQ(Get("large.INI"), large);
  const QList<QByteArray> lines = said.split('\n');
  // Two messages that each end in a line break split into three parts, the last one empty.
  ASSERT_EQ(lines.size(), 3) << said.toStdString();
  EXPECT_EQ(lines[0], "velmora: the settings file " + QFile::encodeName(Path("large.INI")) +
                          " cannot be used (larger than 4 MiB); the values are not kept");
  // Only the beginning is compared, leaving the reason given for this file open.
  EXPECT_TRUE(lines[1].startsWith("velmora: the settings file " + QFile::encodeName(Path("no/such/folder/x.INI")))) << said.toStdString();
  EXPECT_EQ(lines[2], "");
}

TEST_F(IniFile, EmptyFileNameMeansBesideTheExecutable) {
  ScopedPlatformOverride restore;
  const QString exe = Path("velmora.bin");
  Platform().executablePath = [exe] { return exe; };
  // An empty file name stands for the program's own settings file, here velmora.INI next to
  // velmora.bin.
  IniWriteInteger("Main", "LightenCorner", 4, QString());
  EXPECT_EQ(Get("velmora.INI"), QByteArray("[Main]") + kEol + "LightenCorner=4" + kEol);
  EXPECT_EQ(IniReadInteger("Main", "LightenCorner", 1, QString()), 4);

  // Without a known executable there is no settings file, not one in the
  // current folder.
  Platform().executablePath = [] { return QString(); };
  IniWriteInteger("Main", "LightenCorner", 2, QString());
  // Replacing the extension of an empty path could yield the bare name .INI, which would land in
  // the current folder.
  EXPECT_FALSE(QFile::exists(".INI"));
  // The default is 1, while 4 and 2 were written above, so neither of those values may turn up
  // here.
  EXPECT_EQ(IniReadInteger("Main", "LightenCorner", 1, QString()), 1);
}

TEST(SettingsFileIn, BesideTheExecutableOrInTheUsersFolder) {
  // Without an executable path the answer is empty. A program under /usr/ uses the configuration
  // folder even when its own is writable, and elsewhere the writable flag decides; with no
  // configuration folder the file stays beside the executable. The path is resolved before the
  // test for /usr/, so /usr/../opt/velmora does not count as installed, though the result keeps
  // the path as given. /usrlocal shows that a whole folder name must match.
  const struct {
    const char* executable;
    bool writable;
    const char* config;
    const char* settings;
  } cases[] = {
      {"/opt/velmora/velmora", true, "/home/u/.config/velmora", "/opt/velmora/velmora.INI"},
      {"/usr/bin/velmora", false, "/home/u/.config/velmora", "/home/u/.config/velmora/velmora.INI"},
      {"/usr/local/bin/velmora.bin", false, "/home/u/.config/velmora", "/home/u/.config/velmora/velmora.INI"},
      {"/usr/bin/velmora", false, "", "/usr/bin/velmora.INI"},
      // Installed for everyone: the user's folder even when the administrator
      // runs it and could write beside it.
      {"/usr/bin/velmora", true, "/root/.config/velmora", "/root/.config/velmora/velmora.INI"},
      {"/usr/local/bin/velmora", true, "/root/.config/velmora", "/root/.config/velmora/velmora.INI"},
      {"/usr/../opt/velmora", true, "/root/.config/velmora", "/usr/../opt/velmora.INI"},
      {"/usrlocal/velmora", true, "/root/.config/velmora", "/usrlocal/velmora.INI"},
      {"", false, "/home/u/.config/velmora", ""},
  };
  for (const auto& k : cases)
    EXPECT_EQ(SettingsFileIn(QString::fromUtf8(k.executable), k.writable, QString::fromUtf8(k.config)),
              QString::fromUtf8(k.settings))
        << k.executable << " writable " << k.writable;
}

// An installed program (its folder not writable) keeps its values in the
// user's configuration folder, which is made on the first write.
TEST_F(IniFile, InstalledProgramKeepsItsValuesInTheUsersFolder) {
  ScopedPlatformOverride restore;
  ASSERT_TRUE(QDir(dir_.path()).mkdir("bin"));
  const QString exe = Path("bin/velmora");
  const QString config = Path("home/.config/velmora");
  Platform().executablePath = [exe] { return exe; };
  // The answer is fixed because the temporary folder really is writable and would otherwise be
  // chosen.
  Platform().folderWritable = [](const QString&) { return false; };
  Platform().userConfigFolder = [config] { return config; };
  // The name is known before the folder exists; only the write that follows creates the folder and
  // its missing parents.
  EXPECT_EQ(ProgramSettingsFile(), config + "/velmora.INI");
  IniWriteInteger("Main", "LightenCorner", 3, QString());
  IniWriteString("Main", "FrameThickness", "12", QString());
  EXPECT_EQ(Get("home/.config/velmora/velmora.INI"),
            QByteArray("[Main]") + kEol + "LightenCorner=3" + kEol + "FrameThickness=12" + kEol);
  EXPECT_EQ(IniReadInteger("Main", "LightenCorner", 1, QString()), 3);
  EXPECT_FALSE(QFile::exists(Path("bin/velmora.INI")));
}

// The default seam asks the system: a folder on a read-only mount is not
// writable even for root, who may write everywhere else.
TEST_F(IniFile, ReadOnlyFolderOfTheExecutableIsDetected) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("bin"));
  const QString bin = Path("bin");
  // Undoes the set-up on every way out, including the skip below, which returns from the test. The
  // unmount comes first, because until then the path leads to the read-only mount and not to the
  // folder itself. As a local object it is destroyed before dir_, which can then delete the
  // folder.
  struct Restore {
    QByteArray at;
    bool mounted = false;
    QString folder;
    ~Restore() {
      // MNT_DETACH takes the mount out of the tree at once, even if something still uses it.
      if (mounted) umount2(at.constData(), MNT_DETACH);
      QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  } restore{bin.toLocal8Bit(), false, bin};
  // Permission bits do not stop root, so root needs a read-only mount. Making one takes a
  // privilege that root in a container may lack, hence the skip.
  if (geteuid() == 0) {
    if (mount("tmpfs", restore.at.constData(), "tmpfs", MS_RDONLY, "size=16k") != 0)
      GTEST_SKIP() << "running as root, where permissions are not enforced, and no read-only mount can be made: "
                   << std::strerror(errno);
    // Set only after the mount has succeeded, so that the destructor does not unmount something
    // that was never mounted.
    restore.mounted = true;
  } else {
    QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  // Returns to the default hooks, so that the next two lines ask the real system.
  ResetPlatform();
  EXPECT_FALSE(Platform().folderWritable(bin));
  // The parent folder must still count as writable, or a check that refuses everything would pass.
  EXPECT_TRUE(Platform().folderWritable(dir_.path()));

  ScopedPlatformOverride platform;
  const QString exe = Path("bin/velmora");
  const QString config = Path("config/velmora");
  // Only the two paths are replaced; folderWritable stays real, so the choice of file rests on the
  // detection just tested.
  Platform().executablePath = [exe] { return exe; };
  Platform().userConfigFolder = [config] { return config; };
  EXPECT_EQ(ProgramSettingsFile(), config + "/velmora.INI");
}

TEST(SettingsFileFor, ExtensionOfTheFileNameReplaced) {
  // Only what follows the last dot of the file name is replaced, so velmora.tar.gz keeps .tar and
  // the dot in the folder v.1 is left alone. A trailing dot is not doubled, a backslash counts as
  // a separator too, and an empty path stays empty instead of becoming .INI.
  const struct {
    const char *executable, *settings;
  } cases[] = {
      {"/opt/velmora/velmora", "/opt/velmora/velmora.INI"},
      {"/opt/velmora/velmora.bin", "/opt/velmora/velmora.INI"},
      {"/opt/v.1/velmora", "/opt/v.1/velmora.INI"},
      {"/opt/v/velmora.tar.gz", "/opt/v/velmora.tar.INI"},
      {"/opt/v/velmora.", "/opt/v/velmora.INI"},
      {"C:\\Tools\\Variz.exe", "C:\\Tools\\Variz.INI"},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(SettingsFileFor(k.executable), k.settings) << k.executable;
}

}  // namespace
}  // namespace velmora
