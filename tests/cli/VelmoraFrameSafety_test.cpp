// velmora-frame never loses a user's file through a name: a source reached
// through a linked folder or a hard link is not overwritten, a name that is
// not UTF-8 is never taken for a look-alike, a device, pipe or socket is never
// replaced by a regular file, a replaced file keeps its mode and owner and
// its folder is synced, and pipes and standard streams are read or refused
// as a user expects.

#include "cli/VelmoraFrameProcess.h"
#include "core/bitmap/WorkingBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora {
namespace {

using test::FrameResult;
using test::FrameRun;
using test::RunFrame;

QString Exe() { return QStringLiteral(VELMORA_FRAME_EXE); }

class VelmoraFrameSafetyTest : public ::testing::Test {
protected:
  // Names that are not UTF-8 are beyond QTemporaryDir; the standard library
  // takes names as bytes.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(dir.path()).toStdString(), ignored);
  }

  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }
  QByteArray Native(const QString& name) const { return QFile::encodeName(Path(name)); }

  QString Picture(const QString& name, int w = 40, int h = 30) {
    QDir().mkpath(QFileInfo(Path(name)).absolutePath());
    WorkingBitmap b = test::Gradient24(w, h);
    b.SaveToFile(Path(name));
    return Path(name);
  }
  // A picture under a name given as raw bytes (relative to the folder).
  void PictureAt(const QByteArray& rawName, int w) {
    const QString plain = Picture(QStringLiteral("plain.bmp"), w, 30);
    ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), (QFile::encodeName(dir.path()) + '/' + rawName).constData()), 0);
  }
  QByteArray RawBytes(const QByteArray& rawName) const {
    QFile f;
    const int fd = ::open((QFile::encodeName(dir.path()) + '/' + rawName).constData(), O_RDONLY);
    if (fd < 0) return {};
    EXPECT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    return f.readAll();
  }
  // The bytes velmora-frame writes for `source` with the default values.
  QByteArray Framed(const QString& source) {
    const QString out = Path(QStringLiteral("expected-") + QFileInfo(source).fileName());
    FrameRun run;
    run.args = {source, out};
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QByteArray bytes = test::FileBytes(out);
    QFile::remove(out);
    return bytes;
  }
  // Runs `script` with sh in the folder, velmora-frame as "$0".
  FrameResult Shell(const QString& script, const QByteArray& input = {}) {
    QProcess p;
    test::SetUpFrameProcess(p, FrameRun{{}, {}, QStringLiteral("en_US.UTF-8"), dir.path(), {}, {}});
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, Exe()});
    if (!p.waitForStarted(60000)) {
      ADD_FAILURE() << "sh did not start";
      return {};
    }
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000)) << script.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            QString::fromLocal8Bit(p.readAllStandardError())};
  }
};

// --- one file under two names --------------------------------------------------

TEST_F(VelmoraFrameSafetyTest, ABatchNeverOverwritesASourceUnderAnotherName) {
  const QString original = Picture(QStringLiteral("OUT/x.bmp"));
  const QByteArray before = test::FileBytes(original);
  ASSERT_TRUE(QFile::link(Path(QStringLiteral("OUT")), Path(QStringLiteral("alias"))));
  const QString other = Picture(QStringLiteral("in/y.bmp"));
  // A hard link in the output folder to a source elsewhere.
  Picture(QStringLiteral("in/z.bmp"));
  QDir().mkpath(Path(QStringLiteral("OUT2")));
  ASSERT_EQ(::link(Native(QStringLiteral("in/z.bmp")).constData(), Native(QStringLiteral("OUT2/z.bmp")).constData()), 0);
  const QByteArray zBefore = test::FileBytes(Path(QStringLiteral("in/z.bmp")));
  ASSERT_TRUE(test::WriteFileBytes(Path(QStringLiteral("list")), QFile::encodeName(Path(QStringLiteral("alias/x.bmp"))) + '\n' +
                                                                      QFile::encodeName(other) + '\n'));

  struct Case { const char* name; QStringList args; QString refused; };
  const Case cases[] = {
      {"source through a linked folder", {QStringLiteral("-o"), Path(QStringLiteral("OUT")), Path(QStringLiteral("alias/x.bmp")), other},
       Path(QStringLiteral("alias/x.bmp"))},
      {"output folder through a link", {QStringLiteral("-o"), Path(QStringLiteral("alias")), Path(QStringLiteral("OUT/x.bmp")), other},
       Path(QStringLiteral("OUT/x.bmp"))},
      {"source in a list", {QStringLiteral("-o"), Path(QStringLiteral("OUT")), QStringLiteral("--files-from"), Path(QStringLiteral("list"))},
       Path(QStringLiteral("alias/x.bmp"))},
      {"hard link", {QStringLiteral("-o"), Path(QStringLiteral("OUT2")), Path(QStringLiteral("in/z.bmp")), other},
       Path(QStringLiteral("in/z.bmp"))},
  };
  for (const Case& c : cases) {
    FrameRun run;
    run.args = c.args;
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.refused + QStringLiteral(": the destination "))) << c.name << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("would overwrite one of the sources; file skipped"))) << c.name;
    // The rest of the batch goes on.
    EXPECT_TRUE(r.err.contains(QStringLiteral("1 framed, 1 failed, 0 too small"))) << c.name << "\n" << r.err.toStdString();
    EXPECT_EQ(test::FileBytes(original), before) << c.name;
    EXPECT_EQ(test::FileBytes(Path(QStringLiteral("in/z.bmp"))), zBefore) << c.name;
  }
}

