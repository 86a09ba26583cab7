// velmora-frame as a Unix tool: the parser's forms and refusals, pictures
// through pipes, lists of files, jobs, the JPEG options and names, the batch
// summary, and --help, the manual page and the completion listing the same
// options.

#include "cli/VelmoraFrameProcess.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/imagefiles/PictureFiles.h"
#include "core/job/FramingJob.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace velmora {
namespace {

using test::FrameResult;
using test::FrameRun;
using test::RunFrame;

// The macro has to expand to a string literal, since QStringLiteral accepts nothing else. RunFrame
// covers the plain runs; this path is for tests that build their own command line, through
// script(1) or GNU Parallel, or that join two processes.
QString Exe() { return QStringLiteral(VELMORA_FRAME_EXE); }

// The repository's own files beside the test data.
QString RepositoryFile(const QString& relative) { return test::DataFile(QStringLiteral("../../") + relative); }

// The segment with `marker` among a JPEG file's header segments (before the
// first scan), without its length field; empty when there is none.
QByteArray HeaderSegment(const QByteArray& jpeg, int marker) {
  // The cast matters where char is signed: a byte 0xFF would otherwise arrive as -1, and the
  // comparison with 0xFF would fail.
  const auto at = [&](qsizetype k) { return static_cast<unsigned char>(jpeg[k]); };
  // The walk starts behind the start-of-image marker, which is two bytes long and has no length
  // field.
  qsizetype i = 2;
  // Four bytes must remain, two of marker and two of length, before any is read. Input that is
  // empty or cut short, or a byte other than 0xFF where a marker belongs, ends the walk with an
  // empty result.
  while (i + 4 <= jpeg.size() && at(i) == 0xFF) {
    const int m = at(i + 1);
    const int length = at(i + 2) << 8 | at(i + 3);
    // A segment's length counts its own two bytes but not the marker. A length field of 00 11 is
    // 17, so 15 bytes are returned, starting four bytes after the marker. When several segments
    // carry the same marker, the first one is returned.
    if (m == marker) return jpeg.mid(i + 4, length - 2);
    // After the start-of-scan marker comes compressed data, which cannot be walked as segments.
    if (m == 0xDA) break;
    i += 2 + length;
  }
  return {};
}

// The lines of a terminal's output as shown: each line's text after its last
// carriage return (what remains visible once the line was redrawn).
QStringList ShownLines(const QString& screen) {
  // A terminal turns each line feed into carriage return and line feed, so the carriage returns at
  // a line's end are cut off first. If they stayed, the search for the last one would find the end
  // of the line and every such line would come out empty.
  QStringList lines;
  for (QString line : screen.split(u'\n')) {
    while (line.endsWith(u'\r')) line.chop(1);
    // With no carriage return in the line, lastIndexOf gives -1 and mid(0) keeps the whole line. A
    // redrawn line such as "1/5 (20 %)\r2/5 (40 %)" becomes "2/5 (40 %)".
    lines << line.mid(line.lastIndexOf(u'\r') + 1);
  }
  return lines;
}

// Fixture for the tests that make their own input. Googletest builds a new object for each test,
// so each has an empty folder of its own, and QTemporaryDir removes it with its contents when the
// object goes.
class VelmoraFrameUnixTest : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }

  // A picture file of the kind its name gives (a JPEG for the command line's
  // extra JPEG names too).
  QString Picture(const QString& name, int w = 40, int h = 30) {
    const QString path = Path(name);
    // The name may hold folders, as in "in/a.bmp" or "photos/trip/day 2/c.bmp", and these have to
    // exist before the file is written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SaveOptions save;
    const QString ext = QFileInfo(name).suffix().toLower();
    // The suffix was lowered above, so "photo.JFIF" is caught here too. Only these three extra
    // names set the kind by hand; for any other name the options keep their default kind.
    if (ext == QStringLiteral("jpeg") || ext == QStringLiteral("jpe") || ext == QStringLiteral("jfif"))
      save.Kind = PictureKind::Jpg;
    SavePicture(test::Gradient24(w, h), path, save);
    return path;
  }
  QString Junk(const QString& name) {
    // These bytes begin with no picture signature, so a reader has to refuse the file whatever its
    // extension says. A failed write is recorded as a test failure, but the path is returned all
    // the same.
    EXPECT_TRUE(test::WriteFileBytes(Path(name), "no picture here"));
    return Path(name);
  }
  static QString LastLine(const QString& text) {
    // Skipping empty parts drops the empty piece behind the final line feed, so the last entry is
    // the last line with text in it. Text without any such line gives an empty string.
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
  }
};

// --- the parser ------------------------------------------------------------------

TEST_F(VelmoraFrameUnixTest, OptionFormsGiveTheSameFile) {
  const QString src = Picture(QStringLiteral("a.bmp"));
  // A source whose name starts with a dash can only be told from an option by the "--" before it.
  // It is named relative to the working directory, since an absolute path would begin with a slash
  // and prove nothing.
  QFile::copy(src, Path(QStringLiteral("-dash.bmp")));
  // Each row asks for thickness 12 in another spelling: value attached, separate, after an equals
  // sign, behind the files, or at the end of a bundle as in -qt12, where -q takes no value and -t
  // takes the rest.
  const QStringList forms[] = {
      {QStringLiteral("-t12"), src, QStringLiteral("out.bmp")},
      {QStringLiteral("-t"), QStringLiteral("12"), src, QStringLiteral("out.bmp")},
      {src, QStringLiteral("out.bmp"), QStringLiteral("--thickness=12")},
      {QStringLiteral("--thickness"), QStringLiteral("12"), src, QStringLiteral("out.bmp")},
      {QStringLiteral("-qt12"), src, QStringLiteral("out.bmp")},
      // A language switch is never an option's value, wherever it stands.
      {QStringLiteral("-t"), QStringLiteral("/ENGLISH"), QStringLiteral("12"), src, QStringLiteral("out.bmp")},
      {QStringLiteral("-t12"), QStringLiteral("--"), QStringLiteral("-dash.bmp"), QStringLiteral("out.bmp")},
  };
  QByteArray first;
  for (const QStringList& args : forms) {
    // The output of the round before has to go, or a run that wrote nothing would be compared with
    // the earlier file and pass.
    QFile::remove(Path(QStringLiteral("out.bmp")));
    FrameRun run;
    run.args = args;
    run.workingDirectory = dir.path();
    const FrameResult r = RunFrame(run);
    ASSERT_EQ(r.status, 0) << args.join(u' ').toStdString() << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QByteArray bytes = test::FileBytes(Path(QStringLiteral("out.bmp")));
    // The first form's output becomes the reference, and each later form has to match it byte for
    // byte.
    if (first.isEmpty()) first = bytes;
    EXPECT_EQ(bytes, first) << args.join(u' ').toStdString();
  }
  // The forms would also agree if every one of them ignored the option. A run with the default
  // thickness has to give other bytes, which shows that the 12 had an effect.
  FrameRun thin;
  thin.args = {src, Path(QStringLiteral("thin.bmp"))};
  ASSERT_EQ(RunFrame(thin).status, 0);
  EXPECT_NE(test::FileBytes(Path(QStringLiteral("thin.bmp"))), first) << "thickness 12 was not applied";
}

