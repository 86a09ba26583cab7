#include "app/QtTranslation.h"

#include "core/support/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include <cstring>

namespace velmora {
namespace {

// Texts Qt 6 asks for under a name the catalogue does not know, with the
// name and source text under which the catalogue has them. An access key
// that only the catalogue's form has is dropped from its translation.
struct Moved {
  const char* context;
  const char* sourceText;  // null: any text of the context
  const char* catalogueContext;
  const char* catalogueText;  // null: the same text
};
constexpr Moved kMoved[] = {
    // Qt 5.x gathered the standard buttons' texts in QPlatformTheme; the
    // Swedish catalogue predates that and has them under QDialogButtonBox.
    {"QPlatformTheme", nullptr, "QDialogButtonBox", nullptr},
    // Qt 6's file dialog lost the label's access key.
    {"QFileDialog", "Look in:", "Q3FileDialog", "Look &in:"},
    // The root of the file dialog's folders, "My Computer" on Windows.
    {"QFileSystemModel", "Computer", "QFileSystemModel", "My Computer"},
};

// Texts of Qt 6's file dialog that the catalogue has in no form: the kinds
// its list shows for what has no MIME description of its own.
struct Own {
  const char* context;
  const char* sourceText;
  const char* swedish;  // UTF-8
};
constexpr Own kOwn[] = {
    {"QAbstractFileIconProvider", "Folder", "Mapp"},
    {"QAbstractFileIconProvider", "File Folder", "Filmapp"},
    {"QAbstractFileIconProvider", "Drive", "Enhet"},
    {"QAbstractFileIconProvider", "File", "Fil"},
    {"QAbstractFileIconProvider", "%1 File", "%1-fil"},
    {"QAbstractFileIconProvider", "Shortcut", "Genväg"},
    {"QAbstractFileIconProvider", "Alias", "Alias"},
    {"QAbstractFileIconProvider", "Unknown", "Okänd"},
};

QString WithoutAccessKey(QString text) {
  const qsizetype at = text.indexOf(u'&');
  if (at >= 0 && at + 1 < text.size() && text[at + 1] != u'&') text.remove(at, 1);
  return text;
}

}  // namespace

bool TQtSwedishTranslator::Load() {
  return catalogue_.load(QLocale(QLocale::Swedish, QLocale::Sweden), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString TQtSwedishTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                        int n) const {
  QString text = catalogue_.translate(context, sourceText, disambiguation, n);
  if (!text.isEmpty() || context == nullptr || sourceText == nullptr) return text;
  for (const Moved& m : kMoved) {
    if (std::strcmp(context, m.context) != 0) continue;
    if (m.sourceText != nullptr && std::strcmp(sourceText, m.sourceText) != 0) continue;
    const char* catalogueText = m.catalogueText != nullptr ? m.catalogueText : sourceText;
    text = catalogue_.translate(m.catalogueContext, catalogueText, disambiguation, n);
    if (text.isEmpty()) continue;
    return m.catalogueText != nullptr && std::strchr(sourceText, '&') == nullptr ? WithoutAccessKey(text) : text;
  }
  for (const Own& o : kOwn)
    if (std::strcmp(context, o.context) == 0 && std::strcmp(sourceText, o.sourceText) == 0)
      return QString::fromUtf8(o.swedish);
  return QString();
}

std::unique_ptr<QTranslator> InstallQtTranslation() {
  if (QCoreApplication::instance() == nullptr || !IsSwedish()) return nullptr;
  auto translator = std::make_unique<TQtSwedishTranslator>();
  if (!translator->Load()) return nullptr;
  // A QTranslator takes itself off the application when it is destroyed.
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

}  // namespace velmora
