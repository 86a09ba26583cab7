/*
 * Judges typed values and file names, and supplies the wording for each outcome in Swedish or
 * English. The two checks return only a yes or no, so the caller has to pair a failed one with the
 * message that fits. Every message asks IsSwedish again when called and keeps no text, so a string
 * stored by a caller stays in the language it was made in.
 */
#include "core/support/Messages.h"

#include "core/support/Toolz.h"

namespace velmora {

bool NumberFieldPasses(const QString& text, int high) {
  // The digits test comes first because TextToInt alone would also take leading blanks, a sign or
  // hexadecimal, such as "+5" or "$1F". The fallback -1 lies below the range, so "99999999999"
  // fails just as "0" does, while "007" passes as 7.
  return !text.isEmpty() && IsDigitsOnly(text) && InRange(TextToInt(text, -1), 1, high);
}

bool HasSupportedExtension(const QString& fileName) {
  // The dot is kept, so the literals compared need theirs too. "a.b.Png" gives ".PNG" and passes;
  // ".jpeg" and a name without a dot fail.
  const QString ext = ToUpper(FileExtension(fileName, true));
  return ext == ToUpper(QStringLiteral(".JPG")) || ext == ToUpper(QStringLiteral(".PNG")) ||
         ext == ToUpper(QStringLiteral(".BMP"));
}

QString ExistingFileMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange en existerande fil."), QStringLiteral("Specify an existing file."));
}

QString ThicknessMessage() {
  // The limits are written into both texts and are not tied to the `high` given to
  // NumberFieldPasses, so a changed limit must be changed in each place.
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 256 i fältet för ramens tjocklek."),
                QStringLiteral("Specify an integer value between 1 and 256 in the field for frame thickness."));
}

QString DistinctnessMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 100 i fältet för ramens tydlighet."),
                QStringLiteral("Specify an integer value between 1 and 100 in the field for frame distinctness."));
}

QString SmoothnessMessage() {
  return IfText(IsSwedish(), QStringLiteral("Ange ett heltalsvärde mellan 1 och 100 i fältet för ramens mjukhet."),
                QStringLiteral("Specify an integer value between 1 and 100 in the field for frame smoothness."));
}

QString FormatsMessage() {
  return IfText(IsSwedish(), QStringLiteral("Programmet stöder filformaten JPG, PNG och BMP. Vänligen ange en sådan fil."),
                QStringLiteral("The program supports the file formats JPG, PNG and BMP. Please specify such a file."));
}

QString TooSmallMessage() {
  return IfText(IsSwedish(), QStringLiteral("Bilden är för liten för att ramas in. Det kan hjälpa att sänka tjockleken."),
                QStringLiteral("The picture is too small to be framed. It may help to lower the thickness."));
}

QString DoneMessage(const QString& elapsedSeconds) {
  // The number is inserted as it comes, so its decimal separator does not follow the language
  // chosen here.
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

}  // namespace velmora
