// velmora-frame, driven as a user would: statuses, messages and batches.
// Every run is capped (CapResources), so that a hostile input whose guard
// has regressed fails its test instead of filling the machine.

#include "core/bitmap/WorkingBitmap.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace velmora {
namespace {

// The result of one finished run. A status of -1 stands for a run that did not exit normally; no
// test expects it, so a crash fails the status check.
struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

// Runs the built program to its end and collects what it printed. The language defaults to US
// English, so tests can compare English messages whatever locale the machine uses.
Outcome Frame(const QStringList& args, const QString& lang = QStringLiteral("en_US.UTF-8")) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // LC_ALL outranks LC_MESSAGES, which outranks LANG. Clearing the first two and then setting LANG
  // and LC_ALL to one value keeps the caller's own locale from reaching the messages.
  env.remove(QStringLiteral("LC_ALL"));
  env.remove(QStringLiteral("LC_MESSAGES"));
  env.insert(QStringLiteral("LANG"), lang);
  env.insert(QStringLiteral("LC_ALL"), lang);
  // Options already in the caller's environment are kept. The caps go after them, joined by the
  // colon that separates sanitizer options; with nothing there before, the colon is left out.
  if (test::kAddressSanitizer) {
    const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (options.isEmpty() ? QString() : options + QLatin1Char(':')) + QLatin1String(test::kSanitizerCaps));
  }
  p.setProcessEnvironment(env);
  // The modifier runs in the child between fork and exec, so the limits bind the program under
  // test and not the test process itself.
  p.setChildProcessModifier([] { test::CapResources(); });
  p.start(QStringLiteral(VELMORA_FRAME_EXE), args);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns an Outcome.
  EXPECT_TRUE(p.waitForFinished(60000));
  // An exit code has meaning only after a normal exit, so a run ended by a signal is reported as
  // -1.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

class VelmoraFrameTest : public ::testing::Test {
protected:
  // Googletest builds a new fixture for each test, so every test starts with an empty folder of
  // its own, and names such as out.bmp cannot clash between tests.
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }
  // Writes a gradient picture into the test's folder and returns its full path. Tests about the
  // size limit pass smaller dimensions than the default 40 × 30.
  QString Picture(const QString& name, int w = 40, int h = 30) {
    WorkingBitmap b = test::Gradient24(w, h);
    b.SaveToFile(Path(name));
    return Path(name);
  }
  // A file that cannot be opened is recorded as a failure and read as an empty array; the test
  // goes on from there.
  static QByteArray Bytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
  }
  // Writes plain text under a picture's name. The file exists and its extension is supported, so
  // it passes the argument checks and fails only when read: status 1, not 2.
  QString Junk(const QString& name) {
    QFile f(Path(name));
    if (!f.open(QIODevice::WriteOnly) || f.write("no picture here") < 0) ADD_FAILURE() << "cannot write " << name.toStdString();
    return Path(name);
  }
};