TEST_F(VelmoraFrameUnixTest, UsageErrorsKeepStatusTwoAndOurWords) {
  const QString src = Picture(QStringLiteral("a.bmp"));
  const QString out = Path(QStringLiteral("out.bmp"));
  const QString folder = Path(QStringLiteral("batch"));
  const QString sv = QStringLiteral("sv_SE.UTF-8");
  const QString en = QStringLiteral("en_US.UTF-8");
  // The message is a part that must occur in standard error, so a row may leave out the beginning
  // or the end. The language is the run's locale, and the text is UTF-8 because of the Swedish
  // letters.
  struct Case { QStringList args; QString lang; const char* message; };
  // Number rows lie just outside their range: 0 and 101 for 1 to 100, 0 and 257 for 1 to 256. The
  // file "list" is never created, so the missing -o has to be reported before the list is opened.
  // The /SWEDISH row runs under an English locale and still expects Swedish, so the switch
  // outranks the locale.
  const Case cases[] = {
      {{QStringLiteral("--frobnicate")}, en, "velmora-frame: unknown option --frobnicate (see --help)"},
      {{QStringLiteral("--frobnicate")}, sv, "velmora-frame: okänd flagga --frobnicate (se --help)"},
      {{src, out, QStringLiteral("-x")}, en, "unknown option -x"},
      {{src, out, QStringLiteral("-t")}, en, "velmora-frame: -t needs a value (see --help)"},
      {{src, out, QStringLiteral("--thickness")}, sv, "velmora-frame: --thickness behöver ett värde (se --help)"},
      {{src, out, QStringLiteral("--no-black-border=1")}, en, "--no-black-border takes no value"},
      {{src, out, QStringLiteral("-Q"), QStringLiteral("0")}, en, "between 1 and 100 for the JPEG quality (-Q)"},
      {{src, out, QStringLiteral("--quality=101")}, en, "between 1 and 100 for the JPEG quality (-Q)"},
      {{src, out, QStringLiteral("-Qabc")}, sv, "mellan 1 och 100 för JPEG-kvaliteten (-Q)"},
      {{src, out, QStringLiteral("--sampling"), QStringLiteral("4:2:2")}, en, "unknown sampling 4:2:2: 4:2:0 or 4:4:4"},
      {{QStringLiteral("-o"), folder, src, QStringLiteral("-j0")}, en, "between 1 and 256 for the number of jobs (-j)"},
      {{QStringLiteral("-o"), folder, src, QStringLiteral("--jobs=257")}, en, "for the number of jobs (-j)"},
      {{QStringLiteral("--files-from"), Path(QStringLiteral("list"))}, en, "--files-from needs -o FOLDER"},
      {{QStringLiteral("-o"), folder, QStringLiteral("--files-from"), Path(QStringLiteral("no-list"))}, en,
       "the list cannot be opened"},
      {{QStringLiteral("-o"), folder, QStringLiteral("-"), src}, en, "standard input (-) can only be the source of a single picture"},
      {{src}, en, "give SOURCE and DESTINATION"},
      {{src, QStringLiteral("/SWEDISH"), out, QStringLiteral("-t"), QStringLiteral("0")}, en,
       "Ange ett heltalsvärde mellan 1 och 256 för ramens tjocklek (-t)."},
      {{src, QStringLiteral("-")}, en, "standard output (-) needs --format jpg, png, bmp, webp or tif"},
      {{src, QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("gif")}, en,
       "The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF"},
  };
  for (const auto& k : cases) {
    FrameRun run;
    run.args = k.args;
    run.lang = k.lang;
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 2) << k.args.join(u' ').toStdString() << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(k.message))) << k.args.join(u' ').toStdString() << "\n" << r.err.toStdString();
    // One line feed means one line: a refusal is a single message, without the help text behind it
    // and without a second complaint.
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
  }
  // Many rows name this destination, and none of the refused runs may have created it.
  EXPECT_FALSE(QFileInfo::exists(out));
}

// The options --help lists, each with or without a value as the help says.
struct HelpOption {
  // The spellings of one option as they share a line in the help, for example -t and --thickness.
  QStringList names;
  bool takesValue = false;
};

std::vector<HelpOption> OptionsInHelp(const QString& help) {
  std::vector<HelpOption> options;
  // An option line has two to six spaces, a dash, and then the spellings up to a gap of two spaces
  // or the line's end. "  -t, --thickness N  text" yields "-t, --thickness N". Description lines
  // indented deeper than six spaces do not match, even if they begin with a dash.
  static const QRegularExpression synopsis(QStringLiteral("^ {2,6}(-\\S.*?)(?: {2,}|$)"));
  for (const QString& line : help.split(u'\n')) {
    const QRegularExpressionMatch m = synopsis.match(line);
    if (!m.hasMatch()) continue;
    HelpOption o;
    for (const QString& part : m.captured(1).split(QStringLiteral(", "))) {
      // The part before the first space is the name, and anything behind it names the value.
      o.names << part.section(u' ', 0, 0);
      // Each spelling overwrites the flag, so the last one decides. In "-t, --thickness N" the
      // part "-t" sets it to false and "--thickness N" then sets it to true, which holds for both
      // names.
      o.takesValue = part.contains(u' ');
    }
    options.push_back(o);
  }
  return options;
}

// Sorted, so that a difference reads well in a failure.
QStringList AllNames(const std::vector<HelpOption>& options) {
  // Duplicates stay in this list, while OptionNamesIn removes them. An option listed twice in the
  // help therefore shows up as a difference when the two are compared.
  QStringList names;
  for (const HelpOption& o : options) names += o.names;
  names.sort();
  return names;
}

// Option names in a text: "-x" or "--name" standing on their own, sorted.
QStringList OptionNamesIn(const QString& text) {
  QStringList names;
  // The lookbehind refuses a dash that follows a word character or another dash. "lower-left" and
  // "velmora-frame" therefore give nothing, and "--null" is found once as a whole, not a second
  // time from its second dash. A bare "--" does not match, because a letter or digit has to
  // follow.
  static const QRegularExpression name(QStringLiteral("(?<![\\w-])(--?[A-Za-z0-9][-A-Za-z0-9]*)"));
  for (auto it = name.globalMatch(text); it.hasNext();) names << it.next().captured(1);
  names.sort();
  names.removeDuplicates();
  return names;
}

