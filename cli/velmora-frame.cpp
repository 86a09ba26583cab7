// velmora-frame: frames pictures from the command line, one file or a batch.
//
// The window's Save checks, defaults, texts and formats, in the language the
// window would speak. Exit status: 0 all framed, 1 a file could not be read or
// written (an empty source file included), 2 bad usage or value, 3 a picture
// too small for the frame, 4 an internal error. A batch reports every failure
// and ends with the most serious status (4, 2, 1, then 3). A source that was
// framed although part of it had to be filled in (cut short or damaged) gets a
// warning; its status stays 0.

#include "core/job/Failure.h"
#include "core/job/FramingJob.h"
#include "core/job/SaveChecks.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {
namespace {

enum Status : int { kFramed = 0, kFileError = 1, kUsage = 2, kTooSmall = 3, kInternal = 4 };

int Severity(int status) {
  switch (status) {
    case kInternal: return 4;
    case kUsage: return 3;
    case kFileError: return 2;
    case kTooSmall: return 1;
    default: return 0;
  }
}

int Worse(int a, int b) { return Severity(a) >= Severity(b) ? a : b; }

QString Tr(const QString& swedish, const QString& english) { return IfText(IsSwedish(), swedish, english); }

std::mutex outputLock;

void Say(const QString& text) {
  std::lock_guard<std::mutex> hold(outputLock);
  std::fprintf(stderr, "velmora-frame: %s\n", text.toLocal8Bit().constData());
}

struct Options {
  FrameSettings settings;
  QString thickness = QString::number(FrameSettings{}.FrameThickness);
  QString distinctness = QString::number(FrameSettings{}.FrameDistinctness);
  QString smoothness = QString::number(FrameSettings{}.FrameSmoothness);
  QString corner;
  QString outputFolder;
  QString format;
  bool quiet = false;
  QStringList files;
};

void PrintHelp() {
  const QString text = Tr(QStringLiteral(
      "Användning: velmora-frame [flaggor] KÄLLA MÅL\n"
      "            velmora-frame [flaggor] -o MAPP KÄLLA...\n"
      "Sätter en fasad ram i en bild (JPG, PNG eller BMP) och skriver resultatet\n"
      "i samma storlek. Filtypen väljs av filändelsen.\n\n"
      "  -t, --thickness N       ramens tjocklek, 1-256 pixlar (8)\n"
      "  -d, --distinctness N    ramens tydlighet, 1-100 % (50)\n"
      "  -s, --smoothness N      ramens mjukhet, 1-100 % (50)\n"
      "  -c, --corner HÖRN       ljussatt hörn: upper-left, upper-right,\n"
      "                          lower-left eller lower-right (upper-left)\n"
      "      --no-black-border   ingen svart kant (1 pixel)\n"
      "  -o, --output MAPP       rama in flera filer till MAPP\n"
      "      --format jpg|png|bmp  filtyp för -o (som källan)\n"
      "  -q, --quiet             visa inga förlopp\n"
      "      --help, --version\n\n"
      "Slutstatus: 0 klart, 1 en fil kunde inte läsas eller skrivas,\n"
      "2 felaktig användning eller värde, 3 bilden är för liten, 4 internt fel.\n"),
                          QStringLiteral(
      "Usage: velmora-frame [options] SOURCE DESTINATION\n"
      "       velmora-frame [options] -o FOLDER SOURCE...\n"
      "Puts a bevelled frame into a picture (JPG, PNG or BMP) and writes the\n"
      "result at the same size. File types are chosen by extension.\n\n"
      "  -t, --thickness N       frame thickness, 1-256 pixels (8)\n"
      "  -d, --distinctness N    frame distinctness, 1-100 % (50)\n"
      "  -s, --smoothness N      frame smoothness, 1-100 % (50)\n"
      "  -c, --corner CORNER     lit corner: upper-left, upper-right,\n"
      "                          lower-left or lower-right (upper-left)\n"
      "      --no-black-border   no black border (1 pixel)\n"
      "  -o, --output FOLDER     frame several files into FOLDER\n"
      "      --format jpg|png|bmp  file type for -o (default: the source's)\n"
      "  -q, --quiet             show no progress\n"
      "      --help, --version\n\n"
      "Exit status: 0 framed, 1 a file could not be read or written,\n"
      "2 bad usage or value, 3 the picture is too small, 4 internal error.\n"));
  std::fputs(text.toLocal8Bit().constData(), stdout);
}

/// Parses the command line; returns an exit status when the run ends here.
std::optional<int> Parse(const QStringList& args, Options& o) {
  bool onlyFiles = false;
  for (qsizetype k = 0; k < args.size(); ++k) {
    const QString& a = args[k];
    // The language switches belong to the language decision, not to the files.
    if (TextEquals(a, QStringLiteral("/SWEDISH"), false) || TextEquals(a, QStringLiteral("/ENGLISH"), false)) continue;
    if (onlyFiles || !a.startsWith(u'-') || a == QStringLiteral("-")) {
      o.files << a;
      continue;
    }
    if (a == QStringLiteral("--")) { onlyFiles = true; continue; }
    if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) { PrintHelp(); return kFramed; }
    if (a == QStringLiteral("--version")) {
      std::printf("velmora-frame %s\n", VELMORA_VERSION);
      return kFramed;
    }
    if (a == QStringLiteral("-q") || a == QStringLiteral("--quiet")) { o.quiet = true; continue; }
    if (a == QStringLiteral("--no-black-border")) { o.settings.BlackBorder = false; continue; }

    // Options with a value: "--name value", "--name=value" or "-x value".
    QString name = a;
    std::optional<QString> value;
    if (a.startsWith(QStringLiteral("--")) && a.contains(u'=')) {
      name = a.section(u'=', 0, 0);
      value = a.section(u'=', 1);
    }
    QString* target = nullptr;
    if (name == QStringLiteral("-t") || name == QStringLiteral("--thickness")) target = &o.thickness;
    else if (name == QStringLiteral("-d") || name == QStringLiteral("--distinctness")) target = &o.distinctness;
    else if (name == QStringLiteral("-s") || name == QStringLiteral("--smoothness")) target = &o.smoothness;
    else if (name == QStringLiteral("-c") || name == QStringLiteral("--corner")) target = &o.corner;
    else if (name == QStringLiteral("-o") || name == QStringLiteral("--output")) target = &o.outputFolder;
    else if (name == QStringLiteral("--format")) target = &o.format;
    if (!target) {
      Say(Tr(QStringLiteral("okänd flagga %1 (se --help)"), QStringLiteral("unknown option %1 (see --help)")).arg(a));
      return kUsage;
    }
    if (!value) {
      if (k + 1 >= args.size()) {
        Say(Tr(QStringLiteral("%1 behöver ett värde (se --help)"), QStringLiteral("%1 needs a value (see --help)")).arg(name));
        return kUsage;
      }
      value = args[++k];
    }
    *target = *value;
  }
  return std::nullopt;
}