// QProcess connects the program's output to pipes, so it sees no terminal. ProgressOnlyOnATerminal
// covers the opposite case.
TEST_F(VelmoraFrameTest, SingleFileFramesQuietlyWhenNotATerminal) {
  const QString src = Picture(QStringLiteral("a.bmp"));
  const Outcome o = Frame({src, Path(QStringLiteral("b.PNG"))});
  EXPECT_EQ(o.status, 0) << o.err.toStdString();
  EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
  QFile f(Path(QStringLiteral("b.PNG")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A PNG file starts with byte 0x89 and then the letters PNG, so its first four bytes end with
  // them. The capital extension shows that the format is chosen without regard to case.
  EXPECT_TRUE(f.read(4).endsWith("PNG"));
}

// The statuses told apart here: 0 for framed, 1 for a file that could not be read or written, 2
// for a wrong argument and 3 for a picture too small for its frame.
TEST_F(VelmoraFrameTest, StatusesAndMessages) {
  const QString good = Picture(QStringLiteral("good.bmp"));
  // 17 pixels wide is refused at the default settings but passes with thickness 7 and no black
  // border: two sides of 7 take 14 columns and leave 3.
  const QString small = Picture(QStringLiteral("small.bmp"), 17, 40);
  const QString junk = Junk(QStringLiteral("junk.jpg"));
  const QString gif = Picture(QStringLiteral("photo.gif"));
  const QString out = Path(QStringLiteral("out.bmp"));
  // The message need only occur somewhere in the error output. An empty one is found in any text,
  // so the rows with status 0 check the status alone.
  struct Case { QStringList args; int status; const char* message; };
  // Some thickness values probe the number parsing. 4294967297 is 2^32 + 1 and would become a
  // valid 1 if cut to 32 bits; " 8" must fail for its leading space; "0256" is accepted as a
  // number in range, so it ends with 3 (too small) and not with 2.
  const Case cases[] = {
      {{Path(QStringLiteral("missing.bmp")), out}, 2, "Specify an existing file."},
      {{dir.path(), out}, 2, "Specify an existing file."},
      {{good, out, QStringLiteral("-t"), QStringLiteral("257")}, 2, "Specify an integer value between 1 and 256 for the frame thickness (-t)."},
      {{good, out, QStringLiteral("-t"), QStringLiteral("0")}, 2, "Specify an integer value between 1 and 256 for the frame thickness (-t)."},
      {{good, out, QStringLiteral("-t"), QStringLiteral(" 8")}, 2, "frame thickness"},
      {{good, out, QStringLiteral("-t"), QStringLiteral("4294967297")}, 2, "frame thickness"},
      {{good, out, QStringLiteral("--distinctness=101")}, 2, "Specify an integer value between 1 and 100 for the frame distinctness (-d)."},
      {{good, out, QStringLiteral("-s"), QStringLiteral("0")}, 2, "Specify an integer value between 1 and 100 for the frame smoothness (-s)."},
      {{gif, out}, 2, "The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF (HEIC and AVIF for reading only). Please specify such a file."},
      {{good, Path(QStringLiteral("out.gif"))}, 2, "The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF"},
      {{good, out, QStringLiteral("--corner"), QStringLiteral("middle")}, 2, "unknown corner"},
      {{good, out, QStringLiteral("--frobnicate")}, 2, "unknown option"},
      {{good}, 2, "SOURCE"},
      {{junk, out}, 1, "junk.jpg"},
      {{good, Path(QStringLiteral("no/such/folder/out.bmp"))}, 1, "out.bmp"},
      {{small, out}, 3, "The picture is too small to be framed. It may help to lower the thickness."},
      {{small, out, QStringLiteral("-t"), QStringLiteral("7"), QStringLiteral("--no-black-border")}, 0, ""},
      {{good, out, QStringLiteral("-t"), QStringLiteral("0256")}, 3, "too small"},
      {{good, out, QStringLiteral("-c"), QStringLiteral("lower-right"), QStringLiteral("-q")}, 0, ""},
  };
  // Every row is a separate run of the program. Rows that succeed write the same out.bmp, so the
  // order of the rows does not matter.
  for (const auto& k : cases) {
    const Outcome o = Frame(k.args);
    EXPECT_EQ(o.status, k.status) << k.args.join(u' ').toStdString() << "\n" << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QString::fromUtf8(k.message))) << k.args.join(u' ').toStdString() << "\n" << o.err.toStdString();
  }
}

