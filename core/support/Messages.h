#pragma once
// The checks and texts that the window's Save and the command line share, so
// that both always say the same thing in the same language (chosen by
// IsSwedish at the moment a text is needed).

#include <QString>

namespace velmora {

/// Not empty, ASCII digits only, and a value from 1 to `high` (a number
/// beyond 32 bits converts to -1 and fails).
bool NumberFieldPasses(const QString& text, int high);

/// The name ends in ".JPG", ".PNG" or ".BMP", in any letter case.
bool HasSupportedExtension(const QString& fileName);

QString ExistingFileMessage();
QString ThicknessMessage();
QString DistinctnessMessage();
QString SmoothnessMessage();
QString FormatsMessage();
QString TooSmallMessage();
/// "Done! That took S second(s)." with S the elapsed seconds as given.
QString DoneMessage(const QString& elapsedSeconds);

/// A source file of no bytes at all: an error of its own, rather than the
/// too-small message that the empty picture would give.
QString EmptyFileMessage();
/// Warnings after a picture was framed from a source whose reader filled in
/// part of it: the file ended early, or held data that could not be decoded.
QString SourceEndedEarlyMessage();
QString SourceDamagedMessage();

}  // namespace velmora
