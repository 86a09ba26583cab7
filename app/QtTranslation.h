#pragma once
// Qt's own texts in the program's language: the buttons, labels and
// questions that Qt draws itself in the file dialogs and message boxes
// ("Look in:", "File name:", "Cancel") come from Qt's Swedish translation
// when the program speaks Swedish, so a Swedish window never shows an
// English dialog. In English Qt's texts are already right.

#include <QTranslator>

#include <memory>

namespace velmora {

/// Qt's Swedish catalogue (qt_sv.qm from Qt's translations folder, Debian
/// package qt6-translations-l10n) with a fallback for the texts that Qt 6
/// moved since the catalogue was made: the standard buttons, which Qt 6 asks
/// for in the context QPlatformTheme, are found under QDialogButtonBox where
/// the catalogue keeps them, and the file dialog's "Look in:" under the
/// catalogue's older "Look &in:", and the folder tree's root "Computer"
/// under "My Computer". The few texts of the file dialog that the catalogue
/// lacks altogether (the kinds "Folder", "File", "Drive" and the like) have
/// Swedish texts of our own.
class TQtSwedishTranslator final : public QTranslator {
public:
  /// Loads the catalogue; false (and an empty translator) when it is missing.
  bool Load();
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return catalogue_.isEmpty(); }

private:
  QTranslator catalogue_;
};

/// When IsSwedish() holds: loads Qt's Swedish catalogue and installs it on
/// the application, for as long as the returned object lives (destroying it
/// takes the translation away again). Null in English, without an
/// application object, or when the catalogue is not installed; Qt's texts
/// then stay English, which is all that is lost.
std::unique_ptr<QTranslator> InstallQtTranslation();

}  // namespace velmora
