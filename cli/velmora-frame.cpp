// velmora-frame: frames pictures from the command line, one file or a batch,
// from and to pipes.
//
// The window's Save checks, defaults, texts and formats, in the language the
// window would speak; a refused value is named by its option rather than by
// the window's field. Exit status: 0 all framed, 1 a file could not be read or
// written (an empty source file included), 2 bad usage or value, 3 a picture
// too small for the frame, 4 an internal error. A batch reports every failure
// and ends with the most serious status (4, 2, 1, then 3). A source that was
// framed although part of it had to be filled in (cut short or damaged) gets a
// warning; its status stays 0.

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/FileList.h"
#include "cli/Interruption.h"
#include "cli/Names.h"
#include "cli/Pipes.h"
#include "core/job/Failure.h"
#include "core/job/FramingJob.h"
#include "core/job/SaveChecks.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/MemoryBudget.h"
#include "core/support/Text.h"
#include "core/support/WorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::cli {
namespace {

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

QString Tr(const char* swedish, const char* english) {
  return IfText(IsSwedish(), QString::fromUtf8(swedish), QString::fromUtf8(english));
}

void Say(const QString& text) { Console::Instance().Say(text); }

// --- picture names --------------------------------------------------------------

// Names the command line takes for JPEG files besides the window's ".jpg":
// what cameras and other programs write. The window's table of kinds stays
// as it is; these are mapped here.
constexpr std::array<QLatin1StringView, 3> kMoreJpegExtensions{
    QLatin1StringView("JPEG"), QLatin1StringView("JPE"), QLatin1StringView("JFIF")};

bool IsMoreJpegName(const QString& path) {
  const QString ext = ToUpper(FileExtension(path, false));
  return std::any_of(kMoreJpegExtensions.begin(), kMoreJpegExtensions.end(),
                     [&](QLatin1StringView e) { return ext == e; });
}

/// The kind the command line takes a name for.
PictureKind KindOfName(const QString& path) {
  if (IsMoreJpegName(path)) return PictureKind::Jpg;
  return PictureKindOf(path);
}

QString ExtensionOf(PictureKind kind) {
  for (const PictureKindInfo& k : PictureKinds())
    if (k.Kind == kind) return QString(k.Extension).toLower();
  return {};
}

// --- the values -------------------------------------------------------------------

/// The command line's own values, once checked.
struct Choices {
  LitCorner corner = FrameSettings{}.LightenCorner;
  QString format;  ///< the extension --format gives, as typed; empty without
  FramingOptions options;  ///< photos, metadata, how the destination is written
  unsigned jobs = 0;  ///< 0: one per core
};

constexpr int kMaxJobs = 256;
// 1 TiB: beyond any machine that frames pictures today, and far from
// overflowing a count of bytes.
constexpr int kMaxMemoryLimitMiB = 1 << 20;

/// Checks the values that only the command line has: the corner, --format,
/// the JPEG quality and sampling, the number of jobs.
std::optional<int> CheckChoices(const CommandLine& cl, Choices& c) {
  c.options.KeepMetadata = !cl.strip;
  c.options.TurnUpright = !cl.noAutoOrient;
  if (!cl.corner.isEmpty()) {
    const QString k = cl.corner.toLower();
    if (k == QStringLiteral("upper-left") || k == QStringLiteral("1")) c.corner = LitCorner::UpperLeft;
    else if (k == QStringLiteral("upper-right") || k == QStringLiteral("2")) c.corner = LitCorner::UpperRight;
    else if (k == QStringLiteral("lower-left") || k == QStringLiteral("3")) c.corner = LitCorner::LowerLeft;
    else if (k == QStringLiteral("lower-right") || k == QStringLiteral("4")) c.corner = LitCorner::LowerRight;
    else {
      Say(Tr("okänt hörn %1: upper-left, upper-right, lower-left eller lower-right",
             "unknown corner %1: upper-left, upper-right, lower-left or lower-right").arg(cl.corner));
      return kUsage;
    }
  }
  if (!cl.format.isEmpty()) {
    if (!IsWrittenKind(KindOfName(QStringLiteral(".") + cl.format))) {
      Say(FormatsMessage());
      return kUsage;
    }
    c.format = cl.format;
  }
  if (!cl.quality.isEmpty()) {
    if (!NumberFieldPasses(cl.quality, 100)) {
      Say(Tr("Ange ett heltalsvärde mellan 1 och 100 för JPEG-kvaliteten (-Q).",
             "Specify an integer value between 1 and 100 for the JPEG quality (-Q)."));
      return kUsage;
    }
    c.options.Save.JpegQuality = TextToInt(cl.quality, 100);
    c.options.Save.WebpQuality = c.options.Save.JpegQuality;  // a WebP destination turns lossy
  }
  if (!cl.sampling.isEmpty()) {
    if (cl.sampling == QStringLiteral("4:2:0")) c.options.Save.Sampling = JpegSampling::Halved;
    else if (cl.sampling == QStringLiteral("4:4:4")) c.options.Save.Sampling = JpegSampling::Full;
    else {
      Say(Tr("okänd sampling %1: 4:2:0 eller 4:4:4", "unknown sampling %1: 4:2:0 or 4:4:4").arg(cl.sampling));
      return kUsage;
    }
  }
  if (!cl.memoryLimit.isEmpty()) {
    if (!NumberFieldPasses(cl.memoryLimit, kMaxMemoryLimitMiB)) {
      Say(Tr("Ange ett heltalsvärde mellan 1 och %1 för minnesgränsen i MiB (--memory-limit).",
             "Specify an integer value between 1 and %1 for the memory limit in MiB (--memory-limit).")
              .arg(kMaxMemoryLimitMiB));
      return kUsage;
    }
    c.options.MemoryBudget = static_cast<std::uint64_t>(TextToInt(cl.memoryLimit, 1)) << 20;
  }
  if (!cl.jobs.isEmpty()) {
    if (!NumberFieldPasses(cl.jobs, kMaxJobs)) {
      Say(Tr("Ange ett heltalsvärde mellan 1 och %1 för antalet jobb (-j).",
             "Specify an integer value between 1 and %1 for the number of jobs (-j).").arg(kMaxJobs));
      return kUsage;
    }
    c.jobs = static_cast<unsigned>(TextToInt(cl.jobs, 1));
  }
  return std::nullopt;
}

// --- sources -----------------------------------------------------------------------

/// A source as the core reads it and as the messages name it.
struct Source {
  QString read;   ///< the file the core reads
  QString shown;  ///< the name the user gave, as messages show it (ShownName)
  /// The kind it is read as: the command line's names for JPEG files
  /// (".jpeg") are told to the core; Other for the window's names.
  PictureKind kind = PictureKind::Other;
};

/// The kind the core is told for `name`: only where the name alone would
/// not tell it.
PictureKind GivenKind(const QString& name) { return IsMoreJpegName(name) ? PictureKind::Jpg : PictureKind::Other; }

/// What a name leads to on the file system: the device and inode of the
/// file it names, through links; nothing when there is no such file.
using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> IdOf(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

/// The window's Save checks for one source.
SaveCheck CheckRequest(const Source& source, const CommandLine& cl, const Choices& c) {
  SaveRequest request;
  request.Source = source.read;
  request.SourceKindKnown = source.kind != PictureKind::Other;
  request.Thickness = cl.thickness;
  request.Distinctness = cl.distinctness;
  request.Smoothness = cl.smoothness;
  request.LightenCorner = c.corner;
  request.BlackBorder = !cl.noBlackBorder;
  return CheckSaveRequest(request);
}

bool AboutTheFile(const SaveCheck& check) {
  return check.Failed == SaveField::Source || check.Failed == SaveField::SourceType;
}

/// A refused value in the command line's own terms: the option, not the
/// window's field. Empty for a check that is not about a value.
QString ValueMessage(SaveField field) {
  switch (field) {
    case SaveField::Thickness:
      return Tr("Ange ett heltalsvärde mellan 1 och 256 för ramens tjocklek (-t).",
                "Specify an integer value between 1 and 256 for the frame thickness (-t).");
    case SaveField::Distinctness:
      return Tr("Ange ett heltalsvärde mellan 1 och 100 för ramens tydlighet (-d).",
                "Specify an integer value between 1 and 100 for the frame distinctness (-d).");
    case SaveField::Smoothness:
      return Tr("Ange ett heltalsvärde mellan 1 och 100 för ramens mjukhet (-s).",
                "Specify an integer value between 1 and 100 for the frame smoothness (-s).");
    default: return {};
  }
}

/// Says why a check refused: a refused file names the file, a refused value does not.
int Refuse(const QString& shown, const SaveCheck& check) {
  Say(AboutTheFile(check) ? shown + QStringLiteral(": ") + check.Message : ValueMessage(check.Failed));
  return kUsage;
}

/// Warns that a framed source lacked part of its picture.
void SayGaps(const QString& shown, const ReadGaps& gaps) {
  if (gaps.EndedEarly) Say(shown + QStringLiteral(": ") + SourceEndedEarlyMessage());
  if (gaps.DamagedData) Say(shown + QStringLiteral(": ") + SourceDamagedMessage());
  if (gaps.FirstPictureOnly) Say(shown + QStringLiteral(": ") + SourceFirstPictureMessage());
}

/// Frames one file; reports failures, and gives what the source's reader
/// filled in through `gaps` for the caller to report. Never throws.
int FrameOne(const Source& source, const QString& destination, const FrameSettings& settings, const FramingOptions& options,
             const ProgressCallback& progress, QString* elapsed, ReadGaps* gaps) {
  // The window lets the empty picture of an empty file be too small; here the
  // file's own fault is named.
  if (QFileInfo(source.read).size() == 0) {
    Say(source.shown + QStringLiteral(": ") + EmptyFileMessage());
    return kFileError;
  }
  try {
    if (Interrupted()) return InterruptedStatus();
    FramingOptions stoppable = options;
    stoppable.SourceKind = source.kind;
    stoppable.Stop = InterruptionToken();  // a signal ends the run at its next band, nothing written
    const FramingResult r = RunFramingJobWith(source.read, destination, settings, progress, stoppable);
    if (r.Status == FramingStatus::TooSmall) {
      Say(source.shown + QStringLiteral(": ") + TooSmallMessage());
      return kTooSmall;
    }
    if (elapsed) *elapsed = r.ElapsedText;
    if (gaps) *gaps = r.SourceGaps;
    return kFramed;
  } catch (const RunStopped&) {
    return InterruptedStatus();
  } catch (...) {
    const Failure failure = DescribeCurrentFailure(source.shown);
    QString text = failure.Text;
    // A spooled or linked source is named as the user named it.
    if (source.read != source.shown) text.replace(source.read, source.shown);
    const QString shownDestination = ShownName(destination);
    if (shownDestination != destination) text.replace(destination, shownDestination);
    try {
      throw;
    } catch (const MemoryBudgetError&) {
      text += Tr(" (--memory-limit höjer gränsen)", " (--memory-limit raises it)");
    } catch (...) {
    }
    Say(text);
    return failure.Kind == FailureKind::Internal ? kInternal : kFileError;
  }
}

// --- one picture -------------------------------------------------------------------

int RunSingle(const CommandLine& cl) {
  if (cl.files.size() != 2) {
    Say(Tr("ange KÄLLA och MÅL, eller -o MAPP KÄLLA... (se --help)",
           "give SOURCE and DESTINATION, or -o FOLDER SOURCE... (see --help)"));
    return kUsage;
  }
  const QString& given = cl.files[0];
  const QString& destination = cl.files[1];
  const bool fromPipe = given == QStringLiteral("-");
  const bool toPipe = destination == QStringLiteral("-");
  for (const QString& name : {given, destination}) {
    if (!IsFaithful(name)) {
      Say(NotFaithfulMessage(name));
      return kFileError;
    }
  }

  // What can be told from the command line alone is told before standard
  // input is read.
  if (toPipe) {
    if (StandardStreamWasClosed(STDOUT_FILENO)) {
      Say(ClosedStreamMessage(STDOUT_FILENO));
      return kFileError;
    }
    if (cl.format.isEmpty()) {
      Say(Tr("standard ut (-) behöver --format jpg, png, bmp, webp eller tif",
             "standard output (-) needs --format jpg, png, bmp, webp or tif"));
      return kUsage;
    }
    if (::isatty(STDOUT_FILENO)) {
      Say(Tr("skriver ingen bild till en terminal; styr om standard ut eller ange ett filnamn",
             "will not write a picture to a terminal; redirect standard output or give a file name"));
      return kUsage;
    }
  }
  if (fromPipe && ::isatty(STDIN_FILENO)) {
    Say(Tr("läser ingen bild från en terminal; styr om standard in eller ange ett filnamn",
           "will not read a picture from a terminal; redirect standard input or give a file name"));
    return kUsage;
  }

  Workspace work;
  Source source{given, ShownName(given)};
  if (fromPipe || IsStreamFile(given)) {
    // A named pipe or /dev/stdin is read once, as standard input is.
    const Spooled spooled =
        fromPipe ? SpoolStandardInput(work) : SpoolSpecialFile(work, given, source.shown, 0);
    if (Interrupted()) return InterruptedStatus();
    if (spooled.status != 0) {
      Say(spooled.error);
      return spooled.status;
    }
    source.read = spooled.path;
    if (fromPipe) source.shown = StandardInputName();
  } else {
    source.kind = GivenKind(given);
  }

  // The window's checks first, in its order; then the command line's own.
  Choices choices;
  const SaveCheck check = CheckRequest(source, cl, choices);
  if (!check.Passed()) return Refuse(source.shown, check);
  if (auto failed = CheckChoices(cl, choices)) return *failed;
  FrameSettings settings = check.Settings;
  settings.LightenCorner = choices.corner;

  FramingOptions options = choices.options;
  SaveOptions& save = options.Save;
  QString written = destination;
  if (toPipe) {
    save.Kind = KindOfName(QStringLiteral(".") + choices.format);
    written = work.Path(QStringLiteral("standard-output.") + ExtensionOf(save.Kind));
    if (written.isEmpty()) {
      Say(StandardOutputName() + QStringLiteral(": ") + work.Error());
      return kFileError;
    }
  } else {
    save.Kind = KindOfName(destination);
    if (!IsWrittenKind(save.Kind)) {
      Say(ShownName(destination) + QStringLiteral(": ") + FormatsMessage());
      return kUsage;
    }
  }

  Console& console = Console::Instance();
  ProgressCallback progress;
  if (console.ShowsProgress())
    progress = [&console](std::int32_t percent) { console.Progress(QStringLiteral("%1 %").arg(percent)); };
  QString elapsed;
  ReadGaps gaps;
  int status = FrameOne(source, written, settings, options, progress, &elapsed, &gaps);
  console.EndProgress();
  if (Interrupted()) return InterruptedStatus();
  SayGaps(source.shown, gaps);
  if (status == kFramed && toPipe) {
    QString error;
    if (!CopyToStandardOutput(written, error)) {
      if (Interrupted()) return InterruptedStatus();
      Say(error);
      status = kFileError;
    }
  }
  if (console.ShowsProgress() && status == kFramed) console.Report(DoneMessage(elapsed));
  return status;
}

// --- a batch -------------------------------------------------------------------------

QString Summary(std::size_t framed, std::size_t failed, std::size_t tooSmall) {
  return Tr("%1 inramade, %2 misslyckades, %3 för små", "%1 framed, %2 failed, %3 too small")
      .arg(framed)
      .arg(failed)
      .arg(tooSmall);
}

int RunBatch(const CommandLine& cl) {
  if (!cl.outputGiven) {
    Say(Tr("--files-from behöver -o MAPP (se --help)", "--files-from needs -o FOLDER (see --help)"));
    return kUsage;
  }
  if (cl.outputFolder == QStringLiteral("-")) {
    Say(Tr("-o behöver en mapp; standard ut tar bara en bild", "-o needs a folder; standard output takes one picture only"));
    return kUsage;
  }
  if (!IsFaithful(cl.outputFolder)) {
    Say(NotFaithfulMessage(cl.outputFolder));
    return kFileError;
  }
  QStringList names = cl.files;
  if (names.contains(QStringLiteral("-"))) {
    Say(Tr("standard in (-) kan bara vara källan för en enda bild; använd --files-from - för en lista",
           "standard input (-) can only be the source of a single picture; use --files-from - for a list"));
    return kUsage;
  }
  if (cl.filesFromGiven) {
    if (!IsFaithful(cl.filesFrom)) {
      Say(NotFaithfulMessage(cl.filesFrom));
      return kFileError;
    }
    if (cl.filesFrom == QStringLiteral("-") && StandardStreamWasClosed(STDIN_FILENO)) {
      Say(ClosedStreamMessage(STDIN_FILENO));
      return kFileError;
    }
    if (cl.filesFrom == QStringLiteral("-") && ::isatty(STDIN_FILENO)) {
      Say(Tr("läser ingen lista från en terminal; styr om standard in",
             "will not read a list from a terminal; redirect standard input"));
      return kUsage;
    }
    const FileList list = ReadFileList(cl.filesFrom, cl.nulSeparated);
    if (!list.error.isEmpty()) {
      Say(list.error);
      return kUsage;
    }
    names += list.names;
  }
  if (names.isEmpty()) {
    Say(Tr("inga källfiler (se --help)", "no source files (see --help)"));
    return kUsage;
  }

  if (!QDir().mkpath(cl.outputFolder)) {
    Say(ShownName(cl.outputFolder) + QStringLiteral(": ") +
        Tr("mappen kan inte skapas", "the folder cannot be created"));
    return kFileError;
  }

  // The values are the same for every source: one refusal ends the batch.
  Workspace work;
  std::vector<Source> sources;
  std::vector<SaveCheck> checks;
  std::vector<QString> unreadable;  // why a source cannot be read, the message whole
  std::vector<int> unreadableStatus;
  Choices choices;
  for (qsizetype k = 0; k < names.size(); ++k) {
    const QString shown = ShownName(names[k]);
    QString error;
    int errorStatus = kFileError;
    QString read;
    if (!IsFaithful(names[k])) {
      error = NotFaithfulMessage(names[k]);
    } else if (IsStreamFile(names[k])) {
      const Spooled spooled = SpoolSpecialFile(work, names[k], shown, static_cast<int>(k));
      if (Interrupted()) return InterruptedStatus();
      read = spooled.path;
      error = spooled.error;
      errorStatus = spooled.status;
    }
    sources.push_back({read.isEmpty() ? names[k] : read, shown, read.isEmpty() ? GivenKind(names[k]) : PictureKind::Other});
    unreadable.push_back(error);
    unreadableStatus.push_back(errorStatus);
    checks.push_back(CheckRequest(sources.back(), cl, choices));
    if (!checks.back().Passed() && !AboutTheFile(checks.back())) return Refuse(shown, checks.back());
  }
  if (auto failed = CheckChoices(cl, choices)) return *failed;

  struct Item {
    Source source;
    QString destination;
    int status = kFramed;
    bool ready = false;
    bool done = true;  ///< false for a file a signal stopped, or kept from starting
    FrameSettings settings;
    FramingOptions options;
  };
  std::vector<Item> items;
  // A destination is compared with the sources by what the names lead to,
  // not by how they are spelt: through a linked folder, a link or a hard
  // link, a source and a destination can be one file under two names.
  std::set<FileId> originals;
  for (qsizetype k = 0; k < names.size(); ++k) {
    if (!IsFaithful(names[k])) continue;  // never framed, and its look-alike is no source
    if (const auto id = IdOf(names[k])) originals.insert(*id);
    if (const auto id = IdOf(sources[static_cast<std::size_t>(k)].read)) originals.insert(*id);
  }
  // Destinations are told apart by their names in the folder the output
  // folder is (its links resolved), and by the file an existing one is.
  const QString folder = QFileInfo(cl.outputFolder).canonicalFilePath();
  const QDir canonicalFolder(folder.isEmpty() ? QFileInfo(cl.outputFolder).absoluteFilePath() : folder);
  QSet<QString> destinations;
  std::set<FileId> destinationIds;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    Item item{sources[k], QString(), kFramed, false, true, {}, choices.options};
    const QString& shown = item.source.shown;
    const QString& given = names[static_cast<qsizetype>(k)];
    if (!unreadable[k].isEmpty()) {
      Say(unreadable[k]);
      item.status = unreadableStatus[k];
    } else if (!checks[k].Passed()) {
      item.status = Refuse(shown, checks[k]);
    } else {
      item.settings = checks[k].Settings;
      item.settings.LightenCorner = choices.corner;
      QString ext = choices.format.isEmpty() ? FileExtension(given, false) : choices.format;
      // A photo of a kind only read (HEIC, AVIF) becomes a JPEG, the photo
      // file every viewer takes.
      if (choices.format.isEmpty() && !IsWrittenKind(KindOfName(QStringLiteral(".") + ext))) ext = QStringLiteral("jpg");
      const QString fileName = QFileInfo(given).completeBaseName() + QStringLiteral(".") + ext;
      item.destination = QDir(cl.outputFolder).filePath(fileName);
      item.options.Save.Kind = KindOfName(item.destination);
      const QString key = canonicalFolder.filePath(fileName);
      const std::optional<FileId> id = IdOf(item.destination);
      if (id && originals.contains(*id)) {
        Say(shown + QStringLiteral(": ") +
            Tr("målet %1 skulle skriva över en av källfilerna; filen hoppas över",
               "the destination %1 would overwrite one of the sources; file skipped").arg(ShownName(item.destination)));
        item.status = kFileError;
      } else if (destinations.contains(key) || (id && destinationIds.contains(*id))) {
        Say(shown + QStringLiteral(": ") +
            Tr("målet %1 skrivs redan av en annan källfil; filen hoppas över",
               "the destination %1 is already written from another source; file skipped").arg(ShownName(item.destination)));
        item.status = kUsage;
      } else {
        destinations.insert(key);
        if (id) destinationIds.insert(*id);
        item.ready = true;
      }
    }
    items.push_back(item);
  }

  Console& console = Console::Instance();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  const std::size_t total = items.size();
  // The line counts finished files and, so that it moves while large files
  // are framed, the share of the whole batch done: every file weighs the
  // same, and a file being framed counts with its own progress.
  std::vector<std::atomic<int>> shares(total);
  std::atomic<std::uint64_t> shareSum{0};
  const auto show = [&] {
    const std::uint64_t percent = shareSum.load() / total;
    console.Progress(QStringLiteral("%1/%2 (%3 %)").arg(done.load()).arg(total).arg(percent));
  };
  const auto setShare = [&](std::size_t k, int percent) {
    const int before = shares[k].exchange(percent);
    if (percent > before) shareSum += static_cast<std::uint64_t>(percent - before);
  };
  auto worker = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= items.size()) return;
      Item& item = items[k];
      if (Interrupted()) {
        item.done = false;
        continue;
      }
      if (item.ready) {
        ReadGaps gaps;
        ProgressCallback progress;
        if (console.ShowsProgress())
          progress = [&, k](std::int32_t percent) {
            setShare(k, percent);
            show();
          };
        item.status = FrameOne(item.source, item.destination, item.settings, item.options, progress, nullptr, &gaps);
        if (Interrupted() && item.status == InterruptedStatus()) {
          item.done = false;
          continue;
        }
        SayGaps(item.source.shown, gaps);
      }
      setShare(k, 100);
      ++done;
      show();
    }
  };
  const auto cores = static_cast<std::size_t>(CoreCount());
  const std::size_t count = std::min<std::size_t>(choices.jobs ? choices.jobs : cores, items.size());
  // A job decodes on one thread and writes on another. With as many jobs at
  // once as cores, that would be two busy threads a core, taking turns for
  // nothing; such jobs frame each file on their own thread alone. Fewer jobs
  // than half the cores keep both threads, so that no core idles.
  for (Item& item : items) item.options.OneThread = 2 * count > cores;
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < count; ++k) workers.emplace_back(worker);
  worker();
  for (auto& t : workers) t.join();
  console.EndProgress();

  int worst = kFramed;
  std::size_t framed = 0, failed = 0, tooSmall = 0, notDone = 0;
  for (const Item& item : items) {
    if (!item.done) {
      ++notDone;
      continue;
    }
    worst = Worse(worst, item.status);
    if (item.status == kFramed) ++framed;
    else if (item.status == kTooSmall) ++tooSmall;
    else ++failed;
  }
  if (!cl.quiet) console.Report(Summary(framed, failed, tooSmall));
  if (Interrupted()) {
    // What was finished stays; the files not done can be framed again.
    if (!cl.quiet)
      console.Report(Tr("avbruten av en signal; %1 av %2 filer inte gjorda", "stopped by a signal; %1 of %2 files not done")
                         .arg(notDone)
                         .arg(items.size()));
    return InterruptedStatus();
  }
  return worst;
}

}  // namespace
}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  KeepStandardStreamsOpen();
  HandleInterruptions();
  // The names as the bytes they are, before Qt's lossy decoding sees them.
  const QStringList arguments = DecodeArguments(argc, argv);
  QCoreApplication app(argc, argv);
  // A reader that goes away shows up as EPIPE on the next write, which ends
  // the run with status 1 and one message, instead of a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine cl;
  if (auto status = ParseCommandLine(arguments, cl)) return *status;
  Console::Instance().EnableProgress(!cl.quiet && ::isatty(STDERR_FILENO));
  const int status = cl.outputGiven || cl.filesFromGiven ? RunBatch(cl) : RunSingle(cl);
  return Interrupted() ? InterruptedStatus() : status;
}