// A missing source is a cheap way to get a translated message, since no picture has to be made or
// framed.
TEST_F(VelmoraFrameTest, LanguageFollowsTheSwitchThenTheLocale) {
  const QString missing = Path(QStringLiteral("missing.bmp"));
  const QString out = Path(QStringLiteral("out.bmp"));
  EXPECT_TRUE(Frame({missing, out}, QStringLiteral("sv_SE.UTF-8")).err.contains(QStringLiteral("Ange en existerande fil.")));
  // Swedish as spoken in Finland gets English: the region counts as well as the language.
  EXPECT_TRUE(Frame({missing, out}, QStringLiteral("sv_FI.UTF-8")).err.contains(QStringLiteral("Specify an existing file.")));
  // The switch overrides the locale in both directions, and the two spellings show that its case
  // does not matter.
  EXPECT_TRUE(Frame({QStringLiteral("/swedish"), missing, out}).err.contains(QStringLiteral("Ange en existerande fil.")));
  EXPECT_TRUE(Frame({QStringLiteral("/ENGLISH"), missing, out}, QStringLiteral("sv_SE.UTF-8")).err.contains(QStringLiteral("Specify an existing file.")));
}

// Full path of a file in the hostile folder of the test data. Tests also build expected messages
// from it, since the program names a source by the path it was given.
QString Hostile(const char* name) {
  return test::DataFile(QStringLiteral("hostile/") + QString::fromUtf8(name));
}

// A source that ended early or held damaged data is framed (status 0) with a
// warning that names it; a whole one is framed silently (see above).
TEST_F(VelmoraFrameTest, SourcesFilledInAreFramedWithAWarning) {
  const QString endedEarly = QStringLiteral("Warning: the file ends early; the missing part of the picture was filled in.");
  struct Case { QString source; const char* destination; QString lang; QString warning; };
  // Some files appear twice, once per language, so that both translations of a warning are
  // checked.
  const Case cases[] = {
      {Hostile("truncated-baseline.jpg"), "out.png", QStringLiteral("en_US.UTF-8"), endedEarly},
      {Hostile("truncated-24bit.bmp"), "out.bmp", QStringLiteral("en_US.UTF-8"), endedEarly},
      {Hostile("truncated-rle8.bmp"), "out.jpg", QStringLiteral("en_US.UTF-8"), endedEarly},
      {Hostile("truncated-rle8.bmp"), "out.jpg", QStringLiteral("sv_SE.UTF-8"),
       QStringLiteral("Varning: filen tar slut i förtid; den saknade delen av bilden fylldes i.")},
      {test::DataFile(QStringLiteral("jpeg/jpeg-decoder/corrupt/dc-predictor-overflow.jpg")), "out.bmp",
       QStringLiteral("en_US.UTF-8"),
       QStringLiteral("Warning: the file holds damaged data; the parts of the picture that could not be read were filled in.")},
      {test::DataFile(QStringLiteral("jpeg/jpeg-decoder/corrupt/dc-predictor-overflow.jpg")), "out.bmp",
       QStringLiteral("sv_SE.UTF-8"),
       QStringLiteral("Varning: filen innehåller skadade data; de delar av bilden som inte kunde läsas fylldes i.")},
  };
  for (const auto& k : cases) {
    const QString dst = Path(QString::fromUtf8(k.destination));
    // Several rows share a destination. Without this removal the existence check below could be
    // met by the file of an earlier row.
    QFile::remove(dst);
    const Outcome o = Frame({k.source, dst}, k.lang);
    EXPECT_EQ(o.status, 0) << k.source.toStdString() << "\n" << o.err.toStdString();
    // Compares the whole error output, not a part of it, so a second warning or any stray line
    // fails the test.
    EXPECT_EQ(o.err, QStringLiteral("velmora-frame: ") + k.source + QStringLiteral(": ") + k.warning + QLatin1Char('\n'))
        << k.source.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dst)) << k.source.toStdString();
  }

  // In a batch, next to a whole file.
  const QString whole = Picture(QStringLiteral("whole.bmp"));
  // Two sources and exactly one warning show that the whole file adds none, and that a warning
  // does not raise the status of the batch.
  const Outcome batch = Frame({QStringLiteral("-o"), Path(QStringLiteral("batch")), whole, Hostile("truncated-24bit.bmp")});
  EXPECT_EQ(batch.status, 0) << batch.err.toStdString();
  EXPECT_EQ(batch.err.count(QStringLiteral("Warning")), 1) << batch.err.toStdString();
  EXPECT_TRUE(batch.err.contains(QStringLiteral("truncated-24bit.bmp: ") + endedEarly)) << batch.err.toStdString();
}

