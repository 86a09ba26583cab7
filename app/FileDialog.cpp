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
  // The filters are the picture kinds in their order, so index k names kind k.
  const auto kinds = PictureKinds();
  const int k = dialog.FilterIndex;
  if (k < 1 || k > static_cast<int>(kinds.size())) return;
  const QString wanted = QStringLiteral(".") + kinds[static_cast<std::size_t>(k - 1)].Extension;
  if (ToUpper(RightText(dialog.FileName, static_cast<int>(wanted.size()))) != wanted)
    dialog.FileName = dialog.FileName + wanted;
}

}  // namespace velmora
