#pragma once
// An open or save dialog that remembers, for as long as the window lives, the
// file name and the file type of its last OK, and the folder it was last used
// in (which the window keeps from run to run); a cancel changes none of them.

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace velmora {

class TFileDialog {
public:
  enum class Kind { Open, Save };
  explicit TFileDialog(Kind kind) : kind_(kind) {}

  /// Title shown in the dialog's caption.
  QString Title;
  /// Filter list "description|pattern|description|pattern|…".
  QString Filter;
  /// 1-based index of the selected file type.
  int FilterIndex = 1;
  /// Full path of the chosen file; empty at start.
  QString FileName;
  /// The folder the dialog opens in when FileName is empty: the folder of the
  /// last OK, or what the window put there. Empty, or a folder that is gone:
  /// the platform's choice.
  QString Folder;

  /// Shows the dialog modally, owned by `owner`, in the folder of FileName
  /// or else in Folder. True on OK, with FileName, FilterIndex and Folder
  /// updated; false on cancel, with all three unchanged.
  bool Execute(QWidget* owner);

  /// The dialog while it is shown (tests answer it); null otherwise.
  QFileDialog* Current() const { return current_; }

  /// The name filters Qt shows, one per file type ("JPG Pictures (*.JPG)").
  QStringList NameFilters() const;

private:
  Kind kind_;
  QFileDialog* current_ = nullptr;
};

/// Appends the extension of the dialog's selected file type (".JPG", ".PNG"
/// or ".BMP" for index 1, 2, 3, and so on through the filter's patterns)
/// unless the name already ends in one of the type's extensions, letter case
/// ignored. An index beyond the filters leaves the name alone.
void CompleteDialogExtension(TFileDialog& dialog);

}  // namespace velmora