// An empty source says so (status 1) rather than that its empty picture is
// too small for the frame, whatever its kind, alone or in a batch.
TEST_F(VelmoraFrameTest, EmptySourceIsAnErrorOfItsOwn) {
  for (const char* name : {"empty.bmp", "empty.jpg"}) {
    const Outcome o = Frame({Hostile(name), Path(QStringLiteral("out.png"))});
    EXPECT_EQ(o.status, 1) << name;
    // An exact match, so a further message about the size of the empty picture would fail here.
    EXPECT_EQ(o.err, QStringLiteral("velmora-frame: ") + Hostile(name) + QStringLiteral(": The file is empty.\n")) << name;
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.png"))));
  }
  EXPECT_TRUE(Frame({Hostile("empty.bmp"), Path(QStringLiteral("out.png"))}, QStringLiteral("sv_SE.UTF-8"))
                  .err.contains(QStringLiteral("Filen är tom.")));
  // Nothing creates the batch folder beforehand, so the program has to make it. In a single run a
  // destination in a missing folder is an error instead (see StatusesAndMessages).
  const Outcome batch = Frame({QStringLiteral("-o"), Path(QStringLiteral("batch")), Picture(QStringLiteral("a.bmp")),
                               Hostile("empty.bmp")});
  EXPECT_EQ(batch.status, 1);
  EXPECT_TRUE(batch.err.contains(QStringLiteral("empty.bmp: The file is empty."))) << batch.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("batch/a.bmp"))));
}

// Headers that claim gigabytes fail at once with a message that says why.
TEST_F(VelmoraFrameTest, HostileHeadersFailAtOnceAndSayWhy) {
  struct Case { const char* source; const char* destination; const char* message; };
  // The sizes follow from 32768 × 32768 = 2^30 pixels. At 3 bytes each that is 3072 MiB; at 4
  // bytes it is 2^32 bytes, one more than the 32-bit size field of a BMP file can hold. The PNG
  // source is not at fault for its size, so that message names the destination.
  const Case cases[] = {
      {"progressive-32768-cut.jpg", "out.png",
       "progressive-32768-cut.jpg: this progressive JPEG of 32768 × 32768 pixels would need 3072 MiB of memory to "
       "decode, more than the 1024 MiB allowed"},
      {"bmp32-at-pixel-limit.bmp", "out.png",
       "bmp32-at-pixel-limit.bmp: picture of 32768 × 32768 pixels at 32 bits is too large for a BMP file"},
      {"rgba-at-pixel-limit.png", "out.bmp", "out.bmp: picture of 32768 × 32768 pixels at 32 bits is too large for a BMP file"},
  };
  for (const auto& k : cases) {
    const Outcome o = Frame({Hostile(k.source), Path(QString::fromUtf8(k.destination))});
    EXPECT_EQ(o.status, 1) << k.source << "\n" << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QString::fromUtf8(k.message))) << o.err.toStdString();
  }
}