// --- names are bytes -------------------------------------------------------------

TEST_F(VelmoraFrameSafetyTest, ANameThatIsNotUtf8IsNeverTakenForALookAlike) {
  // "\xFF.bmp" is not UTF-8; Qt's own decoding makes it "\xEF\xBF\xBD.bmp"
  // (U+FFFD), a different file, which is here too.
  PictureAt("\xFF.bmp", 40);
  PictureAt("\xEF\xBF\xBD.bmp", 44);
  PictureAt("\xEF\xBF\xBD-out.bmp", 48);
  const QByteArray lookAlikeOut = RawBytes("\xEF\xBF\xBD-out.bmp");
  Picture(QStringLiteral("photo.bmp"));

  FrameResult r = Shell(QStringLiteral("exec \"$0\" \"$(printf '\\377.bmp')\" out.bmp"));
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_EQ(r.err, QStringLiteral("velmora-frame: \\xff.bmp: the name is not UTF-8 and cannot be opened exactly as given; rename the file\n"));
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bmp"))));

  r = Shell(QStringLiteral("exec \"$0\" photo.bmp \"$(printf '\\377-out.bmp')\""));
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("\\xff-out.bmp: the name is not UTF-8"))) << r.err.toStdString();
  EXPECT_EQ(RawBytes("\xEF\xBF\xBD-out.bmp"), lookAlikeOut);

  // The look-alike's own name is UTF-8 and works as any other.
  r = Shell(QStringLiteral("exec \"$0\" \"$(printf '\\357\\277\\275.bmp')\" out.bmp"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(test::FileBytes(Path(QStringLiteral("out.bmp"))), Framed(Path(QString::fromUtf8("\xEF\xBF\xBD.bmp"))));

  // In a list: each such name fails on its own line, the others are framed.
  ASSERT_TRUE(test::WriteFileBytes(Path(QStringLiteral("list")), QByteArray("\xFF.bmp\0photo.bmp\0\xFE\xFD.bmp\0", 23)));
  r = Shell(QStringLiteral("exec \"$0\" -o framed --files-from list -0 -j 1"));
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("velmora-frame: \\xff.bmp: the name is not UTF-8"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("velmora-frame: \\xfe\\xfd.bmp: the name is not UTF-8"))) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("1 framed, 2 failed, 0 too small"))) << r.err.toStdString();
  EXPECT_EQ(QDir(Path(QStringLiteral("framed"))).entryList(QDir::Files), QStringList{QStringLiteral("photo.bmp")});
}

// --- what a destination may be -----------------------------------------------------