// The help text is the reference here. The parser is tried with each name in it, and the Swedish
// help, the manual page and the completion must each list the same set. An option added in one of
// these places has to be added in all of them.
TEST_F(VelmoraFrameUnixTest, HelpListsTheOptionsTheParserKnows) {
  FrameRun english;
  english.args = {QStringLiteral("--help")};
  const FrameResult help = RunFrame(english);
  ASSERT_EQ(help.status, 0);
  const std::vector<HelpOption> options = OptionsInHelp(QString::fromLocal8Bit(help.out));
  // A lower bound for what was found. If the layout of the help changed and the pattern matched
  // nothing, the loop below would have no rounds and would pass without testing anything.
  ASSERT_GE(options.size(), 15u) << help.out.toStdString();

  // Every listed option is one the parser takes, with a value exactly where
  // the help shows one.
  for (const HelpOption& o : options) {
    for (const QString& name : o.names) {
      FrameRun run;
      // The closing --help lets a run without any files end with status 0. The value 1 is not
      // valid for every option, --sampling for example, so this tests that the name and a value
      // are taken, not that the value is a good one.
      run.args = o.takesValue ? QStringList{name, QStringLiteral("1"), QStringLiteral("--help")}
                              : QStringList{name, QStringLiteral("--help")};
      EXPECT_EQ(RunFrame(run).status, 0) << name.toStdString() << " is listed but not taken";
      if (o.takesValue) {
        // With nothing behind it, an option that takes a value must be refused, and the message
        // must give the spelling that was typed, short or long.
        FrameRun bare;
        bare.args = {name};
        const FrameResult r = RunFrame(bare);
        EXPECT_EQ(r.status, 2) << name.toStdString();
        EXPECT_TRUE(r.err.contains(name + QStringLiteral(" needs a value"))) << r.err.toStdString();
      } else if (name.startsWith(QStringLiteral("--"))) {
        // Only long names are tried with "=1". In a short option, the characters after the letter
        // are read as further options or as a value, as in -qt12, so there is no such form to
        // refuse.
        FrameRun valued;
        valued.args = {name + QStringLiteral("=1")};
        const FrameResult r = RunFrame(valued);
        EXPECT_EQ(r.status, 2) << name.toStdString();
        EXPECT_TRUE(r.err.contains(name + QStringLiteral(" takes no value"))) << r.err.toStdString();
      }
    }
  }

  // The Swedish help lists the same options.
  FrameRun swedish = english;
  swedish.lang = QStringLiteral("sv_SE.UTF-8");
  const FrameResult svHelp = RunFrame(swedish);
  // This makes sure the second help really is the Swedish one. Otherwise the comparison below
  // could set the English list against itself.
  EXPECT_TRUE(QString::fromLocal8Bit(svHelp.out).startsWith(QStringLiteral("Användning: velmora-frame")));
  EXPECT_EQ(AllNames(OptionsInHelp(QString::fromLocal8Bit(svHelp.out))), AllNames(options));

  // The manual page's OPTIONS section (the tags of its .TP paragraphs) and
  // the completion offer exactly these.
  const QString manual = QString::fromUtf8(test::FileBytes(RepositoryFile(QStringLiteral("docs/velmora-frame.1"))));
  ASSERT_FALSE(manual.isEmpty());
  const qsizetype from = manual.indexOf(QStringLiteral(".SH OPTIONS"));
  // The search starts one character further on, or it would find the OPTIONS heading itself again
  // and the section would be empty.
  const qsizetype to = manual.indexOf(QStringLiteral(".SH "), from + 1);
  ASSERT_GE(from, 0);
  const QStringList lines = manual.mid(from, to - from).split(u'\n');
  QString tags;
  // In the man macros, the line after .TP is the tag of the paragraph. The bound k + 1 keeps a .TP
  // on the last line from reading past the end.
  for (qsizetype k = 0; k + 1 < lines.size(); ++k)
    if (lines[k] == QStringLiteral(".TP")) tags += lines[k + 1] + u' ';
  // In roff a literal minus is written with a backslash before it. The backslashes must go first,
  // since the pattern for names wants plain dashes directly after one another.
  tags.replace(QStringLiteral("\\-"), QStringLiteral("-"));
  // Font changes become spaces and are not just left in: in "\fB-t" the letter B stands right
  // before the dash, and the lookbehind in OptionNamesIn would reject the name.
  tags.replace(QRegularExpression(QStringLiteral("\\\\f[BIR]")), QStringLiteral(" "));
  QStringList inManual = OptionNamesIn(tags);
  EXPECT_EQ(inManual, AllNames(options));

  const QString completion =
      QString::fromUtf8(test::FileBytes(RepositoryFile(QStringLiteral("cli/completion/velmora-frame"))));
  // The completion script keeps its options in one quoted assignment. The class [^"] also matches
  // line ends, so the list may run over several lines.
  static const QRegularExpression listed(QStringLiteral("options=\"([^\"]*)\""));
  const QRegularExpressionMatch m = listed.match(completion);
  ASSERT_TRUE(m.hasMatch()) << completion.toStdString();
  EXPECT_EQ(OptionNamesIn(m.captured(1)), AllNames(options));
}

// --- pipes -------------------------------------------------------------------------

TEST_F(VelmoraFrameUnixTest, PipesCarryThePictureBothWays) {
  // The runs with pipes get a temporary folder of their own inside the test's folder, so that
  // anything they leave there can be seen at the end.
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  for (const char* kind : {"bmp", "png", "jpg"}) {
    SCOPED_TRACE(kind);
    const QString src = Picture(QStringLiteral("in.") + QLatin1String(kind));
    const QByteArray picture = test::FileBytes(src);
    for (const char* format : {"png", "bmp", "jpg"}) {
      SCOPED_TRACE(format);
      const QString reference = Path(QStringLiteral("reference.") + QLatin1String(format));
      // The run with two file names gives the expected bytes. Each of the three runs with pipes
      // has to match them exactly, so a picture may not depend on the way it came in or went out.
      FrameRun named;
      named.args = {src, reference};
      ASSERT_EQ(RunFrame(named).status, 0);
      const QByteArray expected = test::FileBytes(reference);

      FrameRun fromPipe;
      fromPipe.args = {QStringLiteral("-"), Path(QStringLiteral("piped.") + QLatin1String(format))};
      fromPipe.input = picture;
      fromPipe.tempDirectory = temp;
      FrameResult r = RunFrame(fromPipe);
      EXPECT_EQ(r.status, 0) << r.err.toStdString();
      EXPECT_EQ(test::FileBytes(fromPipe.args[1]), expected);

      FrameRun toPipe;
      // A destination of "-" has no extension to tell the format from, so --format has to be
      // given.
      toPipe.args = {src, QStringLiteral("-"), QStringLiteral("--format"), QLatin1String(format)};
      toPipe.tempDirectory = temp;
      r = RunFrame(toPipe);
      EXPECT_EQ(r.status, 0) << r.err.toStdString();
      EXPECT_EQ(r.out, expected);

      FrameRun both;
      both.args = {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("--format=") + QLatin1String(format)};
      both.input = picture;
      both.tempDirectory = temp;
      r = RunFrame(both);
      EXPECT_EQ(r.status, 0) << r.err.toStdString();
      EXPECT_EQ(r.out, expected);
      // With both ends on pipes, a successful run says nothing on standard error either.
      EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
  }
  // Nothing of the runs is left behind in the temporary folder.
  EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(VelmoraFrameUnixTest, StandardInputMustStartLikeAPicture) {
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  const QString out = Path(QStringLiteral("out.png"));
  const QString en = QStringLiteral("en_US.UTF-8");
  // Status 2 means that the input was turned away for its first bytes, or for having none. Status
  // 1 means that the signature was accepted and the reader failed afterwards. The message is
  // compared with the beginning of standard error.
  struct Case { QByteArray input; QString lang; int status; const char* message; };
  // The rows include signatures cut short: "B" is half of "BM", and the PNG row holds seven of
  // that signature's eight bytes. Both must be refused like a foreign format and not taken for a
  // picture on a partial match.
  const Case cases[] = {
      {"GIF89a and more", en, 2, "velmora-frame: standard input: does not start like a JPEG, PNG, BMP, HEIF, AVIF, WebP or TIFF picture\n"},
      {"B", en, 2, "velmora-frame: standard input: does not start like a JPEG, PNG, BMP, HEIF, AVIF, WebP or TIFF picture\n"},
      {"\x89PNG\r\n\x1a", en, 2, "velmora-frame: standard input: does not start like a JPEG, PNG, BMP, HEIF, AVIF, WebP or TIFF picture\n"},
      {"GIF89a", QStringLiteral("sv_SE.UTF-8"), 2,
       "velmora-frame: standard in: börjar inte som en JPEG-, PNG-, BMP-, HEIF-, AVIF-, WebP- eller TIFF-bild\n"},
      {QByteArray(), en, 2, "velmora-frame: standard input: is empty; there is no picture to frame\n"},
      // The right signature and nothing after it: the reader's refusal, under
      // the name the user knows.
      {"\xFF\xD8\xFF\xE0 and then nothing", en, 1, "velmora-frame: standard input: is not a readable JPEG file"},
      {"BM and then nothing", en, 1, "velmora-frame: standard input: "},
  };
  for (const auto& k : cases) {
    FrameRun run;
    run.args = {QStringLiteral("-"), out};
    run.input = k.input;
    run.lang = k.lang;
    run.tempDirectory = temp;
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, k.status) << k.input.toStdString() << "\n" << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(k.message))) << r.err.toStdString();
    // Messages have to speak of standard input. A path in the temporary folder would mean nothing
    // to the user, who never gave it.
    EXPECT_FALSE(r.err.contains(temp)) << "the temporary file is named: " << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
  }
  // The refused runs clean up as well, including those that got as far as a reader.
  EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// `script` gives the program a terminal as standard output (and input).