/// The command line's own values: the corner and the --format type.
std::optional<int> CheckOptions(Options& o) {
  if (!o.corner.isEmpty()) {
    const QString c = o.corner.toLower();
    if (c == QStringLiteral("upper-left") || c == QStringLiteral("1")) o.settings.LightenCorner = LitCorner::UpperLeft;
    else if (c == QStringLiteral("upper-right") || c == QStringLiteral("2")) o.settings.LightenCorner = LitCorner::UpperRight;
    else if (c == QStringLiteral("lower-left") || c == QStringLiteral("3")) o.settings.LightenCorner = LitCorner::LowerLeft;
    else if (c == QStringLiteral("lower-right") || c == QStringLiteral("4")) o.settings.LightenCorner = LitCorner::LowerRight;
    else {
      Say(Tr(QStringLiteral("okänt hörn %1: upper-left, upper-right, lower-left eller lower-right"),
             QStringLiteral("unknown corner %1: upper-left, upper-right, lower-left or lower-right")).arg(o.corner));
      return kUsage;
    }
  }
  if (!o.format.isEmpty() && !CheckDestination(QStringLiteral(".") + o.format).isEmpty()) {
    Say(FormatsMessage());
    return kUsage;
  }
  return std::nullopt;
}

/// The window's Save checks for one source.
SaveCheck CheckRequest(const QString& source, const Options& o) {
  SaveRequest request;
  request.Source = source;
  request.Thickness = o.thickness;
  request.Distinctness = o.distinctness;
  request.Smoothness = o.smoothness;
  request.LightenCorner = o.settings.LightenCorner;
  request.BlackBorder = o.settings.BlackBorder;
  return CheckSaveRequest(request);
}