TEST_F(VelmoraFrameSafetyTest, ADeviceFifoOrSocketIsNeverReplaced) {
  const QString src = Picture(QStringLiteral("photo.bmp"));
  ASSERT_EQ(::mkfifo(Native(QStringLiteral("fifo.bmp")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(Path(QStringLiteral("fifo.bmp")), Path(QStringLiteral("to-fifo.bmp"))));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketPath = Native(QStringLiteral("socket.bmp"));
  ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  QStringList special = {QStringLiteral("fifo.bmp"), QStringLiteral("to-fifo.bmp"), QStringLiteral("socket.bmp")};
  // A null device of this folder's own (never the system's, which a run on
  // the old code would have replaced).
  if (::geteuid() == 0 && ::mknod(Native(QStringLiteral("mynull")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("mynull")), Path(QStringLiteral("out.png"))));
    special << QStringLiteral("mynull.bmp") << QStringLiteral("out.png");
    ASSERT_TRUE(QFile::link(Path(QStringLiteral("mynull")), Path(QStringLiteral("mynull.bmp"))));
  }
  for (const QString& name : special) {
    FrameRun run;
    run.args = {src, Path(name)};
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 1) << name.toStdString() << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("is not a regular file (a device, pipe or socket) and is not replaced")))
        << r.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(Native(name).constData(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name.toStdString() << " was replaced";
  }
  // A batch refuses it for that file only.
  QDir().mkpath(Path(QStringLiteral("o")));
  ASSERT_EQ(::mkfifo(Native(QStringLiteral("o/photo.bmp")).constData(), 0600), 0);
  FrameRun batch;
  batch.args = {QStringLiteral("-o"), Path(QStringLiteral("o")), src, Picture(QStringLiteral("in/other.bmp"))};
  const FrameResult r = RunFrame(batch);
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("1 framed, 1 failed"))) << r.err.toStdString();

  // A link to a regular file: its target is replaced, the link kept.
  const QString target = Picture(QStringLiteral("target.bmp"), 50, 30);
  ASSERT_TRUE(QFile::link(target, Path(QStringLiteral("link.bmp"))));
  FrameRun run;
  run.args = {src, Path(QStringLiteral("link.bmp"))};
  EXPECT_EQ(RunFrame(run).status, 0);
  EXPECT_TRUE(QFileInfo(Path(QStringLiteral("link.bmp"))).isSymLink());
  EXPECT_EQ(test::FileBytes(target), Framed(src));
}

TEST_F(VelmoraFrameSafetyTest, AReplacedFileKeepsItsModeAndOwner) {
  const QString src = Picture(QStringLiteral("photo.bmp"));
  struct Case { mode_t mode; bool root; };
  const Case cases[] = {{0444, true}, {0640, false}, {0604, false}, {02755, false}};
  for (const Case& c : cases) {
    if (c.root && ::geteuid() != 0) continue;  // only the administrator may replace a file it cannot write
    const QString out = Picture(QStringLiteral("out.bmp"), 50, 30);
    // The owner first: a change of owner clears the set-group bit.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(QFile::encodeName(out).constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(out).constData(), c.mode), 0);
    FrameRun run;
    run.args = {src, out};
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
    if (::geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(test::FileBytes(out), Framed(src));
    QFile::remove(out);
  }
}

// strace shows what the program asks of the system: after the rename (or the
// link of an anonymous file) that puts the file in place, the folder it is in
// is synced.
TEST_F(VelmoraFrameSafetyTest, TheFolderIsSyncedAfterTheRename) {
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "no strace(1) here";
  {
    QProcess probe;  // a container may forbid tracing
    probe.start(QStringLiteral("strace"), {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) GTEST_SKIP() << "strace cannot trace here";
  }
  const QString src = Picture(QStringLiteral("photo.bmp"));
  QDir().mkpath(Path(QStringLiteral("sub")));
  ASSERT_TRUE(QFile::link(Path(QStringLiteral("sub")), Path(QStringLiteral("via"))));
  for (const QString& destination : {Path(QStringLiteral("sub/out.bmp")), Path(QStringLiteral("via/out.jpg"))}) {
    QProcess p;
    QProcessEnvironment env = test::FrameEnvironment(QStringLiteral("en_US.UTF-8"));
    // LeakSanitizer cannot work under ptrace.
    if (test::kAddressSanitizer)
      env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=openat,linkat,rename,renameat,renameat2,fsync,fdatasync"),
                                       QStringLiteral("-o"), Path(QStringLiteral("trace")), Exe(), src, destination});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QStringList lines = QString::fromLocal8Bit(test::FileBytes(Path(QStringLiteral("trace")))).split(u'\n');
    qsizetype renamed = -1;
    for (qsizetype k = 0; k < lines.size(); ++k)
      if ((lines[k].contains(QStringLiteral("rename")) || lines[k].contains(QStringLiteral("linkat"))) &&
          lines[k].contains(QStringLiteral("out.")) && lines[k].endsWith(QStringLiteral("= 0")))
        renamed = k;
    ASSERT_GE(renamed, 0) << "no rename or link to the destination seen";
    // openat(AT_FDCWD, ".../sub", O_RDONLY|O_DIRECTORY|O_CLOEXEC) = N, then fsync(N) = 0
    const QRegularExpression opened(QStringLiteral("openat\\(AT_FDCWD, \"%1\", [^)]*O_DIRECTORY[^)]*\\) = (\\d+)")
                                        .arg(QRegularExpression::escape(QFileInfo(Path(QStringLiteral("sub"))).canonicalFilePath())));
    bool synced = false;
    for (qsizetype k = renamed + 1; k < lines.size() && !synced; ++k) {
      const QRegularExpressionMatch m = opened.match(lines[k]);
      if (!m.hasMatch()) continue;
      for (qsizetype j = k + 1; j < lines.size() && !synced; ++j)
        synced = lines[j].contains(QStringLiteral(" fsync(%1) ").arg(m.captured(1))) && lines[j].endsWith(QStringLiteral("= 0"));
    }
    EXPECT_TRUE(synced) << destination.toStdString() << "\n" << lines.mid(renamed).join(u'\n').toStdString();
  }
}