TEST_F(VelmoraFrameUnixTest, NoPictureToOrFromATerminal) {
  if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) GTEST_SKIP() << "no script(1) here";
  const QString src = Picture(QStringLiteral("a.bmp"));
  struct Case { QString command; const char* message; };
  // script(1) hands the command to a shell, which is why each path stands in single quotes. The
  // arg() call with two values fills both places in one pass, so a percent sign in a path is not
  // taken for a place marker.
  const Case cases[] = {
      {QStringLiteral("'%1' /ENGLISH '%2' - --format png").arg(Exe(), src),
       "will not write a picture to a terminal; redirect standard output or give a file name"},
      {QStringLiteral("'%1' /ENGLISH - '%2'").arg(Exe(), Path(QStringLiteral("out.png"))),
       "will not read a picture from a terminal; redirect standard input or give a file name"},
      {QStringLiteral("'%1' /SWEDISH '%2' - --format bmp").arg(Exe(), src), "skriver ingen bild till en terminal"},
  };
  for (const auto& k : cases) {
    QProcess p;
    p.setProcessEnvironment(test::FrameEnvironment(QStringLiteral("en_US.UTF-8")));
    // The -e option makes script end with the command's own status, which the check for 2 below
    // relies on. -q leaves out script's own start and end messages, and the typescript goes to
    // /dev/null since the output is read from the pipe.
    p.start(QStringLiteral("script"), {QStringLiteral("-qec"), k.command, QStringLiteral("/dev/null")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray shown = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 2) << shown.toStdString();
    EXPECT_TRUE(QString::fromLocal8Bit(shown).contains(QString::fromUtf8(k.message))) << shown.toStdString();
    EXPECT_FALSE(shown.contains("PNG") || shown.contains("BM6")) << "a picture reached the terminal";
  }
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.png"))));
}

// The reader goes away after 16 bytes of a picture far larger than a pipe
// holds, so the writer meets the closed pipe for certain.
TEST_F(VelmoraFrameUnixTest, BrokenPipeEndsWithStatusOneAndOneMessage) {
  if (QStandardPaths::findExecutable(QStringLiteral("head")).isEmpty()) GTEST_SKIP() << "no head(1) here";
  // At three bytes a pixel, 1200 × 1000 comes to 3,600,000 bytes, while a pipe on Linux holds 64
  // KiB by default. The writer therefore cannot finish before head has gone.
  const QString src = Picture(QStringLiteral("big.bmp"), 1200, 1000);
  QProcess frame;
  QProcess head;
  FrameRun run;
  // RunFrame runs a single process, so this test takes only its setup and joins the two processes
  // itself. The link has to be made before either of them is started.
  test::SetUpFrameProcess(frame, run);
  frame.setStandardOutputProcess(&head);
  frame.start(Exe(), {src, QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("bmp")});
  head.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("16")});
  ASSERT_TRUE(frame.waitForStarted(60000) && head.waitForStarted(60000));
  frame.closeWriteChannel();
  ASSERT_TRUE(head.waitForFinished(60000));
  ASSERT_TRUE(frame.waitForFinished(60000));
  EXPECT_EQ(head.readAllStandardOutput().left(2), QByteArray("BM"));
  // By default, writing to a closed pipe kills a process with SIGPIPE. A normal exit shows that
  // the program met the failed write itself and could still report it.
  EXPECT_EQ(frame.exitStatus(), QProcess::NormalExit) << "ended by a signal";
  EXPECT_EQ(frame.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(frame.readAllStandardError());
  // The whole text is compared, so a second message, for instance from a later attempt to write
  // the rest, would fail here.
  EXPECT_EQ(err, QStringLiteral("velmora-frame: standard output: the reader closed the pipe\n"));
}

