#pragma once
// The preview window: the picture named in the main window, framed as Save
// would frame it, beside the main window. It follows the main window's
// values, never writes a picture and never touches the five settings;
// it keeps only its own place and size in the settings file.

#include "app/PreviewWorker.h"
#include "core/job/SaveChecks.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QStackedLayout;

namespace velmora {

class TfrmPreview : public QWidget {
  Q_OBJECT
public:
  /// A window of its own, owned by `owner` (the main window), which it is
  /// placed beside the first time it is shown. Not shown yet.
  explicit TfrmPreview(QWidget* owner);
  ~TfrmPreview() override;

  /// How long the preview waits after a change before it draws anew, so
  /// that typing "120" draws once, not three times.
  static constexpr int kFollowDelayMs = 150;

  /// The main window's values as they are now. The preview draws them
  /// kFollowDelayMs after the last call, while it is shown.
  void Follow(const SaveRequest& request);
  /// Draws the values given last at once, without waiting.
  void DrawNow();

  // The window's components.
  QLabel* lblPicture = nullptr;        // the framed picture, fitted
  QLabel* lblCornerCaption = nullptr;  // "Lit corner at 100 %:"
  QLabel* lblCorner = nullptr;         // the lit corner at full size
  QLabel* lblMessage = nullptr;        // a refused value or an unreadable file, instead of the pictures
  QLabel* lblStatus = nullptr;         // the picture's size and the scale shown

  /// What is shown now: the framed picture and the corner (null while a
  /// message is shown or the corner is still being read), the message.
  QImage PictureImage() const { return picture_; }
  QImage CornerImage() const { return corner_; }
  QString MessageText() const;

  /// The preview shows the result of the latest values and nothing is
  /// waiting or being worked on for it.
  bool Settled() const;

  /// Device pixels the picture is fitted into, and the largest box the
  /// window's picture may get (its screen), for which the file is read.
  QSize PictureBox() const;
  QSize SourceLimit() const;

signals:
  /// The latest values are shown in full (picture and corner, or a message).
  void Shown();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void BuildControls();
  void Refresh();
  void WorkerReady(const PreviewResult& result);
  void ShowMessage(const QString& text);
  void ShowPictures(const PreviewResult& result);
  void FitToPicture();
  void PlaceBesideOwner();
  bool RestorePlacement();
  void StorePlacement() const;

  QWidget* owner_;
  QStackedLayout* pages_ = nullptr;
  QTimer followTimer_;
  TPreviewWorker* worker_ = nullptr;
  SaveRequest request_;
  std::uint64_t serial_ = 0;       // of the latest values sent or refused
  std::uint64_t shownSerial_ = 0;  // of what is shown
  bool shownFinal_ = false;
  bool placed_ = false;
  // Placed by the program, not by the user or the settings file: the first
  // picture may still shrink the window around itself.
  bool fitToPicture_ = false;
  bool keepRightEdge_ = false;  // fitting to the picture keeps the right edge where it was put
  QImage picture_;
  QImage corner_;
};

}  // namespace velmora