bool AboutTheFile(const SaveCheck& check) {
  return check.Failed == SaveField::Source || check.Failed == SaveField::SourceType;
}

/// Says why a check refused: a refused file names the file, a refused value does not.
int Refuse(const QString& source, const SaveCheck& check) {
  Say(AboutTheFile(check) ? source + QStringLiteral(": ") + check.Message : check.Message);
  return kUsage;
}

/// Warns that a framed source lacked part of its picture.
void SayGaps(const QString& source, const ReadGaps& gaps) {
  if (gaps.EndedEarly) Say(source + QStringLiteral(": ") + SourceEndedEarlyMessage());
  if (gaps.DamagedData) Say(source + QStringLiteral(": ") + SourceDamagedMessage());
}

/// Frames one file; reports failures, and gives what the source's reader
/// filled in through `gaps` for the caller to report. Never throws.
int FrameOne(const QString& source, const QString& destination, const FrameSettings& settings,
             const ProgressCallback& progress, QString* elapsed, ReadGaps* gaps) {
  // The window lets the empty picture of an empty file be too small; here the
  // file's own fault is named.
  if (QFileInfo(source).size() == 0) {
    Say(source + QStringLiteral(": ") + EmptyFileMessage());
    return kFileError;
  }
  try {
    const FramingResult r = RunFramingJob(source, destination, settings, progress);
    if (r.Status == FramingStatus::TooSmall) {
      Say(source + QStringLiteral(": ") + TooSmallMessage());
      return kTooSmall;
    }
    if (elapsed) *elapsed = r.ElapsedText;
    if (gaps) *gaps = r.SourceGaps;
    return kFramed;
  } catch (...) {
    const Failure failure = DescribeCurrentFailure(source);
    Say(failure.Text);
    return failure.Kind == FailureKind::Internal ? kInternal : kFileError;
  }
}

int RunSingle(Options o, bool showProgress) {
  if (o.files.size() != 2) {
    Say(Tr(QStringLiteral("ange KÄLLA och MÅL, eller -o MAPP KÄLLA... (se --help)"),
           QStringLiteral("give SOURCE and DESTINATION, or -o FOLDER SOURCE... (see --help)")));
    return kUsage;
  }
  const QString& source = o.files[0];
  const QString& destination = o.files[1];
  // The window's checks first, in its order; then the command line's own.
  const SaveCheck check = CheckRequest(source, o);
  if (!check.Passed()) return Refuse(source, check);
  if (auto failed = CheckOptions(o)) return *failed;
  FrameSettings settings = check.Settings;
  settings.LightenCorner = o.settings.LightenCorner;
  if (const QString refused = CheckDestination(destination); !refused.isEmpty()) {
    Say(destination + QStringLiteral(": ") + refused);
    return kUsage;
  }
  ProgressCallback progress;
  if (showProgress)
    progress = [](std::int32_t percent) {
      std::fprintf(stderr, "\r%d %%   ", percent);
      std::fflush(stderr);
    };
  QString elapsed;
  ReadGaps gaps;
  const int status = FrameOne(source, destination, settings, progress, &elapsed, &gaps);
  if (showProgress) std::fputs("\r        \r", stderr);
  SayGaps(source, gaps);
  if (showProgress && status == kFramed)
    std::fprintf(stderr, "%s\n",
                 DoneMessage(elapsed).toLocal8Bit().constData());
  return status;
}