// A picture that must be held whole (here a photo to be turned upright) and
// would pass the memory budget is refused from its header, saying how to
// raise the budget; --memory-limit moves it both ways, and a picture that
// streams does not count against it.
TEST_F(VelmoraFrameTest, MemoryLimitBoundsWhatIsHeldWhole) {
  const QString out = Path(QStringLiteral("out.png"));
  // No limit is given, so this run also fixes the default of 1024 MiB.
  const Outcome refused = Frame({Hostile("baseline-32768-cut-orient6.jpg"), out});
  EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
  EXPECT_TRUE(refused.err.contains(QStringLiteral(
      "baseline-32768-cut-orient6.jpg: this picture of 32768 × 32768 pixels would need 3072 MiB of memory to be "
      "held whole, more than the 1024 MiB allowed (--memory-limit raises it)")))
      << refused.err.toStdString();
  EXPECT_TRUE(Frame({Hostile("baseline-32768-cut-orient6.jpg"), out}, QStringLiteral("sv_SE.UTF-8"))
                  .err.contains(QStringLiteral("skulle behöva 3072 MiB minne för att hållas hel, mer än de 1024 MiB "
                                               "som tillåts (--memory-limit höjer gränsen)")));
  // Has to come before the next run, which succeeds and creates this very file.
  EXPECT_FALSE(QFileInfo::exists(out));

  // The photo fixture is 64 × 48 at 24 bits: 9 KiB held whole.
  const QString photo = test::DataFile(QStringLiteral("photos/orient-6.jpg"));
  // 64 × 48 × 3 = 9216 bytes, so even the lowest limit the option accepts leaves ample room for
  // turning this photo.
  const Outcome small = Frame({QStringLiteral("--memory-limit"), QStringLiteral("1"), photo, out});
  EXPECT_EQ(small.status, 0) << small.err.toStdString();
  // An interlaced PNG spreads its rows over seven passes and cannot be streamed from top to
  // bottom. Even at 1 bit a pixel, 32768 × 32768 pixels take 128 MiB. This run also covers the
  // form of the option with an equals sign.
  const Outcome interlaced = Frame({QStringLiteral("--memory-limit=1"), Hostile("interlaced-1bit-32768-trns.png"), out});
  EXPECT_EQ(interlaced.status, 1);
  EXPECT_TRUE(interlaced.err.contains(QStringLiteral("more than the 1 MiB allowed"))) << interlaced.err.toStdString();

  // One below and one above the range, a fraction and a word. The photo would be framed under a
  // valid limit, so status 2 can only come from the option.
  for (const char* bad : {"0", "1048577", "1.5", "x"}) {
    const Outcome o = Frame({QStringLiteral("--memory-limit"), QString::fromUtf8(bad), photo, out});
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_TRUE(o.err.contains(
        QStringLiteral("Specify an integer value between 1 and 1048576 for the memory limit in MiB (--memory-limit).")))
        << o.err.toStdString();
  }
}

// A file whose data end so early that nearly all of a huge picture would be
// made up fails as a damaged file (HostileFiles_test has the JPEG files,
// which take a second to reach the bound).
TEST_F(VelmoraFrameTest, TooMuchMissingIsAFailure) {
  const QString out = Path(QStringLiteral("out.jpg"));
  // The counterpart of SourcesFilledInAreFramedWithAWarning: there a cut file is filled in and
  // ends with 0, here too little is left and the run ends with 1.
  const Outcome o = Frame({Hostile("bmp8-65535x21845-cut.bmp"), out});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.contains(QStringLiteral("bmp8-65535x21845-cut.bmp: ends early; too much of the picture is missing")))
      << o.err.toStdString();
  // A failed run must not leave a partly written picture behind.
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_TRUE(Frame({Hostile("bmp8-65535x21845-cut.bmp"), Path(QStringLiteral("out.png"))}, QStringLiteral("sv_SE.UTF-8"))
                  .err.contains(QStringLiteral("slutar för tidigt; för mycket av bilden saknas")));
}

