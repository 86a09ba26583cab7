/*
 * Turns the typed texts of a save request into frame settings, or into the first refusal and its
 * message, and words the messages in Swedish or English. CheckSaveRequest tests the three numbers
 * through NumberFieldPasses and converts them only after the last check, so a refusal carries
 * default settings. No state is kept here: a message has its language fixed when it is built, and
 * one that a caller stores does not follow a later change of language.
 */
#include "core/job/SaveChecks.h"

#include "core/imagefiles/PictureFiles.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QFileInfo>

namespace velmora {

// The digits test comes before the conversion, so a sign, a space or a decimal point is refused
// whatever TextToInt would make of it. The fallback -1 lies below the range, so a failed
// conversion needs no test of its own: with `high` 100, "100" passes while "0" and "101" fail.
bool NumberFieldPasses(const QString& text, int high) {
  return !text.isEmpty() && IsDigitsOnly(text) && InRange(TextToInt(text, -1), 1, high);
}

SaveCheck CheckSaveRequest(const SaveRequest& request) {
  const auto refuse = [](SaveField field, const QString& message) { return SaveCheck{field, message, {}}; };
  // isFile is false both for a folder and for a path that does not exist, so one message serves
  // both.
  if (request.Source.isEmpty() || !QFileInfo(request.Source).isFile()) return refuse(SaveField::Source, ExistingFileMessage());
  if (!NumberFieldPasses(request.Thickness, kMaxFrameThickness)) return refuse(SaveField::Thickness, ThicknessMessage());
  if (!NumberFieldPasses(request.Distinctness, kMaxFramePercent))
    return refuse(SaveField::Distinctness, DistinctnessMessage());
  if (!NumberFieldPasses(request.Smoothness, kMaxFramePercent)) return refuse(SaveField::Smoothness, SmoothnessMessage());
  // Checked last, so a request with a wrong number and an unsupported extension hears about the
  // number first.
  if (!request.SourceKindKnown && !HasSupportedExtension(request.Source)) return refuse(SaveField::SourceType, FormatsMessage());
  // Failed keeps its default None, which is what makes Passed() true. The three texts have
  // converted to values in range above, so the fallback -1 cannot reach the settings.
  SaveCheck passed;
  passed.Settings.FrameThickness = TextToInt(request.Thickness, -1);
  passed.Settings.FrameDistinctness = TextToInt(request.Distinctness, -1);
  passed.Settings.FrameSmoothness = TextToInt(request.Smoothness, -1);
  passed.Settings.LightenCorner = request.LightenCorner;
  passed.Settings.BlackBorder = request.BlackBorder;
  return passed;
}

// The refusal shares its text with the source check; that text also says that HEIC and AVIF are
// for reading only.
QString CheckDestination(const QString& destination) {
  return IsWrittenKind(PictureKindOf(destination)) ? QString() : FormatsMessage();
}

QString ExistingFileMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange en existerande fil."), QStringLiteral("Specify an existing file."));
}

// The 256 is written out in both languages while the check uses kMaxFrameThickness, so a new limit
// must be entered here too.
QString ThicknessMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 256 i fältet för ramens tjocklek."),
                QStringLiteral("Specify an integer value between 1 and 256 in the field for frame thickness."));
}

// The 100 here and in SmoothnessMessage stands for kMaxFramePercent and has to follow it.
QString DistinctnessMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 100 i fältet för ramens tydlighet."),
                QStringLiteral("Specify an integer value between 1 and 100 in the field for frame distinctness."));
}

QString SmoothnessMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 100 i fältet för ramens mjukhet."),
                QStringLiteral("Specify an integer value between 1 and 100 in the field for frame smoothness."));
}

QString FormatsMessage() {
  return IfText(IsSwedish(), QStringLiteral("Programmet stöder filformaten JPG, PNG, BMP, HEIC, AVIF, WebP och TIFF "
                                               "(HEIC och AVIF bara för läsning). Vänligen ange en sådan fil."),
                QStringLiteral("The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF "
                               "(HEIC and AVIF for reading only). Please specify such a file."));
}

// CheckSaveRequest does not give this one: it never opens the picture and so cannot know its size.
QString TooSmallMessage() {
  return IfText(IsSwedish(), QStringLiteral("Bilden är för liten för att ramas in. Det kan hjälpa att sänka tjockleken."),
                QStringLiteral("The picture is too small to be framed. It may help to lower the thickness."));
}

QString DoneMessage(const QString& elapsedSeconds) {
  return IfText(IsSwedish(), QStringLiteral("Klart! Det tog ") + elapsedSeconds + QStringLiteral(" sekund(er)."),
                QStringLiteral("Done! That took ") + elapsedSeconds + QStringLiteral(" second(s)."));
}

QString EmptyFileMessage() {
  return IfText(IsSwedish(), QStringLiteral("Filen är tom."), QStringLiteral("The file is empty."));
}

QString SourceEndedEarlyMessage() {
  return IfText(IsSwedish(),
                QStringLiteral("Varning: filen tar slut i förtid; den saknade delen av bilden fylldes i."),
                QStringLiteral("Warning: the file ends early; the missing part of the picture was filled in."));
}

QString SourceDamagedMessage() {
  return IfText(IsSwedish(),
                QStringLiteral("Varning: filen innehåller skadade data; de delar av bilden som inte kunde läsas fylldes i."),
                QStringLiteral("Warning: the file holds damaged data; the parts of the picture that could not be read were filled in."));
}

QString SourceFirstPictureMessage() {
  return IfText(IsSwedish(),
                QStringLiteral("Varning: filen innehåller flera bilder; bara den första ramades in."),
                QStringLiteral("Warning: the file holds several pictures; only the first was framed."));
}

}  // namespace velmora