// Standard input that never ends: spooling stops at a bound and the run
// fails cleanly. The bound of the program (the readers' 4 GiB) is lowered
// here to 8 MiB by a file-size limit on the child.
TEST_F(VelmoraFrameUnixTest, EndlessStandardInputFailsCleanly) {
  if (QStandardPaths::findExecutable(QStringLiteral("yes")).isEmpty()) GTEST_SKIP() << "no yes(1) here";
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  QProcess source;
  QProcess frame;
  source.setStandardOutputProcess(&frame);
  FrameRun run;
  run.tempDirectory = temp;
  // This runs in the child between fork and exec, where only simple system calls are sound. The
  // limits carry over to the program, and so does an ignored signal, whereas a handler would be
  // reset by exec.
  run.childSetup = [] {
    // 8 << 20 is 8,388,608 bytes, set as both the soft and the hard limit. It applies to files
    // that the child writes, not to what it reads from the pipe.
    const rlimit size{8 << 20, 8 << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
  };
  test::SetUpFrameProcess(frame, run);
  frame.start(Exe(), {QStringLiteral("-"), Path(QStringLiteral("out.png"))});
  // The octal bytes are FF D8 FF E0, the start of a JPEG file, so the input passes the check of
  // its first bytes and the spooling begins. With exec, yes takes the shell's place, and the kill
  // below reaches it directly.
  source.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '\\377\\330\\377\\340'; exec yes")});
  // The program has to end by itself while the source is still writing. One that waited for the
  // end of its input would run into the time limit.
  ASSERT_TRUE(frame.waitForFinished(60000));
  source.kill();
  source.waitForFinished(60000);
  EXPECT_EQ(frame.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(frame.exitCode(), 1);
  const QString err = QString::fromLocal8Bit(frame.readAllStandardError());
  EXPECT_TRUE(err.startsWith(QStringLiteral("velmora-frame: standard input: cannot be kept in a temporary file"))) << err.toStdString();
  EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.png"))));
  EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// --- lists, jobs, the summary -------------------------------------------------------------

TEST_F(VelmoraFrameUnixTest, ListsOfFilesWithLineEndsOrNuls) {
  const QString a = Picture(QStringLiteral("in/a.bmp"));
  const QString spaced = Picture(QStringLiteral("in/b c.bmp"));
  // Names are data: nothing on the way hands them to a shell.
  const QString shelly = Picture(QStringLiteral("in/$(touch pwned); x.bmp"));
  const QString newline = Picture(QStringLiteral("in/new\nline.bmp"));
  // Three names with each kind of line end: the first has a carriage return and line feed, an
  // empty line follows, the second ends in a plain line feed, and the last has none. The empty
  // line must be skipped and the last name must still count.
  ASSERT_TRUE(test::WriteFileBytes(Path(QStringLiteral("lines")),
                                   QFile::encodeName(a) + "\r\n\n" + QFile::encodeName(spaced) + "\n" +
                                       QFile::encodeName(shelly)));
  // With NUL as the separator, a name may itself contain a line feed, which a list of lines could
  // not express. The two NULs in a row enclose an empty name, which must be skipped.
  const QByteArray nuls = QFile::encodeName(a) + '\0' + QFile::encodeName(newline) + '\0' + '\0' +
                          QFile::encodeName(shelly) + '\0';

  // The last field holds the file names expected in the output folder. Its size is also the number
  // in the summary: 3, 3 and 4, the last because a source on the command line is added to those in
  // the list.
  struct Case { QStringList args; QByteArray input; QStringList framed; };
  const Case cases[] = {
      {{QStringLiteral("--files-from"), Path(QStringLiteral("lines"))}, {},
       {QStringLiteral("a.bmp"), QStringLiteral("b c.bmp"), QStringLiteral("$(touch pwned); x.bmp")}},
      {{QStringLiteral("--files-from=-"), QStringLiteral("-0")}, nuls,
       {QStringLiteral("a.bmp"), QStringLiteral("new\nline.bmp"), QStringLiteral("$(touch pwned); x.bmp")}},
      {{QStringLiteral("--null"), QStringLiteral("--files-from"), QStringLiteral("-"), spaced}, nuls,
       {QStringLiteral("b c.bmp"), QStringLiteral("a.bmp"), QStringLiteral("new\nline.bmp"),
        QStringLiteral("$(touch pwned); x.bmp")}},
  };
  int round = 0;
  for (const auto& k : cases) {
    // Each round writes to a new folder, so the listing below shows the files of this run alone.
    const QString out = Path(QStringLiteral("out%1").arg(++round));
    FrameRun run;
    run.args = QStringList{QStringLiteral("-o"), out} + k.args;
    run.input = k.input;
    // Had a shell run the "touch pwned" inside the file name, the file would appear in the working
    // directory. Setting that to the test's folder puts it where the search after the loop looks.
    run.workingDirectory = dir.path();
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(LastLine(r.err), QStringLiteral("%1 framed, 0 failed, 0 too small").arg(k.framed.size()));
    QStringList written = QDir(out).entryList(QDir::Files);
    QStringList expected = k.framed;
    // Both lists are sorted, since the test is about which files were framed and not about their
    // order.
    written.sort();
    expected.sort();
    EXPECT_EQ(written, expected) << round;
  }
  // The search goes through all subfolders and compares whole names. The source itself has "pwned"
  // within its name, so looking for a part of the name would always find something.
  QDirIterator all(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (all.hasNext()) EXPECT_NE(QFileInfo(all.next()).fileName(), QStringLiteral("pwned"));

  // A name in the list that is no file is refused like one on the line; the others go on.
  ASSERT_TRUE(test::WriteFileBytes(Path(QStringLiteral("with-missing")), QFile::encodeName(a) + "\nmissing.bmp\n"));
  FrameRun missing;
  missing.args = {QStringLiteral("-o"), Path(QStringLiteral("out-missing")), QStringLiteral("--files-from"),
                  Path(QStringLiteral("with-missing"))};
  missing.workingDirectory = dir.path();
  const FrameResult r = RunFrame(missing);
  // A name that is no file gives status 2, as a wrong argument does, although the other file was
  // framed. A file that exists but cannot be read gives a batch status 1, as in
  // BatchEndsWithASummaryLine.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("velmora-frame: missing.bmp: Specify an existing file.\n"))) << r.err.toStdString();
  EXPECT_EQ(LastLine(r.err), QStringLiteral("1 framed, 1 failed, 0 too small"));
}

// The number of jobs may change the speed but not the pictures: the same six sources are framed
// with one, two and five jobs and with the default, and the bytes must agree.
TEST_F(VelmoraFrameUnixTest, JobsChooseTheWorkersNotTheResult) {
  QStringList sources;
  // Each source has a size of its own, from 40 × 30 up to 45 × 35, so pictures that ended up under
  // each other's names would change the result.
  for (int k = 0; k < 6; ++k) sources << Picture(QStringLiteral("in/p%1.bmp").arg(k), 40 + k, 30 + k);
  QByteArray reference;
  for (const QStringList& jobs : {QStringList{QStringLiteral("-j1")}, QStringList{QStringLiteral("-j"), QStringLiteral("2")},
                                  QStringList{QStringLiteral("--jobs=5")}, QStringList{}}) {
    // The options become part of the folder name, as in "out-j1" or "out--jobs=5", so no run can
    // pass on files written by another.
    const QString out = Path(QStringLiteral("out") + jobs.join(QString()));
    FrameRun run;
    run.args = QStringList{QStringLiteral("-o"), out, QStringLiteral("--format"), QStringLiteral("png")} + jobs + sources;
    const FrameResult r = RunFrame(run);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(LastLine(r.err), QStringLiteral("6 framed, 0 failed, 0 too small"));
    QByteArray all;
    // The files are read in the order of their names, so it does not matter which job finished
    // first.
    for (int k = 0; k < 6; ++k) all += test::FileBytes(QDir(out).filePath(QStringLiteral("p%1.png").arg(k)));
    if (reference.isEmpty()) reference = all;
    EXPECT_EQ(all, reference) << jobs.join(u' ').toStdString();
  }
}

// One batch holds each outcome: two pictures that are framed, one of 10 × 10 that is too small for
// the frame, and one that is no picture. The last two make the status 1, and the rest are framed
// nevertheless.
TEST_F(VelmoraFrameUnixTest, BatchEndsWithASummaryLine) {
  const QStringList sources = {Picture(QStringLiteral("a.bmp")), Picture(QStringLiteral("small.bmp"), 10, 10),
                               Junk(QStringLiteral("junk.png")), Picture(QStringLiteral("b.bmp"))};
  struct Case { QString lang; QStringList extra; QString last; };
  // With -q the summary is left out, so the last line is an ordinary message with the program's
  // name in front.
  const Case cases[] = {
      {QStringLiteral("en_US.UTF-8"), {}, QStringLiteral("2 framed, 1 failed, 1 too small")},
      {QStringLiteral("sv_SE.UTF-8"), {}, QStringLiteral("2 inramade, 1 misslyckades, 1 för små")},
      {QStringLiteral("en_US.UTF-8"), {QStringLiteral("-q")}, QStringLiteral("velmora-frame: ")},
  };
  for (const auto& k : cases) {
    FrameRun run;
    run.args = QStringList{QStringLiteral("-o"), Path(QStringLiteral("out")), QStringLiteral("-j1")} + k.extra + sources;
    run.lang = k.lang;
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(LastLine(r.err).startsWith(k.last)) << r.err.toStdString();
    // Two in all three runs: one message for the junk file and one for the small picture. The
    // summary therefore carries no program name, and -q does not silence the messages about files.
    EXPECT_EQ(r.err.count(QStringLiteral("velmora-frame: ")), 2) << r.err.toStdString();
  }
}

// On a terminal a batch shows "done/total (share %)"; a failure met meanwhile is told on
// a line of its own, never inside the progress line.
TEST_F(VelmoraFrameUnixTest, MessagesNeverLandInsideTheProgressLine) {
  if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) GTEST_SKIP() << "no script(1) here";
  QStringList quoted;
  for (int k = 0; k < 4; ++k) quoted << QLatin1Char('\'') + Picture(QStringLiteral("p%1.bmp").arg(k)) + QLatin1Char('\'');
  // The junk file becomes the third of five sources. With a single job, two files are done and
  // progress has been shown before the failure, and two more files follow it.
  quoted.insert(2, QLatin1Char('\'') + Junk(QStringLiteral("junk.png")) + QLatin1Char('\''));
  const QString command = QStringLiteral("'%1' /ENGLISH -j1 -o '%2' %3").arg(Exe(), Path(QStringLiteral("out")), quoted.join(u' '));
  QProcess p;
  p.setProcessEnvironment(test::FrameEnvironment(QStringLiteral("en_US.UTF-8")));
  p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString screen = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 1) << screen.toStdString();
  EXPECT_TRUE(screen.contains(QStringLiteral("3/5"))) << "no progress shown:\n" << screen.toStdString();
  // The line moves while a file is framed: three quarters of the first of
  // five files is 15 % of the batch.
  EXPECT_TRUE(screen.contains(QStringLiteral("0/5 (15 %)"))) << "no progress within a file:\n" << screen.toStdString();
  // The checks look at what stays visible after the redraws, since the raw output holds every
  // state of the progress line.
  const QStringList lines = ShownLines(screen);
  int messages = 0;
  for (const QString& line : lines) {
    // Only lines with a message or the summary matter here; lines that show nothing but progress
    // are passed over.
    if (!line.contains(QStringLiteral("velmora-frame:")) && !line.contains(QStringLiteral("framed,"))) continue;
    // A message written behind the progress text would leave a line that begins with something
    // like "2/5" and has the program's name further in.
    EXPECT_TRUE(line.startsWith(QStringLiteral("velmora-frame: ")) || line.startsWith(QStringLiteral("4 framed")))
        << "a message inside the progress line: " << line.toStdString();
    ++messages;
  }
  // One message for the junk file and one summary. If a redraw had wiped out either of them, the
  // count would be lower.
  EXPECT_EQ(messages, 2) << screen.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("4 framed, 1 failed, 0 too small"))) << screen.toStdString();
}

