/*
 * Turns the program's arguments into a CommandLine of plain texts, or ends the run early with an
 * exit status. One table describes the options: the parser is built from it and the help is
 * printed from it, so a change there reaches both. The parsed options are looked up by Id, whose
 * number is the row's index in that table. Values are passed on unchecked. Usage errors go through
 * Console to standard error, while help and version go to standard output.
 */
#include "cli/CommandLine.h"

#include "cli/Console.h"
#include "core/framing/FrameSettings.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>
#include <iterator>
#include <vector>

namespace velmora::cli {
namespace {

// The language is asked for at every call, so it must be settled before the first text is made.
QString Tr(const char* swedish, const char* english) {
  return IfText(IsSwedish(), QString::fromUtf8(swedish), QString::fromUtf8(english));
}

// The numbers count: each is the index of the option's row in kOptions and later of its parser
// option. Add a new enumerator and its row at the same position.
enum class Id {
  Thickness, Distinctness, Smoothness, Corner, NoBlackBorder, Output, Format, Quality, Sampling,
  Strip, NoAutoOrient, MemoryLimit, FilesFrom, Null, Jobs, Quiet, Help, Version
};

// One option: its names (short ones first), the name of its value (none for
// a switch) and its help, in both languages. A line break in the help starts
// an indented line. The one table feeds the parser and --help alike.
struct OptionEntry {
  Id id;
  // A one-letter name must stand first, since Synopsis looks only at the first name to decide on
  // the indent. Read as Latin-1.
  const char* names;  // separated by '|'
  // Empty in both languages for a switch: the parser then refuses a value, and the help shows
  // none.
  const char* valueSv;
  const char* valueEn;
  const char* helpSv;
  const char* helpEn;
};

// The ranges and the defaults in parentheses are only words here. The defaults in force for
// thickness, distinctness and smoothness come from FrameSettings in ParseCommandLine, so a change
// there has to be repeated in these texts.
constexpr OptionEntry kOptions[] = {
    {Id::Thickness, "t|thickness", "N", "N", "ramens tjocklek, 1-256 pixlar (8)", "frame thickness, 1-256 pixels (8)"},
    {Id::Distinctness, "d|distinctness", "N", "N", "ramens tydlighet, 1-100 % (50)", "frame distinctness, 1-100 % (50)"},
    {Id::Smoothness, "s|smoothness", "N", "N", "ramens mjukhet, 1-100 % (50)", "frame smoothness, 1-100 % (50)"},
    {Id::Corner, "c|corner", "HÖRN", "CORNER", "ljussatt hörn: upper-left, upper-right,\nlower-left eller lower-right (upper-left)",
     "lit corner: upper-left, upper-right,\nlower-left or lower-right (upper-left)"},
    {Id::NoBlackBorder, "no-black-border", "", "", "ingen svart kant (1 pixel)", "no black border (1 pixel)"},
    {Id::Output, "o|output", "MAPP", "FOLDER", "rama in varje KÄLLA till MAPP, flera åt gången",
     "frame every SOURCE into FOLDER, several at a time"},
    {Id::Format, "format", "jpg|png|bmp|webp|tif", "jpg|png|bmp|webp|tif", "filtyp för -o (som källan) och för standard ut (-)",
     "file type for -o (default: the source's)\nand for standard output (-)"},
    {Id::Quality, "Q|quality", "N", "N", "JPEG-kvalitet, 1-100 (100); WebP blir\nförstörande med den kvaliteten (annars förlustfri)",
     "JPEG quality, 1-100 (100); a WebP destination\nturns lossy at this quality (else lossless)"},
    {Id::Sampling, "sampling", "4:2:0|4:4:4", "4:2:0|4:4:4",
     "JPEG-färgsampling (4:2:0); 4:4:4 håller tunna\nfärgade linjer skarpa",
     "JPEG chroma sampling (4:2:0); 4:4:4 keeps thin\ncoloured lines crisp"},
    {Id::Strip, "strip", "", "", "skriv ingen metadata (EXIF, XMP, färgprofil),\nt.ex. inga platsuppgifter när bilden delas",
     "write no metadata (EXIF, XMP, colour profile),\ne.g. no location when sharing the picture"},
    {Id::NoAutoOrient, "no-auto-orient", "", "", "vänd inte fotot efter dess EXIF-orientering;\nramen hamnar på de lagrade raderna",
     "do not turn a photo upright by its EXIF\norientation; the frame goes on the stored rows"},
    {Id::MemoryLimit, "memory-limit", "MiB", "MiB",
     "mest minne för en bild som måste hållas hel\n(sammanflätad PNG, foto som vänds), 1-1048576 (1024)",
     "most memory for a picture held whole (interlaced\nPNG, photo turned upright), 1-1048576 (1024)"},
    {Id::FilesFrom, "files-from", "LISTA", "LIST", "läs fler KÄLLA från LISTA, en per rad\n(- för standard in); kräver -o",
     "read more SOURCE names from LIST, one a line\n(- for standard input); needs -o"},
    {Id::Null, "0|null", "", "", "namnen i LISTA skiljs åt med NUL (find -print0)",
     "names in LIST are separated by NUL (find -print0)"},
    {Id::Jobs, "j|jobs", "N", "N", "rama in N filer åt gången (en per kärna)", "frame N files at a time (one per core)"},
    {Id::Quiet, "q|quiet", "", "", "visa inget förlopp och ingen summering", "show no progress and no summary"},
    {Id::Help, "h|help", "", "", "visa den här hjälpen", "show this help"},
    {Id::Version, "version", "", "", "visa versionen", "show the version"},
};

// The parser's options are kept in the table's order and found by their Id.
constexpr bool InIdOrder() {
  // Runs at compile time, comparing each row's Id with its position.
  for (std::size_t k = 0; k < std::size(kOptions); ++k)
    if (static_cast<std::size_t>(kOptions[k].id) != k) return false;
  return true;
}
// A row out of place stops the build; otherwise a lookup by Id would quietly return another
// option's value.
static_assert(InIdOrder());

QStringList NamesOf(const OptionEntry& entry) { return QString::fromLatin1(entry.names).split(u'|'); }

// One character takes one dash, anything longer two: "0" becomes "-0" and "null" becomes "--null",
// which is also how the parser reads them.
QString Dashed(const QString& name) { return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name; }

QString ValueNameOf(const OptionEntry& entry) { return Tr(entry.valueSv, entry.valueEn); }

// "-t, --thickness N", with room for a short name where an option has none.
QString Synopsis(const OptionEntry& entry) {
  const QStringList names = NamesOf(entry);
  QStringList dashed;
  for (const QString& n : names) dashed << Dashed(n);
  // The four blanks are as wide as "-t, ", so the long names line up: "-t, --thickness N" above "
  // --strip".
  QString text = (names.first().size() == 1 ? QString() : QStringLiteral("    ")) + dashed.join(QStringLiteral(", "));
  const QString value = ValueNameOf(entry);
  if (!value.isEmpty()) text += u' ' + value;
  return text;
}

// Qt says what went wrong in its own English words, naming the option as
// typed between single quotes; the name is all that is kept from them.
QString QuotedName(const QString& qtError) {
  // Takes what lies between the first and the last quote: "Missing value after '-t'." gives -t.
  // Without two quotes the result is empty, and the caller falls back to its general message.
  const qsizetype open = qtError.indexOf(u'\'');
  const qsizetype close = qtError.lastIndexOf(u'\'');
  return open >= 0 && close > open ? qtError.mid(open + 1, close - open - 1) : QString();
}

void SayUsage(const QString& text) { Console::Instance().Say(text); }

}  // namespace

QString HelpText() {
  QString text = Tr(
      "Användning: velmora-frame [flaggor] KÄLLA MÅL\n"
      "            velmora-frame [flaggor] -o MAPP KÄLLA...\n"
      "            velmora-frame [flaggor] -o MAPP --files-from LISTA [KÄLLA...]\n"
      "Sätter en fasad ram i en bild (JPG, PNG, BMP, HEIC, AVIF, WebP eller TIFF)\n"
      "och skriver resultatet i samma storlek (JPG, PNG, BMP, WebP eller TIFF). Filtypen väljs av filändelsen; .jpeg, .jpe och .jfif är\n"
      "också JPEG. KÄLLA - läser standard in (typen av de första byten), MÅL -\n"
      "skriver standard ut (typen av --format).\n\n"
      "Flaggor:\n",
      "Usage: velmora-frame [options] SOURCE DESTINATION\n"
      "       velmora-frame [options] -o FOLDER SOURCE...\n"
      "       velmora-frame [options] -o FOLDER --files-from LIST [SOURCE...]\n"
      "Puts a bevelled frame into a picture (JPG, PNG, BMP, HEIC, AVIF, WebP or\n"
      "TIFF) and writes the result at the same size (JPG, PNG, BMP, WebP, TIFF). File types are chosen by extension; .jpeg, .jpe\n"
      "and .jfif name JPEG files too. SOURCE - reads standard input (the type\n"
      "from its first bytes), DESTINATION - writes standard output (the type\n"
      "from --format).\n\n"
      "Options:\n");
  // The help texts start after this many characters, on first and continued lines alike.
  constexpr qsizetype kColumn = 30;
  for (const OptionEntry& entry : kOptions) {
    const QString synopsis = QStringLiteral("  ") + Synopsis(entry);
    const QStringList lines = Tr(entry.helpSv, entry.helpEn).split(u'\n');
    for (qsizetype k = 0; k < lines.size(); ++k) {
      const QString lead = k == 0 ? synopsis : QString();
      // At least two blanks must separate the synopsis from its help. The one for --sampling is 28
      // characters with its indent, so 28 + 2 just fits; the one for --format is 35, so it gets a
      // line to itself and its help starts on the next, after 30 blanks. Continued help lines have
      // an empty lead, which is padded to the column.
      if (k == 0 && lead.size() + 2 > kColumn) text += lead + u'\n' + QString(kColumn, u' ');
      else text += lead.leftJustified(kColumn, u' ');
      text += lines[k] + u'\n';
    }
  }
  text += Tr(
      "\nSlutstatus: 0 klart, 1 en fil kunde inte läsas eller skrivas,\n"
      "2 felaktig användning eller värde, 3 bilden är för liten, 4 internt fel.\n"
      "/SWEDISH eller /ENGLISH var som helst på raden väljer språket.\n",
      "\nExit status: 0 framed, 1 a file could not be read or written,\n"
      "2 bad usage or value, 3 the picture is too small, 4 internal error.\n"
      "/SWEDISH or /ENGLISH anywhere on the line chooses the language.\n");
  return text;
}

// The order decides which outcome wins: a usage error comes before --help, and --help before
// --version. `out` is filled only when nothing ends the run, so after a returned status it is as
// the caller left it.
std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out) {
  QStringList args;
  for (const QString& a : arguments)
    if (!TextEquals(a, QStringLiteral("/SWEDISH"), false) && !TextEquals(a, QStringLiteral("/ENGLISH"), false)) args << a;
  if (args.isEmpty()) args << QStringLiteral("velmora-frame");  // the parser skips the program's name

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);  // -t12, -qj2
  // Options may follow the file names; a bare "--" ends them, for files whose names begin with a
  // dash. A single "-" counts as a file name, which is how standard input and output are named.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  // The parser keeps copies of its own; these are kept for asking it about an option later. They
  // are added in table order, one per row, as the lookup by Id requires.
  std::vector<QCommandLineOption> options;
  for (const OptionEntry& entry : kOptions) {
    options.emplace_back(NamesOf(entry), Tr(entry.helpSv, entry.helpEn), ValueNameOf(entry));
    parser.addOption(options.back());
  }
  const auto option = [&](Id id) -> const QCommandLineOption& { return options[static_cast<std::size_t>(id)]; };

  // parse() only reports a failure, where process() would print Qt's own message and exit, leaving
  // no room for the run's language or its exit status.
  if (!parser.parse(args)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // Qt gives unknown names without their dashes, so they are put back. Only the first one is
      // reported.
      SayUsage(Tr("okänd flagga %1 (se --help)", "unknown option %1 (see --help)").arg(Dashed(unknown.first())));
      return kUsage;
    }
    const QString error = parser.errorText();
    const QString name = QuotedName(error);
    // The two cases are told apart by Qt's English wording. Should the wording differ, or no name
    // be found, the last branch still reports the error with Qt's text in it.
    if (error.startsWith(QLatin1String("Missing value")) && !name.isEmpty())
      SayUsage(Tr("%1 behöver ett värde (se --help)", "%1 needs a value (see --help)").arg(name));
    else if (error.startsWith(QLatin1String("Unexpected value")) && !name.isEmpty())
      SayUsage(Tr("%1 tar inget värde (se --help)", "%1 takes no value (see --help)").arg(name));
    else
      SayUsage(Tr("felaktig kommandorad: %1 (se --help)", "bad command line: %1 (see --help)").arg(error));
    return kUsage;
  }
  if (parser.isSet(option(Id::Help))) {
    std::fputs(HelpText().toLocal8Bit().constData(), stdout);
    return kFramed;
  }
  if (parser.isSet(option(Id::Version))) {
    std::printf("velmora-frame %s\n", VELMORA_VERSION);
    return kFramed;
  }

  const FrameSettings defaults;
  // The fallback stands in only for an option that was not given. "--thickness=" counts as given
  // and stays empty, so the later check sees what the user typed. Of an option given twice, the
  // last value is taken.
  const auto valueOr = [&](Id id, const QString& fallback) {
    return parser.isSet(option(id)) ? parser.value(option(id)) : fallback;
  };
  out.thickness = valueOr(Id::Thickness, QString::number(defaults.FrameThickness));
  out.distinctness = valueOr(Id::Distinctness, QString::number(defaults.FrameDistinctness));
  out.smoothness = valueOr(Id::Smoothness, QString::number(defaults.FrameSmoothness));
  // For an option not given, value() returns an empty text, because no default is registered with
  // the parser.
  out.corner = parser.value(option(Id::Corner));
  // An empty folder name alone could not tell a missing -o from one with an empty value, hence the
  // separate flag; --files-from has one for the same reason.
  out.outputGiven = parser.isSet(option(Id::Output));
  out.outputFolder = parser.value(option(Id::Output));
  out.format = parser.value(option(Id::Format));
  out.quality = parser.value(option(Id::Quality));
  out.sampling = parser.value(option(Id::Sampling));
  out.jobs = parser.value(option(Id::Jobs));
  out.filesFromGiven = parser.isSet(option(Id::FilesFrom));
  out.filesFrom = parser.value(option(Id::FilesFrom));
  out.nulSeparated = parser.isSet(option(Id::Null));
  out.noBlackBorder = parser.isSet(option(Id::NoBlackBorder));
  out.strip = parser.isSet(option(Id::Strip));
  out.noAutoOrient = parser.isSet(option(Id::NoAutoOrient));
  out.memoryLimit = parser.value(option(Id::MemoryLimit));
  out.quiet = parser.isSet(option(Id::Quiet));
  out.files = parser.positionalArguments();
  return std::nullopt;
}

}  // namespace velmora::cli
