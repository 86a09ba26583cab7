#pragma once
// The checks that come before a framing run, in their order and with their
// texts, for the window's Save and the command line alike, so that both
// always say the same thing in the same language (chosen by IsSwedish at the
// moment a text is needed).

#include "core/framing/FrameSettings.h"

#include <QString>

namespace velmora {

/// What the user asked for, as typed: the window's fields or the command
/// line's options. Thickness, distinctness and smoothness are the texts of
/// their fields.
struct SaveRequest {
  QString Source;
  QString Thickness;
  QString Distinctness;
  QString Smoothness;
  LitCorner LightenCorner = FrameSettings{}.LightenCorner;
  bool BlackBorder = FrameSettings{}.BlackBorder;
  /// Whether the caller knows the source's kind by other means than the
  /// window's extensions (the command line's ".jpeg"): its type is not
  /// checked then.
  bool SourceKindKnown = false;
};

/// The check that refused a request.
enum class SaveField { None, Source, Thickness, Distinctness, Smoothness, SourceType };

struct SaveCheck {
  SaveField Failed = SaveField::None;
  QString Message;         ///< the refusing check's text; empty when all passed
  FrameSettings Settings;  ///< the request's values, when all passed
  bool Passed() const noexcept { return Failed == SaveField::None; }
};

/// The Save checks in their order: the source names an existing file (not a
/// folder), then thickness 1-256, distinctness 1-100, smoothness 1-100 (not
/// empty, ASCII digits only, a number beyond 32 bits fails), then the source
/// is a JPG, PNG or BMP file by its extension. The first that fails decides.
SaveCheck CheckSaveRequest(const SaveRequest& request);

/// The check of a chosen destination: the name of a kind the program writes. Empty when it
/// passes, else the formats message.
QString CheckDestination(const QString& destination);

/// Not empty, ASCII digits only, and a value from 1 to `high` (a number
/// beyond 32 bits converts to -1 and fails).
bool NumberFieldPasses(const QString& text, int high);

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
/// Warning after a picture was framed from the first page or frame of a
/// file that holds more.
QString SourceFirstPictureMessage();

}  // namespace velmora
