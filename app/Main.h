#pragma once
// The main window: the file name with Browse, the three frame numbers, the
// lit corner, the black border, the progress label and Save, plus the menu
// with Preview, Stop and Quit, the options for JPEG files and metadata, and
// About.

#include "app/FileDialog.h"
#include "app/Preview.h"
#include "core/job/FramingJob.h"
#include "core/job/SaveChecks.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <memory>
#include <stop_token>

class QTranslator;

namespace velmora {

/// A line edit that takes only typed digits; text put in by the program or
/// pasted is not filtered (the Save checks report it).
class TDigitsEdit : public QLineEdit {
  Q_OBJECT
public:
  using QLineEdit::QLineEdit;

protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TfrmMain : public QMainWindow {
  Q_OBJECT
public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The window's components, in the order the program declares them.
  QMenuBar* mnuMain = nullptr;
  QMenu* mnuMainFile = nullptr;
  QAction* mnuMainFilePreview = nullptr;
  QAction* mnuMainFileStop = nullptr;
  QAction* mnuMainFileQuit = nullptr;
  QMenu* mnuMainOptions = nullptr;
  QAction* mnuMainOptionsJpegQuality = nullptr;
  QAction* mnuMainOptionsLeaveOutMetadata = nullptr;
  QMenu* mnuMainHelp = nullptr;
  QAction* mnuMainHelpAbout = nullptr;
  QLabel* lblFileName = nullptr;
  QLineEdit* txtFileName = nullptr;
  QPushButton* btnBrowse = nullptr;
  QLabel* lblFrameThickness = nullptr;
  TDigitsEdit* txtFrameThickness = nullptr;
  QLabel* lblFrameThicknessHint = nullptr;
  QLabel* lblFrameDistinctness = nullptr;
  TDigitsEdit* txtFrameDistinctness = nullptr;
  QLabel* lblFrameDistinctnessHint = nullptr;
  QPushButton* btnSave = nullptr;
  QCheckBox* cbBlackBorder = nullptr;
  QGroupBox* gbLightenCorner = nullptr;
  TFileDialog OpenDialogMain{TFileDialog::Kind::Open};
  TFileDialog SaveDialogMain{TFileDialog::Kind::Save};
  QRadioButton* rbLowerRight = nullptr;
  QRadioButton* rbUpperRight = nullptr;
  QRadioButton* rbLowerLeft = nullptr;
  QRadioButton* rbUpperLeft = nullptr;
  QLabel* lblFrameSmoothness = nullptr;
  TDigitsEdit* txtFrameSmoothness = nullptr;
  QLabel* lblFrameSmoothnessHint = nullptr;
  QLabel* lblPercent = nullptr;
  /// The preview window, made the first time Preview is chosen.
  TfrmPreview* frmPreview = nullptr;

  /// The JPEG quality Save writes with (1-100; 100 unless chosen otherwise).
  int JpegQuality() const noexcept { return jpegQuality_; }
  void SetJpegQuality(int quality);

  /// Stores the five values, as the window does when it ends: for an end
  /// that does not come through the window (a signal).
  void StoreValues();

  /// The system asks the program to end (a logout, a signal): the values are
  /// stored at once, a run is stopped with nothing written, open dialogs are
  /// cancelled and the window closes as on Quit.
  void EndRequested();

  /// The client area below the menu bar (329 × 441).
  QWidget* ClientArea() const { return client_; }

  /// The framing job Save runs; tests may wrap it (to act during a run).
  std::function<FramingResult(const QString&, const QString&, const FrameSettings&, const ProgressCallback&,
                              const FramingOptions&)>
      RunJob = RunFramingJobWith;

public slots:
  void btnBrowseClick();
  void btnSaveClick();
  void mnuMainFilePreviewClick();
  void mnuMainFileStopClick();
  void mnuMainFileQuitClick();
  void mnuMainOptionsJpegQualityClick();
  void mnuMainOptionsLeaveOutMetadataClick();
  void mnuMainHelpAboutClick();

protected:
  void FormCreate();
  void FormPaint(QPainter& painter);
  void FormDestroy();
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void BuildControls();
  void BuildMenu();
  void BuildFileArea();
  void BuildFrameFields();
  void BuildCornerGroup();
  void BuildSaveArea();
  void SetTabOrder();
  void ConnectPreview();
  void UpdatePreviewCommand();
  void FollowInPreview();
  void StoreOnChange();
  void LoadRememberedState();
  QString FileFromCommandLine() const;
  QString DoneText(const FramingResult& result) const;
  QLabel* AddLabel(const char* text, int x, int y, int w, int h, bool autoSize);
  void ApplyEnglish();
  void SetBusy(bool busy);
  QList<QWidget*> BusyControls() const;
  SaveRequest RequestFromControls() const;
  QRadioButton* CornerButton(LitCorner corner) const;
  bool ConfirmReplace(const QString& path);
  void ShowFailure(const QString& reason);

  QWidget* client_ = nullptr;
  bool centred_ = false;
  bool running_ = false;         // Save is between its busy state and its return
  bool closeRequested_ = false;  // Quit or the close box during a run
  std::stop_source stop_;        // Escape or Stop asks the run to end
  int jpegQuality_ = 100;
  std::unique_ptr<QTranslator> qtTranslation_;  // Qt's own texts in Swedish, while the window lives
};

}  // namespace velmora