// --- JPEG destinations -------------------------------------------------------------------

TEST_F(VelmoraFrameUnixTest, JpegQualityAndSampling) {
  const QString src = Picture(QStringLiteral("a.bmp"), 64, 48);
  // The window's file: RunFramingJob as Save calls it.
  const QString window = Path(QStringLiteral("window.jpg"));
  // The reference is made in this process with default settings. The runs below that ask for
  // nothing special, or name the defaults, must give these very bytes.
  ASSERT_EQ(RunFramingJob(src, window, FrameSettings{}, {}).Status, FramingStatus::Framed);
  const QByteArray windowBytes = test::FileBytes(window);
  // Three bytes for each component in the frame header: its number, its sampling factors and its
  // quantization table. In 01 22 00, component 1 is sampled 2 × 2 against 1 × 1 for the others,
  // which is 4:2:0. The length 9 must be given, because the literal contains a zero byte that
  // would otherwise end it.
  const QByteArray halved("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
  // Here all three components have the factors 1 × 1, which is 4:4:4.
  const QByteArray full("\x01\x11\x00\x02\x11\x01\x03\x11\x01", 9);

  // Quality and sampling are judged separately. The last row keeps the default quality, so its
  // table is all ones, but it differs from the window's file because the sampling does.
  struct Case { QStringList options; bool sameAsWindow; bool allOnes; QByteArray sampling; };
  const Case cases[] = {
      {{}, true, true, halved},
      {{QStringLiteral("-Q100"), QStringLiteral("--sampling=4:2:0")}, true, true, halved},
      {{QStringLiteral("-Q"), QStringLiteral("50")}, false, false, halved},
      {{QStringLiteral("--quality"), QStringLiteral("75"), QStringLiteral("--sampling"), QStringLiteral("4:4:4")}, false, false, full},
      {{QStringLiteral("--sampling"), QStringLiteral("4:4:4")}, false, true, full},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options.join(u' ').toStdString());
    FrameRun run;
    run.args = QStringList{src, QStringLiteral("-"), QStringLiteral("--format"), QStringLiteral("jpg")} + k.options;
    const FrameResult r = RunFrame(run);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out == windowBytes, k.sameAsWindow);
    const QByteArray frame = HeaderSegment(r.out, 0xC0);
    // A frame header for three components has six bytes for precision, height, width and number of
    // components, and then 3 × 3 bytes: 15 in all. The sampling therefore starts at offset 6.
    ASSERT_EQ(frame.size(), 15);
    EXPECT_EQ(frame.mid(6), k.sampling);
    const QByteArray tables = HeaderSegment(r.out, 0xDB);
    // A quantization segment begins with one byte for precision and table number, followed by 64
    // entries of one byte each. At least 65 bytes must be there before the loop reads the indexes
    // 1 to 64.
    ASSERT_GE(tables.size(), 65);
    bool allOnes = true;
    // Divisors of 1 throughout are what quality 100 gives; at 50 or 75 some entries are larger.
    // Only the first table segment in the file is looked at.
    for (qsizetype e = 1; e <= 64; ++e) allOnes = allOnes && tables[e] == 1;
    EXPECT_EQ(allOnes, k.allOnes);
  }
}