// On a terminal a single run shows its progress and the completion message;
// `script` gives the program a terminal of its own.
TEST_F(VelmoraFrameTest, ProgressOnlyOnATerminal) {
  if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) GTEST_SKIP() << "no script(1) here";
  const QString src = Picture(QStringLiteral("a.bmp"));
  // script hands the command to a shell, hence the quotes around the paths. This run does not go
  // through Frame and inherits the caller's locale, so /ENGLISH fixes the language of the
  // messages.
  const QString command = QStringLiteral("'%1' /ENGLISH '%2' '%3'").arg(QStringLiteral(VELMORA_FRAME_EXE), src, Path(QStringLiteral("b.bmp")));
  QProcess p;
  // -c names the command, -e makes script return the command's own exit status, and -q drops
  // script's start and end lines. The recording goes to /dev/null; the test reads the copy on
  // standard output.
  p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString shown = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0) << shown.toStdString();
  for (const char* text : {"0 %", "25 %", "50 %", "75 %", "100 %", "Done! That took "})
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << "\n" << shown.toStdString();

  // The same command on a terminal with -q added: not a single percent sign may appear.
  QProcess quiet;
  quiet.start(QStringLiteral("script"), {QStringLiteral("-qec"), command + QStringLiteral(" -q"), QStringLiteral("/dev/null")});
  ASSERT_TRUE(quiet.waitForFinished(60000));
  EXPECT_FALSE(QString::fromLocal8Bit(quiet.readAllStandardOutput()).contains(QStringLiteral("%")));
}

// Both texts go to standard output and need no source. Only the start of the version is compared,
// so a further digit after 1.0 does not break the test.
TEST_F(VelmoraFrameTest, HelpAndVersion) {
  const Outcome help = Frame({QStringLiteral("--help")});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.contains(QStringLiteral("Usage: velmora-frame")));
  const Outcome version = Frame({QStringLiteral("--version")});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.startsWith(QStringLiteral("velmora-frame 1.0")));
}

TEST_F(VelmoraFrameTest, SourceMayBeItsOwnDestination) {
  const QString src = Picture(QStringLiteral("self.bmp"));
  // Taken before the run, since the run replaces the file.
  const QByteArray before = Bytes(src);
  EXPECT_EQ(Frame({src, src}).status, 0);
  QFile f(src);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray after = f.readAll();
  // The frame is drawn over the edge of the picture and not added around it, so an uncompressed
  // BMP keeps its size while its content changes.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
}

TEST_F(VelmoraFrameTest, BatchGoesOnAndEndsWithTheWorstStatus) {
  const QString a = Picture(QStringLiteral("a.bmp"));
  const QString b = Picture(QStringLiteral("b.bmp"));
  const QString small = Picture(QStringLiteral("small.bmp"), 10, 10);
  const QString junk = Junk(QStringLiteral("junk.png"));
  const QString outDir = Path(QStringLiteral("framed"));
  // The failing sources stand between two good ones, so b.png proves that the batch went on. The
  // single results are 0, 3, 1 and 0, and the batch ends with 1: the worst status is not the
  // highest number, as an error outranks a picture that is too small.
  const Outcome o = Frame({QStringLiteral("-o"), outDir, QStringLiteral("--format"), QStringLiteral("png"), a, small, junk, b});
  EXPECT_EQ(o.status, 1) << o.err.toStdString();
  EXPECT_TRUE(QFileInfo::exists(outDir + QStringLiteral("/a.png")));
  EXPECT_TRUE(QFileInfo::exists(outDir + QStringLiteral("/b.png")));
  EXPECT_FALSE(QFileInfo::exists(outDir + QStringLiteral("/small.png")));
  EXPECT_FALSE(QFileInfo::exists(outDir + QStringLiteral("/junk.png")));
  EXPECT_TRUE(o.err.contains(QStringLiteral("junk.png")));
  EXPECT_TRUE(o.err.contains(QStringLiteral("too small")));

  // Only too-small pictures: status 3; everything framed: 0, default format the source's.
  EXPECT_EQ(Frame({QStringLiteral("-o"), outDir, small}).status, 3);
  // The earlier batch wrote only PNG files here, so a.bmp can only come from this run, which names
  // no format.
  EXPECT_EQ(Frame({QStringLiteral("-o"), outDir, a, b}).status, 0);
  EXPECT_TRUE(QFileInfo::exists(outDir + QStringLiteral("/a.bmp")));
}

