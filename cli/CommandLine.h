#pragma once
// velmora-frame's command line: the options QCommandLineParser knows, their
// help in the run's language, and the values as the user typed them.

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::cli {

/// Exit statuses; a batch ends with the most serious one it met.
enum Status : int { kFramed = 0, kFileError = 1, kUsage = 2, kTooSmall = 3, kInternal = 4 };

/// The options as typed; the checks of their values come later, in the
/// window's order first.
struct CommandLine {
  QString thickness;
  QString distinctness;
  QString smoothness;
  QString corner;
  QString outputFolder;
  bool outputGiven = false;
  QString format;
  QString quality;
  QString sampling;
  QString jobs;
  QString filesFrom;
  bool filesFromGiven = false;
  bool nulSeparated = false;
  bool noBlackBorder = false;
  bool strip = false;         ///< --strip: no metadata written
  bool noAutoOrient = false;  ///< --no-auto-orient: frame the stored rows
  QString memoryLimit;        ///< --memory-limit: MiB for a picture held whole
  bool quiet = false;
  QStringList files;  ///< positional arguments, without the language switches
};

/// Parses `arguments` (the program's name first). The language switches
/// /SWEDISH and /ENGLISH are the language decision's, wherever they stand: they
/// are taken out before parsing, so they are neither files nor option values.
/// Returns an exit status when the run ends here: 0 after --help or
/// --version (printed on standard output), 2 after a usage error (said on
/// standard error in the run's language).
std::optional<int> ParseCommandLine(const QStringList& arguments, CommandLine& out);

/// The --help text in the run's language, made from the parser's own table of
/// options, so every option it accepts is listed and nothing else.
QString HelpText();

}  // namespace velmora::cli
