#include "app/FileDialog.h"

#include "core/imagefiles/PictureFiles.h"
#include "core/support/Text.h"

#include <QFileInfo>

namespace velmora {

QStringList TFileDialog::NameFilters() const {
  const QStringList parts = Filter.split(u'|');
  QStringList filters;
  for (qsizetype k = 0; k + 1 < parts.size(); k += 2) {
    // The pattern half is what Qt matches; the description half already
    // shows it in parentheses. Matching ignores letter case, so *.JPG also
    // finds photo.jpg on this case-sensitive file system.
    QString description = parts[k];
    if (!description.contains(u'(')) description += QStringLiteral(" (") + parts[k + 1] + QStringLiteral(")");
    filters << description;
  }
  return filters;
}

bool TFileDialog::Execute(QWidget* owner) {
  QFileDialog dialog(owner, Title);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(kind_ == Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Neither dialog requires the named file to exist: a typed name is
  // completed and checked by the command that asked.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, kind_ != Kind::Save);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  const QStringList filters = NameFilters();
  dialog.setNameFilters(filters);
  if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);
  if (!FileName.isEmpty()) {
    const QFileInfo info(FileName);
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  } else if (!Folder.isEmpty() && QFileInfo(Folder).isDir()) {
    dialog.setDirectory(Folder);
  }
  current_ = &dialog;
  const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  current_ = nullptr;
  if (!ok) return false;
  FileName = dialog.selectedFiles().constFirst();
  Folder = QFileInfo(FileName).absolutePath();
  FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  return true;
}

void CompleteDialogExtension(TFileDialog& dialog) {
  // The pattern half of the selected filter names its extensions ("*.TIF
  // *.TIFF"); a name ending in none of them gets the first.
  const QStringList parts = dialog.Filter.split(u'|');
  const qsizetype at = 2 * static_cast<qsizetype>(dialog.FilterIndex - 1) + 1;
  if (dialog.FilterIndex < 1 || at >= parts.size()) return;
  QStringList wanted;
  for (const QString& pattern : parts[at].split(u' ', Qt::SkipEmptyParts))
    if (pattern.startsWith(QStringLiteral("*."))) wanted << ToUpper(pattern.mid(1));
  if (wanted.isEmpty()) return;
  for (const QString& w : wanted)
    if (ToUpper(RightText(dialog.FileName, static_cast<int>(w.size()))) == w) return;
  dialog.FileName = dialog.FileName + wanted.constFirst();
}

}  // namespace velmora