int RunBatch(Options o, bool showProgress) {
  if (o.files.isEmpty()) {
    Say(Tr(QStringLiteral("inga källfiler (se --help)"), QStringLiteral("no source files (see --help)")));
    return kUsage;
  }
  if (!QDir().mkpath(o.outputFolder)) {
    Say(o.outputFolder + QStringLiteral(": ") +
        Tr(QStringLiteral("mappen kan inte skapas"), QStringLiteral("the folder cannot be created")));
    return kFileError;
  }

  // The values are the same for every source: one refusal ends the batch.
  std::vector<SaveCheck> checks;
  for (const QString& s : o.files) {
    checks.push_back(CheckRequest(s, o));
    if (!checks.back().Passed() && !AboutTheFile(checks.back())) return Refuse(s, checks.back());
  }
  if (auto failed = CheckOptions(o)) return *failed;

  struct Item { QString source, destination; int status = kFramed; bool ready = false; FrameSettings settings; };
  std::vector<Item> items;
  QSet<QString> sources;
  for (const QString& s : o.files) sources.insert(QFileInfo(s).absoluteFilePath());
  QSet<QString> destinations;
  int worst = kFramed;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    const QString& s = o.files[static_cast<qsizetype>(k)];
    Item item{s, QString(), kFramed, false, {}};
    if (!checks[k].Passed()) {
      item.status = Refuse(s, checks[k]);
    } else {
      item.settings = checks[k].Settings;
      item.settings.LightenCorner = o.settings.LightenCorner;
      const QString ext = o.format.isEmpty() ? FileExtension(s, false) : o.format;
      item.destination = QDir(o.outputFolder).filePath(QFileInfo(s).completeBaseName() + QStringLiteral(".") + ext);
      const QString key = QFileInfo(item.destination).absoluteFilePath();
      if (sources.contains(key)) {
        Say(s + QStringLiteral(": ") +
            Tr(QStringLiteral("målet %1 skulle skriva över en av källfilerna; filen hoppas över"),
               QStringLiteral("the destination %1 would overwrite one of the sources; file skipped")).arg(item.destination));
        item.status = kUsage;
      } else if (destinations.contains(key)) {
        Say(s + QStringLiteral(": ") +
            Tr(QStringLiteral("målet %1 skrivs redan av en annan källfil; filen hoppas över"),
               QStringLiteral("the destination %1 is already written from another source; file skipped")).arg(item.destination));
        item.status = kUsage;
      } else {
        destinations.insert(key);
        item.ready = true;
      }
    }
    worst = Worse(worst, item.status);
    items.push_back(item);
  }

  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  const std::size_t total = items.size();
  auto report = [&] {
    if (!showProgress) return;
    std::lock_guard<std::mutex> hold(outputLock);
    std::fprintf(stderr, "\r%zu/%zu   ", done.load(), total);
    std::fflush(stderr);
  };
  auto worker = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= items.size()) return;
      Item& item = items[k];
      if (item.ready) {
        ReadGaps gaps;
        item.status = FrameOne(item.source, item.destination, item.settings, {}, nullptr, &gaps);
        SayGaps(item.source, gaps);
      }
      ++done;
      report();
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t count = std::min<std::size_t>(cores, items.size());
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < count; ++k) workers.emplace_back(worker);
  worker();
  for (auto& t : workers) t.join();
  if (showProgress) std::fputs("\n", stderr);
  for (const Item& item : items) worst = Worse(worst, item.status);
  return worst;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  QCoreApplication app(argc, argv);
  Options o;
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (auto status = Parse(args, o)) return *status;
  const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO);
  return o.outputFolder.isEmpty() ? RunSingle(o, showProgress) : RunBatch(o, showProgress);
}