// The names .jpeg, .jpe and .jfif count as JPEG in either case, for sources and destinations,
// alone and in a batch.
TEST_F(VelmoraFrameUnixTest, MoreNamesForJpegFiles) {
  for (const char* ext : {"jpeg", "jpe", "JFIF"}) {
    SCOPED_TRACE(ext);
    const QString src = Picture(QStringLiteral("photo.") + QLatin1String(ext));
    const QString dst = Path(QStringLiteral("framed.") + QLatin1String(ext));
    FrameRun run;
    run.args = {src, dst};
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(test::FileBytes(dst).startsWith("\xFF\xD8\xFF"));
  }
  // The names the user gave appear in messages, never the files read in their place.
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  const QString junk = Junk(QStringLiteral("junk.jpeg"));
  const QString missing = Path(QStringLiteral("missing.jpe"));
  struct Case { QString source; int status; QString message; };
  // A file that is there but unreadable gives status 1. A missing file, or a folder in place of a
  // file, gives status 2.
  const Case cases[] = {
      {junk, 1, QStringLiteral("velmora-frame: ") + junk + QStringLiteral(": is not a readable JPEG file")},
      {missing, 2, QStringLiteral("velmora-frame: ") + missing + QStringLiteral(": Specify an existing file.\n")},
      {dir.path(), 2, QStringLiteral("Specify an existing file.")},
  };
  for (const auto& k : cases) {
    FrameRun run;
    run.args = {k.source, Path(QStringLiteral("out.png"))};
    run.tempDirectory = temp;
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, k.status) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(k.message) || r.err.contains(k.message)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(temp)) << r.err.toStdString();
  }

  // A batch keeps the names, or takes --format jpeg.
  const QString out = Path(QStringLiteral("batch"));
  FrameRun batch;
  // Both sources were made by the first loop. They differ only in extension, so the batch has to
  // keep the extensions as they are to write two files.
  batch.args = {QStringLiteral("-o"), out, Path(QStringLiteral("photo.jpeg")), Path(QStringLiteral("photo.JFIF"))};
  EXPECT_EQ(RunFrame(batch).status, 0);
  // The word after --format becomes the new extension as typed: c.png is written as c.jpeg, not
  // c.jpg.
  batch.args = {QStringLiteral("-o"), out, QStringLiteral("--format"), QStringLiteral("jpeg"), Picture(QStringLiteral("c.png"))};
  EXPECT_EQ(RunFrame(batch).status, 0);
  for (const char* name : {"photo.jpeg", "photo.JFIF", "c.jpeg"})
    EXPECT_TRUE(test::FileBytes(QDir(out).filePath(QLatin1String(name))).startsWith("\xFF\xD8\xFF")) << name;
}

// --- messages from files and codecs --------------------------------------------------------

// The readers' and writers' common refusals come in the run's language; the
// library's own words in parentheses stay as libjpeg gives them.
TEST_F(VelmoraFrameUnixTest, FileAndCodecMessagesInTheRunsLanguage) {
  const QString junkPng = Junk(QStringLiteral("junk.png"));
  const QString junkBmp = Junk(QStringLiteral("junk.bmp"));
  const QString junkJpg = Junk(QStringLiteral("junk.jpg"));
  const QString good = Picture(QStringLiteral("good.bmp"));
  const QString nowhere = Path(QStringLiteral("no/such/folder/out.png"));
  const QString progressive = test::DataFile(QStringLiteral("hostile/progressive-32768-cut.jpg"));
  const QString out = Path(QStringLiteral("out.png"));
  // The texts are parts to be found in standard error. Several stop at an opening parenthesis,
  // because what follows comes from the system or the library and is not translated by the
  // program.
  struct Case { QString source, destination; QString english, swedish; };
  // The fourth row fails on the writing side: its source is good, but the destination's folder
  // does not exist. The others fail while reading. In the last row, 32768 × 32768 is 2^30 pixels,
  // so the 3072 MiB in the message come to three bytes for each.
  const Case cases[] = {
      {junkPng, out, QStringLiteral("not a PNG file (the signature is wrong)"),
       QStringLiteral("ingen PNG-fil (signaturen är fel)")},
      {junkBmp, out, QStringLiteral("is not a BMP file (no \"BM\" signature)"),
       QStringLiteral("är ingen BMP-fil (signaturen \"BM\" saknas)")},
      {junkJpg, out, QStringLiteral("is not a readable JPEG file ("), QStringLiteral("är ingen läsbar JPEG-fil (")},
      {good, nowhere, QStringLiteral("out.png: cannot be created ("), QStringLiteral("out.png: kan inte skapas (")},
      {progressive, out,
       QStringLiteral("this progressive JPEG of 32768 × 32768 pixels would need 3072 MiB of memory to decode, more than "
                      "the 1024 MiB allowed"),
       QStringLiteral("denna progressiva JPEG-fil på 32768 × 32768 pixlar skulle behöva 3072 MiB minne för att "
                      "avkodas, mer än de 1024 MiB som tillåts")},
  };
  for (const auto& k : cases) {
    for (const bool swedish : {false, true}) {
      FrameRun run;
      run.args = {k.source, k.destination};
      run.lang = swedish ? QStringLiteral("sv_SE.UTF-8") : QStringLiteral("en_US.UTF-8");
      const FrameResult r = RunFrame(run);
      // All of these are failures of a file and not of the command line, hence status 1 in both
      // languages.
      EXPECT_EQ(r.status, 1) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains(swedish ? k.swedish : k.english)) << r.err.toStdString();
    }
  }
}

// --- the completion -------------------------------------------------------------------

// The completion function as bash calls it: the words typed so far, the last
// one being completed; what it offers, sorted.
TEST_F(VelmoraFrameUnixTest, CompletionOffersOptionsValuesAndPictures) {
  if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty()) GTEST_SKIP() << "no bash here";
  // These names share their first letters so that the rows can tell the rules apart. For "p", the
  // two pictures and the folder are offered but not pic.txt; after -o only the folder is; after
  // --files-from a file of any kind is, pic.txt included.
  Picture(QStringLiteral("pic.JPG"));
  Picture(QStringLiteral("photo.png"));
  Junk(QStringLiteral("pic.txt"));
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("pics"))));
  struct Case { QStringList words; QString offered; };
  // The expected words stand in the C locale's order, in which the dot sorts before letters, so
  // pic.JPG comes before pics. The row with an empty word after -t expects no offer, since a
  // number cannot be completed.
  const Case cases[] = {
      {{QStringLiteral("--th")}, QStringLiteral("--thickness")},
      {{QStringLiteral("--q")}, QStringLiteral("--quality --quiet")},
      {{QStringLiteral("--corner"), QStringLiteral("lower")}, QStringLiteral("lower-left lower-right")},
      {{QStringLiteral("--format=b")}, QStringLiteral("bmp")},
      {{QStringLiteral("--sampling"), QStringLiteral("4:4")}, QStringLiteral("4:4:4")},
      {{QStringLiteral("-t"), QString()}, QString()},
      {{QStringLiteral("p")}, QStringLiteral("photo.png pic.JPG pics")},
      {{QStringLiteral("-o"), QStringLiteral("p")}, QStringLiteral("pics")},
      {{QStringLiteral("--files-from"), QStringLiteral("pic.")}, QStringLiteral("pic.JPG pic.txt")},
  };
  // The function offer fills the variables that bash sets for a completion: the command is word 0,
  // so the index of the last word equals the number of arguments. Sorting and joining turn the
  // replies into one line for each call, an empty one when nothing is offered.
  QString script = QStringLiteral(
      "source \"$1\"\n"
      "offer() { COMP_WORDS=(velmora-frame \"$@\"); COMP_CWORD=$#; COMPREPLY=(); _velmora_frame;"
      " printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd ' '; }\n");
  for (const auto& k : cases) {
    QStringList quoted;
    // The quotes keep an empty word as an argument of its own. Without them, the row that
    // completes an empty value after -t would lose it and complete the -t instead.
    for (const QString& w : k.words) quoted << QLatin1Char('\'') + w + QLatin1Char('\'');
    script += QStringLiteral("offer ") + quoted.join(u' ') + u'\n';
  }
  QProcess bash;
  bash.setWorkingDirectory(dir.path());
  // After -c and the script, bash takes the next argument as $0 and the one after it as $1, which
  // is the path the script sources.
  bash.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("-c"), script, QStringLiteral("bash"),
                                      RepositoryFile(QStringLiteral("cli/completion/velmora-frame"))});
  ASSERT_TRUE(bash.waitForFinished(60000));
  ASSERT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
  // Empty parts must be kept here: an empty line is the answer of a case that offers nothing, and
  // dropping it would shift all the answers behind it.
  const QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n');
  ASSERT_GE(offered.size(), static_cast<qsizetype>(std::size(cases)));
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(offered[static_cast<qsizetype>(k)], cases[k].offered) << cases[k].words.join(u' ').toStdString();
}