// --- pipes and standard streams ---------------------------------------------------

TEST_F(VelmoraFrameSafetyTest, AFifoOrDevStdinIsReadAsStandardInput) {
  const QString src = Picture(QStringLiteral("photo.bmp"));
  const QByteArray expected = Framed(src);
  ASSERT_EQ(::mkfifo(Native(QStringLiteral("pipe.bmp")).constData(), 0600), 0);
  FrameResult r = Shell(QStringLiteral("cat photo.bmp > pipe.bmp & exec \"$0\" pipe.bmp out.bmp"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(test::FileBytes(Path(QStringLiteral("out.bmp"))), expected);

  // In a batch too, named as given.
  r = Shell(QStringLiteral("cat photo.bmp > pipe.bmp & exec \"$0\" -o framed pipe.bmp"));
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(test::FileBytes(Path(QStringLiteral("framed/pipe.bmp"))), expected);

  FrameRun run;
  run.args = {QStringLiteral("/dev/stdin"), Path(QStringLiteral("stdin.bmp"))};
  run.input = test::FileBytes(src);
  r = RunFrame(run);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_EQ(test::FileBytes(Path(QStringLiteral("stdin.bmp"))), expected);

  r = Shell(QStringLiteral("printf 'GIF89a' > pipe.bmp & exec \"$0\" pipe.bmp out2.bmp"));
  EXPECT_EQ(r.status, 2) << r.err.toStdString();
  EXPECT_EQ(r.err, QStringLiteral("velmora-frame: %1: does not start like a JPEG, PNG, BMP, HEIF, AVIF, WebP or TIFF picture\n").arg(QStringLiteral("pipe.bmp")));
}

TEST_F(VelmoraFrameSafetyTest, ClosedStandardStreamsAreNamedAsSuch) {
  Picture(QStringLiteral("photo.bmp"));
  struct Case { QString script; const char* message; };
  const Case cases[] = {
      {QStringLiteral("exec \"$0\" - out.bmp <&-"), "velmora-frame: standard input: is closed\n"},
      {QStringLiteral("exec \"$0\" -o framed --files-from - <&-"), "velmora-frame: standard input: is closed\n"},
      {QStringLiteral("exec \"$0\" photo.bmp - --format bmp >&-"), "velmora-frame: standard output: is closed\n"},
  };
  for (const Case& c : cases) {
    const FrameResult r = Shell(c.script);
    EXPECT_EQ(r.status, 1) << c.script.toStdString() << "\n" << r.err.toStdString();
    EXPECT_EQ(r.err, QString::fromUtf8(c.message)) << c.script.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bmp"))));
}

// --- signals ----------------------------------------------------------------------

bool EmptyFolder(const QString& path) { return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

// Waits up to a minute for `ready`; false when it never came.
template <typename Ready>
bool WaitUntil(Ready ready) {
  for (int k = 0; k < 6000; ++k) {
    if (ready()) return true;
    QThread::msleep(10);
  }
  return false;
}

// A run that waits for the rest of standard input, and one that is framing:
// each signal ends it with 128 + the signal, and nothing is left behind, the
// spool of standard input included.
TEST_F(VelmoraFrameSafetyTest, SignalsEndARunCleanly) {
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  const QByteArray picture = test::FileBytes(Picture(QStringLiteral("photo.bmp"), 400, 300));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    QProcess p;
    test::SetUpFrameProcess(p, FrameRun{{}, {}, QStringLiteral("en_US.UTF-8"), dir.path(), temp, {}});
    p.start(Exe(), {QStringLiteral("-"), QStringLiteral("out.bmp")});
    ASSERT_TRUE(p.waitForStarted(60000));
    p.write(picture.left(picture.size() / 2));  // and the rest never comes
    ASSERT_TRUE(p.waitForBytesWritten(60000));
    // The spool is made once the first bytes are read.
    ASSERT_TRUE(WaitUntil([&] { return !EmptyFolder(temp); }));
    ::kill(static_cast<pid_t>(p.processId()), signal);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signal;
    EXPECT_EQ(p.exitCode(), 128 + signal);
    EXPECT_TRUE(EmptyFolder(temp)) << QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bmp"))));
  }

  // Framing a picture large enough to take a while into a PNG file.
  WorkingBitmap large = test::RandomPicture(3000, 2000, 24);
  large.SaveToFile(Path(QStringLiteral("large.bmp")));
  QProcess p;
  test::SetUpFrameProcess(p, FrameRun{{}, {}, QStringLiteral("en_US.UTF-8"), dir.path(), temp, {}});
  p.start(Exe(), {QStringLiteral("large.bmp"), QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("png")});
  ASSERT_TRUE(p.waitForStarted(60000));
  // Its standard output is spooled in the temporary folder while it runs.
  ASSERT_TRUE(WaitUntil([&] { return !EmptyFolder(temp); }));
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(EmptyFolder(temp));
}

// A batch stopped by Ctrl-C keeps what it finished, writes nothing half,
// and says what it did.
TEST_F(VelmoraFrameSafetyTest, AnInterruptedBatchReportsWhatItFinished) {
  const int total = 12;
  QStringList args = {QStringLiteral("-o"), Path(QStringLiteral("framed")), QStringLiteral("-j"), QStringLiteral("1"),
                      QStringLiteral("--format"), QStringLiteral("png")};
  WorkingBitmap picture = test::RandomPicture(1500, 1000, 24);
  for (int k = 0; k < total; ++k) {
    const QString name = Path(QStringLiteral("in/p%1.bmp").arg(k));
    QDir().mkpath(Path(QStringLiteral("in")));
    picture.SaveToFile(name);
    args << name;
  }
  QProcess p;
  test::SetUpFrameProcess(p, FrameRun{{}, {}, QStringLiteral("en_US.UTF-8"), dir.path(), {}, {}});
  p.start(Exe(), args);
  ASSERT_TRUE(p.waitForStarted(60000));
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(Path(QStringLiteral("framed/p0.png"))) || p.state() == QProcess::NotRunning; }));
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 128 + SIGINT);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  const QRegularExpression summary(QStringLiteral("^(\\d+) framed, 0 failed, 0 too small\nstopped by a signal; (\\d+) of %1 files not done\n$").arg(total));
  const QRegularExpressionMatch m = summary.match(err);
  ASSERT_TRUE(m.hasMatch()) << err.toStdString();
  const int framed = m.captured(1).toInt();
  EXPECT_GE(framed, 1);
  EXPECT_EQ(framed + m.captured(2).toInt(), total);
  // Only whole files, one for each that was framed, and no temporary file.
  const QStringList written = QDir(Path(QStringLiteral("framed"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(written.size(), framed) << written.join(u' ').toStdString();
  for (const QString& name : written) EXPECT_TRUE(name.endsWith(QStringLiteral(".png"))) << name.toStdString();
}

}  // namespace
}  // namespace velmora