TEST_F(VelmoraFrameTest, BatchRefusesToOverwriteItsOwnSources) {
  const QString a = Picture(QStringLiteral("a.bmp"));
  const QByteArray before = Bytes(a);
  const QString b = Picture(QStringLiteral("b.bmp"));
  // The output folder is the one that holds the sources, so a.bmp would be written onto itself. A
  // single run may do that (see SourceMayBeItsOwnDestination); a batch must refuse and leave the
  // bytes as they were.
  const Outcome o = Frame({QStringLiteral("-o"), dir.path(), a, b});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.contains(QStringLiteral("would overwrite")));
  QFile f(a);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);

  // Two sources that would land on one destination: the second is refused.
  QDir().mkpath(Path(QStringLiteral("other")));
  // Same file name in another folder. Only the name is carried into the output folder, so both
  // sources lead to out/a.bmp. This clash ends with 2, unlike the 1 for overwriting a source.
  const QString a2 = QDir(Path(QStringLiteral("other"))).filePath(QStringLiteral("a.bmp"));
  QFile::copy(a, a2);
  const Outcome twice = Frame({QStringLiteral("-o"), Path(QStringLiteral("out")), a, a2});
  EXPECT_EQ(twice.status, 2);
  EXPECT_TRUE(twice.err.contains(QStringLiteral("already written")));
}

// A full disk, for real: a 64 KB tmpfs with 8 KB left. Each picture is larger
// than that and smaller than QSaveFile's buffer, so only the last flush fails.
TEST_F(VelmoraFrameTest, FullDiskIsAFailureAndKeepsTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const QString disk = Path(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkpath(disk));
  // Root alone may not be enough, for instance in a container without the right to mount, so a
  // refusal skips the test and does not fail it.
  if (mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Unmounts on every way out, including the early return of a failed ASSERT. As a local it is
  // destroyed before the fixture's folder, which could not be removed with the disk still mounted
  // in it. MNT_DETACH works even while something there is in use.
  struct Unmount {
    QByteArray at;
    ~Unmount() { umount2(at.constData(), MNT_DETACH); }
  } unmount{disk.toLocal8Bit()};

  // Noise hardly compresses, so the PNG and JPEG files stay large too. The raw pixels alone take
  // 64 × 64 × 3 = 12288 bytes. The source lies outside the small disk and uses none of its space.
  WorkingBitmap noise = test::RandomPicture(64, 64, 24, 7);
  const QString src = Path(QStringLiteral("noise.bmp"));
  noise.SaveToFile(src);
  {
    // The inner block closes the filler, which writes out its buffer, before the program runs. 52
    // of the 64 KB are then taken.
    QFile filler(disk + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(52 * 1024, 'f')), 52 * 1024);
  }
  // Small files that the failed runs must leave untouched, one per output format.
  for (const char* name : {"old.bmp", "old.png", "old.jpg"}) {
    QFile f(disk + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write("old picture"), 11);
  }
  for (const char* name : {"old.bmp", "old.png", "old.jpg", "new.bmp", "new.png", "new.jpg"}) {
    const QString dst = disk + QLatin1Char('/') + QLatin1String(name);
    // Noted before the run, because it decides what to expect afterwards: the old content still in
    // place, or no file at all.
    const bool existed = QFileInfo::exists(dst);
    const Outcome o = Frame({src, dst});
    EXPECT_EQ(o.status, 1) << name << "\n" << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(QLatin1String(name))) << o.err.toStdString();
    if (existed) EXPECT_EQ(Bytes(dst), QByteArray("old picture")) << name;
    else EXPECT_FALSE(QFileInfo::exists(dst)) << name;
  }
  // The filler and the three old pictures make four. Hidden files are counted too, so a leftover
  // temporary file with a leading dot would show.
  EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), 4);  // no temporary files
}

}  // namespace
}  // namespace velmora