// --- GNU Parallel ----------------------------------------------------------------------

// The README's recipe for a folder tree, on this machine: each file a job of
// its own, the tree kept, and a file that fails keeps its status in the job
// log while the others are framed. Parallel's own files go to the test's
// folder (HOME, TMPDIR), never the user's.
TEST_F(VelmoraFrameUnixTest, GnuParallelFramesATreeAndLogsEachStatus) {
  if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
    GTEST_SKIP() << "GNU Parallel is not installed (Debian package parallel, which scripts/install-deps.sh installs)";
  // The names are relative to the photo folder and include a space and an apostrophe, which a
  // recipe without proper quoting would break on.
  const QStringList sources = {QStringLiteral("a.bmp"), QStringLiteral("trip/b.bmp"), QStringLiteral("trip/day 2/c.bmp"),
                               QStringLiteral("trip/it's.bmp")};
  for (const QString& s : sources) Picture(QStringLiteral("photos/") + s);
  // The file begins with "BM" as a BMP does, but no picture follows, so its job must fail.
  ASSERT_TRUE(test::WriteFileBytes(Path(QStringLiteral("photos/trip/broken.bmp")), "BM no picture"));
  QByteArray list;
  for (const QString& s : sources + QStringList{QStringLiteral("trip/broken.bmp")})
    list += QFile::encodeName(s) + '\0';  // as find -printf '%P\0' gives them
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("tmp"))));

  QProcess parallel;
  QProcessEnvironment env = test::FrameEnvironment(QStringLiteral("en_US.UTF-8"), Path(QStringLiteral("tmp")));
  env.insert(QStringLiteral("HOME"), dir.path());
  parallel.setProcessEnvironment(env);
  parallel.setWorkingDirectory(Path(QStringLiteral("photos")));
  // The limits are set in the child before Parallel starts, and the jobs it launches inherit them.
  parallel.setChildProcessModifier([] { test::CapResources(); });
  const QString log = Path(QStringLiteral("frame.log"));
  // Parallel fills in {//} with the folder of a name, {.} with the name less its extension, and {}
  // with the whole name. It quotes these itself, so only the program's path needs quotes in the
  // command. "trip/b.bmp" creates ../framed/trip and is written to ../framed/trip/b.png.
  // --will-cite keeps Parallel's citation notice out of the output.
  parallel.start(QStringLiteral("parallel"),
                 {QStringLiteral("--will-cite"), QStringLiteral("-0"), QStringLiteral("-j2"), QStringLiteral("--joblog"), log,
                  QStringLiteral("mkdir -p ../framed/{//} && '%1' -q {} ../framed/{.}.png").arg(Exe())});
  ASSERT_TRUE(parallel.waitForStarted(60000));
  parallel.write(list);
  // Closing the channel marks the end of the list; until then Parallel would wait for more names.
  parallel.closeWriteChannel();
  ASSERT_TRUE(parallel.waitForFinished(120000));
  const QString err = QString::fromLocal8Bit(parallel.readAllStandardError());
  EXPECT_EQ(parallel.exitCode(), 1) << "parallel's status counts the failed jobs\n" << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("velmora-frame: trip/broken.bmp: "))) << err.toStdString();

  for (const QString& s : sources) {
    // Taking off four characters removes ".bmp", just as {.} does in the command.
    const QString framed = Path(QStringLiteral("framed/") + s.chopped(4) + QStringLiteral(".png"));
    EXPECT_TRUE(test::FileBytes(framed).startsWith("\x89PNG")) << framed.toStdString();
  }
  // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
  const QStringList lines = QString::fromUtf8(test::FileBytes(log)).split(u'\n', Qt::SkipEmptyParts);
  // One heading line and five jobs, four that succeed and the broken one.
  ASSERT_EQ(lines.size(), 6) << test::FileBytes(log).toStdString();
  int failed = 0;
  for (const QString& line : lines.mid(1)) {
    const QStringList columns = line.split(u'\t');
    ASSERT_GE(columns.size(), 9) << line.toStdString();
    // The log is written as jobs finish, and two run at a time, so a line is recognised by its
    // command in column 8 and not by its position. Column 6 holds the exit status.
    const bool broken = columns[8].contains(QStringLiteral("broken.bmp"));
    EXPECT_EQ(columns[6], broken ? QStringLiteral("1") : QStringLiteral("0")) << line.toStdString();
    failed += broken;
  }
  EXPECT_EQ(failed, 1);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A phone photo stored on its side: turned upright with its metadata by
// default, written with none under --strip, framed as stored under
// --no-auto-orient (its orientation then kept as it was).
TEST(VelmoraFramePhotos, StripAndNoAutoOrient) {
  QTemporaryDir dir;
  const QString source = test::DataFile(QStringLiteral("photos/orient-6.jpg"));
  // The size is that of the written file. A quarter turn swaps the sides, so the photo stored as
  // 32 × 64 comes out as 64 × 32 unless turning is switched off.
  struct Case {
    const char* name;
    QStringList options;
    QSize size;
    bool exif;
    Orientation stated;
  };
  // Once the pixels are turned, the stated orientation must be TopLeft, or a viewer would turn the
  // picture a second time. With --no-auto-orient the pixels stay as stored, so RightTop has to
  // stay as well.
  const Case cases[] = {
      {"default", {}, {64, 32}, true, Orientation::TopLeft},
      {"--strip", {QStringLiteral("--strip")}, {64, 32}, false, Orientation::TopLeft},
      {"--no-auto-orient", {QStringLiteral("--no-auto-orient")}, {32, 64}, true, Orientation::RightTop},
  };
  for (const auto& k : cases) {
    // The dashes are removed from the case's name, so "--no-auto-orient" is written to
    // out-noautoorient.jpg and each case has its own file.
    const QString out = dir.filePath(QStringLiteral("out-%1.jpg").arg(QString::fromLatin1(k.name).remove(u'-')));
    FrameRun run;
    run.args = QStringList{QStringLiteral("-t"), QStringLiteral("2"), source, out} + k.options;
    const FrameResult r = RunFrame(run);
    ASSERT_EQ(r.status, 0) << k.name << ": " << r.err.toStdString();
    JpegPicture written;
    written.LoadFromFile(out);
    EXPECT_EQ(QSize(written.Width(), written.Height()), k.size) << k.name;
    EXPECT_EQ(!written.Metadata().Exif.isEmpty(), k.exif) << k.name;
    // XMP has to go the same way as Exif: both are kept, or --strip removes both.
    EXPECT_EQ(written.Metadata().Xmp.isEmpty(), !k.exif) << k.name;
    // A stripped file has no Exif block to read an orientation from, so that row's value is not
    // compared.
    if (k.exif) {
      EXPECT_EQ(InspectExif(written.Metadata().Exif).StatedOrientation, k.stated) << k.name;
    }
  }
}

}  // namespace
}  // namespace velmora
