/*
 * Builds the main window in code, keeps its settings and runs the Save command. The controls get
 * Swedish texts and default values first; English texts, stored settings and a file named on the
 * command line are then laid over them, and only after that are changes written back. Preview and
 * Save read the controls through the same request. During a run the window handles messages from
 * inside btnSaveClick, so running_, stop_ and closeRequested_ carry what the menu and close
 * requests ask for until the run is over.
 */
#include "app/Main.h"

#include "app/MessageBoxes.h"
#include "app/Pictures.h"
#include "app/QtTranslation.h"
#include "app/WindowPainting.h"
#include "core/job/Failure.h"
#include "core/job/SaveChecks.h"
#include "core/support/Errors.h"
#include "core/support/IniFile.h"
#include "core/support/Language.h"
#include "core/support/Platform.h"
#include "core/support/Text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <algorithm>

namespace velmora {
namespace {

// "JPG-bilder (*.JPG)|*.JPG|PNG-bilder (*.PNG)|*.PNG|…": one filter a picture
// kind, in the kinds' order (the Save dialog's only the kinds written), a
// kind of two extensions matching both ("TIF-bilder (*.TIF *.TIFF)").
QString DialogFilter(bool swedish, bool saving = false) {
  // Descriptions and patterns must alternate, because TFileDialog finds a type by position: for
  // FilterIndex 2, CompleteDialogExtension reads part 2 * (2 - 1) + 1 = 3, the second pattern.
  QStringList parts;
  for (const PictureKindInfo& k : PictureKinds()) {
    if (saving && !k.Written) continue;
    const QString ext = k.Extension;
    QString patterns = QStringLiteral("*.") + ext;
    if (!k.OtherExtension.isEmpty()) patterns += QStringLiteral(" *.") + QString(k.OtherExtension);
    parts << (swedish ? ext + QStringLiteral("-bilder") : ext + QStringLiteral(" Pictures")) +
                 QStringLiteral(" (%1)").arg(patterns)
          << patterns;
  }
  return parts.join(u'|');
}

// Asked for at each use, not kept: ApplyEnglish changes the display name after the controls are
// built.
QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

// The sections and keys of what the window keeps besides the five values.
const QString kFolders = QStringLiteral("Folders");
const QString kOptions = QStringLiteral("Options");
const QString kOpenFolder = QStringLiteral("Open");
const QString kSaveFolder = QStringLiteral("Save");
const QString kJpegQuality = QStringLiteral("JpegQuality");
const QString kLeaveOutMetadata = QStringLiteral("LeaveOutMetadata");

bool IsLanguageSwitch(const QString& argument) {
  return TextEquals(argument, QStringLiteral("/SWEDISH"), false) || TextEquals(argument, QStringLiteral("/ENGLISH"), false);
}

QFont WindowFont() {
  QFont font(QStringLiteral("Verdana"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QFont FixedFont() {
  // Fixedsys where it exists, otherwise the system's own fixed-pitch font.
  QFont font = QFontDatabase::hasFamily(QStringLiteral("Fixedsys")) ? QFont(QStringLiteral("Fixedsys"))
                                                                   : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  return font;
}

}  // namespace

// Only keys that would insert text are tested. Backspace (0x08), Delete (0x7F), keys without text
// and Ctrl or Alt combinations go on to QLineEdit, so editing and shortcuts still work. Ctrl+V is
// among them, so pasted text is not filtered here and the field's text still has to be checked on
// Save.
void TDigitsEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool printable = !text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (printable && !IsDigitsOnly(text)) {
    event->accept();  // typed non-digits go nowhere
    return;
  }
  QLineEdit::keyPressEvent(event);
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  // Must come before FormCreate, which overwrites the texts of these controls and uses their
  // default values as the fallback for settings not yet stored.
  BuildControls();
  FormCreate();
}

// Runs while the child controls still exist; Qt deletes them only after this body, so StoreValues
// can still read them.
TfrmMain::~TfrmMain() { FormDestroy(); }

// The order matters: the menu comes before ConnectPreview, which enables or disables the Preview
// command, and client_ before the areas, whose controls are its children. The tab order and the
// signal connections need all the controls in place.
void TfrmMain::BuildControls() {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QStringLiteral("Velmora 1.0"));
  setWindowIcon(ApplicationIcon());
  setFont(WindowFont());
  setAcceptDrops(true);

  BuildMenu();
  client_ = new QWidget(this);
  client_->setFixedSize(329, 441);
  client_->setAutoFillBackground(true);
  // Sends the client area's paint events through eventFilter, which draws the separators.
  client_->installEventFilter(this);
  setCentralWidget(client_);
  // The window takes its size from the fixed client area plus the menu bar, so the user cannot
  // resize it and the absolute positions below stay valid.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  BuildFileArea();
  BuildFrameFields();
  BuildCornerGroup();
  BuildSaveArea();
  SetTabOrder();
  ConnectPreview();

  OpenDialogMain.Title = QStringLiteral("Öppna");
  OpenDialogMain.Filter = DialogFilter(true);
  SaveDialogMain.Title = QStringLiteral("Spara");
  SaveDialogMain.Filter = DialogFilter(true, true);

  InstallButtonFaceColor(this);
  txtFileName->setFocus();
}

void TfrmMain::BuildMenu() {
  mnuMain = menuBar();
  mnuMainFile = mnuMain->addMenu(QStringLiteral("&Arkiv"));
  mnuMainFilePreview = mnuMainFile->addAction(QStringLiteral("&Förhandsgranska"));
  mnuMainFilePreview->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  // Works in whichever window of the program is active, so Ctrl+P also draws anew while the
  // preview has the focus.
  mnuMainFilePreview->setShortcutContext(Qt::ApplicationShortcut);
  mnuMainFileStop = mnuMainFile->addAction(QStringLiteral("A&vbryt"));
  mnuMainFileStop->setShortcut(QKeySequence(Qt::Key_Escape));
  mnuMainFileStop->setEnabled(false);  // only while Save runs
  mnuMainFile->addSeparator();
  mnuMainFileQuit = mnuMainFile->addAction(QStringLiteral("&Avsluta!"));
  mnuMainFileQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  mnuMainOptions = mnuMain->addMenu(QStringLiteral("A&lternativ"));
  mnuMainOptionsJpegQuality = mnuMainOptions->addAction(QStringLiteral("&JPEG-kvalitet..."));
  mnuMainOptionsLeaveOutMetadata = mnuMainOptions->addAction(QStringLiteral("&Utelämna plats- och kameradata"));
  mnuMainOptionsLeaveOutMetadata->setCheckable(true);
  connect(mnuMainOptionsJpegQuality, &QAction::triggered, this, &TfrmMain::mnuMainOptionsJpegQualityClick);
  // Uses triggered, not toggled: the setChecked call in LoadRememberedState then does not write
  // the value straight back to the settings.
  connect(mnuMainOptionsLeaveOutMetadata, &QAction::triggered, this, &TfrmMain::mnuMainOptionsLeaveOutMetadataClick);
  mnuMainHelp = mnuMain->addMenu(QStringLiteral("&Hjälp"));
  mnuMainHelpAbout = mnuMainHelp->addAction(QStringLiteral("&Om..."));
  mnuMainHelpAbout->setShortcut(QKeySequence(Qt::Key_F1));
  for (QAction* a : {mnuMainFileQuit, mnuMainHelpAbout}) a->setShortcutContext(Qt::ApplicationShortcut);
  connect(mnuMainFileStop, &QAction::triggered, this, &TfrmMain::mnuMainFileStopClick);
  connect(mnuMainFileQuit, &QAction::triggered, this, &TfrmMain::mnuMainFileQuitClick);
  connect(mnuMainHelpAbout, &QAction::triggered, this, &TfrmMain::mnuMainHelpAboutClick);
  connect(mnuMainFilePreview, &QAction::triggered, this, &TfrmMain::mnuMainFilePreviewClick);
  // The file can appear or go while its name stays: asked again on opening.
  connect(mnuMainFile, &QMenu::aboutToShow, this, &TfrmMain::UpdatePreviewCommand);
}

// With autoSize the given width and height are only a start and the label shrinks or grows to its
// text. Without it the rectangle stays, which a label needs when its text comes later, as with
// lblPercent, or is centred in height beside a field, as with the hints.
QLabel* TfrmMain::AddLabel(const char* text, int x, int y, int w, int h, bool autoSize) {
  auto* l = new QLabel(QString::fromUtf8(text), client_);
  l->setGeometry(x, y, w, h);
  if (autoSize) l->adjustSize();
  l->setFocusPolicy(Qt::NoFocus);
  return l;
}

void TfrmMain::BuildFileArea() {
  lblFileName = AddLabel("Filnamn:", 24, 24, 49, 13, true);
  txtFileName = new QLineEdit(client_);
  txtFileName->setGeometry(24, 40, 281, 23);
  txtFileName->setFont(FixedFont());
  btnBrowse = new QPushButton(ButtonIcon(OpenFolderPicture()), QStringLiteral("&Bläddra..."), client_);
  btnBrowse->setGeometry(208, 72, 97, 33);
  btnBrowse->setAutoDefault(true);
  connect(btnBrowse, &QPushButton::clicked, this, &TfrmMain::btnBrowseClick);
  lblPercent = AddLabel("", 24, 72, 177, 20, false);
  lblPercent->setFont(FixedFont());
}

void TfrmMain::BuildFrameFields() {
  auto digits = [this](std::int32_t value, int y) {
    auto* e = new TDigitsEdit(QString::number(value), client_);
    e->setGeometry(24, y, 137, 23);
    e->setFont(FixedFont());
    return e;
  };
  auto hint = [this](const char* text, int y) {
    QLabel* l = AddLabel(text, 176, y, 129, 23, false);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
  };
  lblFrameThickness = AddLabel("Ramens tjocklek:", 24, 120, 100, 13, true);
  // The starting values come from a default FrameSettings rather than from numbers written here,
  // so the window and the job share one set of defaults.
  const FrameSettings defaults;
  txtFrameThickness = digits(defaults.FrameThickness, 136);
  lblFrameThicknessHint = hint("(1-256 pixlar)", 136);
  lblFrameDistinctness = AddLabel("Ramens tydlighet:", 24, 168, 104, 13, true);
  txtFrameDistinctness = digits(defaults.FrameDistinctness, 184);
  lblFrameDistinctnessHint = hint("(1-100 %)", 184);
  lblFrameSmoothness = AddLabel("Ramens mjukhet:", 24, 216, 102, 13, true);
  txtFrameSmoothness = digits(defaults.FrameSmoothness, 232);
  lblFrameSmoothnessHint = hint("(1-100 %)", 232);
}

void TfrmMain::BuildCornerGroup() {
  gbLightenCorner = new QGroupBox(QStringLiteral("Ljussätt hörn:"), client_);
  gbLightenCorner->setGeometry(24, 272, 281, 97);
  rbLowerRight = new QRadioButton(QStringLiteral("Nedre-Högra"), gbLightenCorner);
  rbLowerRight->setGeometry(144, 64, 121, 17);
  rbUpperRight = new QRadioButton(QStringLiteral("Övre-Högra"), gbLightenCorner);
  rbUpperRight->setGeometry(144, 24, 121, 17);
  rbLowerLeft = new QRadioButton(QStringLiteral("Nedre-Vänstra"), gbLightenCorner);
  rbLowerLeft->setGeometry(16, 64, 121, 17);
  rbUpperLeft = new QRadioButton(QStringLiteral("Övre-Vänstra"), gbLightenCorner);
  rbUpperLeft->setGeometry(16, 24, 121, 17);
  // Checked before any toggled signal is connected, so choosing the default corner starts neither
  // a preview update nor a write to the settings.
  CornerButton(FrameSettings{}.LightenCorner)->setChecked(true);
  // The right-hand buttons put their circle at the side of the corner they name.
  rbUpperRight->setLayoutDirection(Qt::RightToLeft);
  rbLowerRight->setLayoutDirection(Qt::RightToLeft);
  // Within the group only the checked corner is a tab stop; the arrow keys
  // move between the corners.
  for (QRadioButton* rb : {rbUpperLeft, rbUpperRight, rbLowerLeft, rbLowerRight}) {
    connect(rb, &QRadioButton::toggled, this, [rb](bool on) { rb->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus); });
    // Sets the starting policy by hand, since the default corner was checked before the connection
    // above existed.
    rb->setFocusPolicy(rb->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void TfrmMain::BuildSaveArea() {
  cbBlackBorder = new QCheckBox(QStringLiteral("Svart kant (1 pixel)"), client_);
  cbBlackBorder->setGeometry(24, 384, 177, 17);
  cbBlackBorder->setChecked(FrameSettings{}.BlackBorder);
  btnSave = new QPushButton(ButtonIcon(CheckMarkPicture()), QStringLiteral("&Spara!"), client_);
  btnSave->setGeometry(208, 384, 97, 33);
  btnSave->setAutoDefault(true);
  btnSave->setDefault(true);
  connect(btnSave, &QPushButton::clicked, this, &TfrmMain::btnSaveClick);
}

// Chains each control to the one before it. Without this, Tab would follow the order of creation,
// in which the lower right corner comes before the upper left one.
void TfrmMain::SetTabOrder() {
  QWidget* const order[] = {txtFileName, btnBrowse, txtFrameThickness, txtFrameDistinctness, txtFrameSmoothness,
                            rbUpperLeft, rbUpperRight, rbLowerLeft, rbLowerRight, cbBlackBorder, btnSave};
  for (std::size_t k = 1; k < std::size(order); ++k) setTabOrder(order[k - 1], order[k]);
}

void TfrmMain::ConnectPreview() {
  connect(txtFileName, &QLineEdit::textChanged, this, &TfrmMain::UpdatePreviewCommand);
  // The casts give the list one element type; the file name is a plain QLineEdit and the other
  // three are TDigitsEdit.
  for (QLineEdit* e : {static_cast<QLineEdit*>(txtFileName), static_cast<QLineEdit*>(txtFrameThickness),
                       static_cast<QLineEdit*>(txtFrameDistinctness), static_cast<QLineEdit*>(txtFrameSmoothness)})
    connect(e, &QLineEdit::textChanged, this, &TfrmMain::FollowInPreview);
  // A change of corner toggles two buttons, the old one off and the new one on, so FollowInPreview
  // runs twice for it.
  for (QRadioButton* rb : {rbUpperLeft, rbUpperRight, rbLowerLeft, rbLowerRight})
    connect(rb, &QRadioButton::toggled, this, &TfrmMain::FollowInPreview);
  connect(cbBlackBorder, &QCheckBox::toggled, this, &TfrmMain::FollowInPreview);
  UpdatePreviewCommand();
}

void TfrmMain::StoreOnChange() {
  // The values reach the settings file as they change, not only at the end:
  // a session that ends without closing the window keeps them. A field is
  // stored when the user leaves it, not at every key.
  for (TDigitsEdit* e : {txtFrameThickness, txtFrameDistinctness, txtFrameSmoothness})
    connect(e, &QLineEdit::editingFinished, this, &TfrmMain::StoreValues);
  for (QRadioButton* rb : {rbUpperLeft, rbUpperRight, rbLowerLeft, rbLowerRight})
    connect(rb, &QRadioButton::toggled, this, [this](bool on) {
      // Only the button that goes on stores, so a change of corner writes the values once and not
      // twice.
      if (on) StoreValues();
    });
  connect(cbBlackBorder, &QCheckBox::toggled, this, &TfrmMain::StoreValues);
}

// Decides from the name and the file system whether Preview can be chosen. Because the file can
// change without a signal from the window, this runs again when the name changes, when the menu
// opens, when the window becomes active and when the command itself is called.
void TfrmMain::UpdatePreviewCommand() {
  const QString name = txtFileName->text();
  const QFileInfo file(name);
  mnuMainFilePreview->setEnabled(!name.isEmpty() && HasSupportedExtension(name) && file.isFile() && file.isReadable());
}

// Does nothing unless the preview is on screen. A hidden preview needs no updates, as
// mnuMainFilePreviewClick hands it the present values before showing it again.
void TfrmMain::FollowInPreview() {
  if (frmPreview != nullptr && frmPreview->isVisible()) frmPreview->Follow(RequestFromControls());
}

void TfrmMain::mnuMainFilePreviewClick() {
  // The shortcut does not open the menu, so the file is looked up once more here; if it has gone
  // since the last look, the command ends with its menu item disabled.
  UpdatePreviewCommand();
  if (!mnuMainFilePreview->isEnabled()) return;
  // Made at the first use and kept from then on. As a child of this window it is deleted together
  // with it.
  if (frmPreview == nullptr) frmPreview = new TfrmPreview(this);
  frmPreview->Follow(RequestFromControls());
  frmPreview->show();
  frmPreview->raise();
  frmPreview->activateWindow();
  frmPreview->DrawNow();  // asked for: only changes wait
}

// Coming back from another program is a moment when the file may have been created, moved or
// deleted, so the Preview command is brought up to date.
void TfrmMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) UpdatePreviewCommand();
  QMainWindow::changeEvent(event);
}

// Later steps override earlier ones: language, remembered options, the stored values, then the
// command line's file. StoreOnChange comes last so that filling the controls from the settings
// does not write to the settings.
void TfrmMain::FormCreate() {
  if (!IsSwedish()) ApplyEnglish();
  qtTranslation_ = InstallQtTranslation();
  LoadRememberedState();

  const QString none;
  // The field's present text goes along as the fallback. Stored values are taken as text and not
  // checked here; like typed ones, they are judged by CheckSaveRequest on Save.
  txtFrameThickness->setText(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameThickness"), txtFrameThickness->text(), none));
  txtFrameDistinctness->setText(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameDistinctness"), txtFrameDistinctness->text(), none));
  txtFrameSmoothness->setText(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameSmoothness"), txtFrameSmoothness->text(), none));
  cbBlackBorder->setChecked(IniReadBool(QStringLiteral("Main"), QStringLiteral("BlackBorder"), cbBlackBorder->isChecked(), none));
  const int corner = IniReadInteger(QStringLiteral("Main"), QStringLiteral("LightenCorner"),
                                    static_cast<int>(FrameSettings{}.LightenCorner), none);
  // Anything but the four corners' numbers keeps the default corner.
  if (corner >= static_cast<int>(LitCorner::UpperLeft) && corner <= static_cast<int>(LitCorner::LowerRight))
    CornerButton(static_cast<LitCorner>(corner))->setChecked(true);

  // Setting the text sends textChanged, which also brings the Preview command up to date for this
  // file.
  if (const QString file = FileFromCommandLine(); !file.isEmpty()) txtFileName->setText(file);
  StoreOnChange();
}

void TfrmMain::LoadRememberedState() {
  const QString none;
  OpenDialogMain.Folder = IniReadString(kFolders, kOpenFolder, QString(), none);
  SaveDialogMain.Folder = IniReadString(kFolders, kSaveFolder, QString(), none);
  const int quality = IniReadInteger(kOptions, kJpegQuality, jpegQuality_, none);
  // A stored quality outside 1 to 100 is ignored and the present one stays; it is not moved to the
  // nearest limit as in SetJpegQuality.
  if (quality >= 1 && quality <= 100) jpegQuality_ = quality;
  mnuMainOptionsLeaveOutMetadata->setChecked(IniReadBool(kOptions, kLeaveOutMetadata, false, none));
}

QString TfrmMain::FileFromCommandLine() const {
  // The first parameter that is not a language switch names the picture, as
  // a file manager's "Open with" passes it (a path, or a file URL).
  for (const QString& argument : Platform().arguments()) {
    if (argument.isEmpty() || IsLanguageSwitch(argument)) continue;
    const QUrl url(argument);
    const QString path = argument.startsWith(QStringLiteral("file:")) && url.isLocalFile() ? url.toLocalFile() : argument;
    return QFileInfo(path).absoluteFilePath();
  }
  return {};
}

void TfrmMain::SetJpegQuality(int quality) {
  // Keeps the quality in range for every caller: 0 becomes 1 and 250 becomes 100. The kept value,
  // not the one passed in, goes to the settings.
  jpegQuality_ = std::clamp(quality, 1, 100);
  IniWriteInteger(kOptions, kJpegQuality, jpegQuality_, QString());
}

void TfrmMain::mnuMainOptionsJpegQualityClick() {
  QInputDialog dialog(this);
  dialog.setWindowTitle(IfText(IsSwedish(), QStringLiteral("JPEG-kvalitet"), QStringLiteral("JPEG quality")));
  dialog.setLabelText(IfText(IsSwedish(), QStringLiteral("Kvalitet för JPEG-filer (1-100):"),
                             QStringLiteral("Quality of JPEG files (1-100):")));
  dialog.setInputMode(QInputDialog::IntInput);
  dialog.setIntRange(1, 100);
  dialog.setIntValue(jpegQuality_);
  if (dialog.exec() == QDialog::Accepted) SetJpegQuality(dialog.intValue());
}

void TfrmMain::mnuMainOptionsLeaveOutMetadataClick() {
  // Qt has already flipped the check mark when triggered arrives, so isChecked gives the new
  // choice.
  IniWriteBool(kOptions, kLeaveOutMetadata, mnuMainOptionsLeaveOutMetadata->isChecked(), QString());
}

void TfrmMain::ApplyEnglish() {
  // Has to come before the next line, because ApplicationTitle reads the display name.
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmorin 1.0"));
  setWindowTitle(ApplicationTitle());

  mnuMainFile->setTitle(QStringLiteral("&File"));
  mnuMainFilePreview->setText(QStringLiteral("&Preview"));
  mnuMainFileStop->setText(QStringLiteral("&Stop"));
  mnuMainFileQuit->setText(QStringLiteral("&Quit!"));
  mnuMainOptions->setTitle(QStringLiteral("&Options"));
  mnuMainOptionsJpegQuality->setText(QStringLiteral("&JPEG quality..."));
  mnuMainOptionsLeaveOutMetadata->setText(QStringLiteral("&Leave out location and camera data"));
  mnuMainHelp->setTitle(QStringLiteral("&Help"));
  mnuMainHelpAbout->setText(QStringLiteral("&About..."));

  lblFileName->setText(QStringLiteral("Filename:"));
  // Labels sized to their text must be measured again after a change of language, or a longer
  // English text would be cut off. The hints have a fixed width and need no such call.
  lblFileName->adjustSize();
  btnBrowse->setText(QStringLiteral("&Browse..."));
  lblFrameThickness->setText(QStringLiteral("Frame thickness:"));
  lblFrameThickness->adjustSize();
  lblFrameThicknessHint->setText(QStringLiteral("(1-256 pixels)"));
  lblFrameDistinctness->setText(QStringLiteral("Frame distinctness:"));
  lblFrameDistinctness->adjustSize();
  lblFrameDistinctnessHint->setText(QStringLiteral("(1-100 %)"));
  lblFrameSmoothness->setText(QStringLiteral("Frame smoothness:"));
  lblFrameSmoothness->adjustSize();
  lblFrameSmoothnessHint->setText(QStringLiteral("(1-100 %)"));
  gbLightenCorner->setTitle(QStringLiteral("Lighten corner:"));
  rbUpperLeft->setText(QStringLiteral("Upper-Left"));
  rbUpperRight->setText(QStringLiteral("Upper-Right"));
  rbLowerLeft->setText(QStringLiteral("Lower-Left"));
  rbLowerRight->setText(QStringLiteral("Lower-Right"));
  cbBlackBorder->setText(QStringLiteral("Black border (1 pixel)"));
  btnSave->setText(QStringLiteral("&Save!"));

  OpenDialogMain.Title = QStringLiteral("Open");
  SaveDialogMain.Title = QStringLiteral("Save");
  // The filters list the same picture kinds in the same order in both languages, so FilterIndex
  // means the same type after the change.
  OpenDialogMain.Filter = DialogFilter(false);
  SaveDialogMain.Filter = DialogFilter(false, true);
}

void TfrmMain::FormDestroy() { StoreValues(); }

// Writes all five values whichever of them changed. The texts go out as they stand, even when Save
// would refuse them, so an unfinished entry comes back at the next start.
void TfrmMain::StoreValues() {
  const QString none;
  IniWriteString(QStringLiteral("Main"), QStringLiteral("FrameThickness"), txtFrameThickness->text(), none);
  IniWriteString(QStringLiteral("Main"), QStringLiteral("FrameDistinctness"), txtFrameDistinctness->text(), none);
  IniWriteString(QStringLiteral("Main"), QStringLiteral("FrameSmoothness"), txtFrameSmoothness->text(), none);
  IniWriteBool(QStringLiteral("Main"), QStringLiteral("BlackBorder"), cbBlackBorder->isChecked(), none);
  for (LitCorner c : {LitCorner::UpperLeft, LitCorner::UpperRight, LitCorner::LowerLeft, LitCorner::LowerRight})
    if (CornerButton(c)->isChecked())
      IniWriteInteger(QStringLiteral("Main"), QStringLiteral("LightenCorner"), static_cast<int>(c), none);
}

void TfrmMain::FormPaint(QPainter& painter) {
  // The lines lie in the gaps between the areas: 112 between the Browse button's end at 72 + 33 =
  // 105 and the label at 120, 264 between the last field's end at 255 and the group at 272, 376
  // between the group's end at 369 and the check box at 384. Moving a control means moving its
  // line.
  for (int y : {112, 264, 376}) DrawFormSeparator(painter, 24, y, 304, y, true, 40);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_ && event->type() == QEvent::Paint) {
    // Let the client area fill its background first, then etch on top.
    client_->removeEventFilter(this);
    QCoreApplication::sendEvent(client_, event);
    client_->installEventFilter(this);
    QPainter painter(client_);
    FormPaint(painter);
    // Stops the normal delivery; a second paint of the background would cover the separators just
    // drawn.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first showing centres the window; after that it stays where the user has moved it.
  if (centred_) return;
  centred_ = true;
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
  }
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  // Enter that no control took (every control but the two buttons passes it
  // on) runs Save, the window's default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnSave->isEnabled()) {
    event->accept();
    btnSave->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // The file name field is disabled during a run, so its state tells whether a picture may be
  // dropped. Only the first of several dropped files counts, and it must be a local one.
  if (txtFileName->isEnabled() && !urls.isEmpty() && urls.constFirst().isLocalFile()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Tested again because a run may have started, or its end may have come, since the drag entered
  // the window.
  if (!txtFileName->isEnabled() || urls.isEmpty() || !urls.constFirst().isLocalFile()) return;
  txtFileName->setText(urls.constFirst().toLocalFile());
  event->acceptProposedAction();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A request to end during a run waits for the run to finish (with its
  // closing message); the window closes when Save returns.
  if (running_) {
    // btnSaveClick looks at this after it has cleared running_ and then calls close again, which
    // this time goes through.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  // The preview goes with the main window, keeping its place for next time.
  if (frmPreview != nullptr && frmPreview->isVisible()) frmPreview->close();
  QMainWindow::closeEvent(event);
}

void TfrmMain::mnuMainFileQuitClick() { close(); }

// Ends the program without asking anything. The values are stored first, so they are kept even
// when the close has to wait. During a run the job is asked to stop, and the close at the end is
// only noted by closeEvent until btnSaveClick is done.
void TfrmMain::EndRequested() {
  StoreValues();
  if (running_) stop_.request_stop();
  // A dialog or box left open would hold the end until someone answers it.
  for (int k = 0; k < 8; ++k) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else modal->close();
  }
  close();
}

void TfrmMain::mnuMainFileStopClick() {
  // Only sets a request on the token that the job was given. The run ends when the job notices it
  // and RunStopped reaches btnSaveClick.
  if (running_) stop_.request_stop();
}

void TfrmMain::mnuMainHelpAboutClick() {
  const QString caption = IfText(IsSwedish(), QStringLiteral("Om"), QStringLiteral("About")) + QStringLiteral(" ") + ApplicationTitle();
  const QString homepage = QStringLiteral(VELMORA_HOMEPAGE);
  const QString text = IfText(
      IsSwedish(),
      ApplicationTitle() + QStringLiteral("\n\nSätter en fasad ram i en bild. Programmet läser en JPG-, PNG-, BMP-, "
                                          "HEIC-, AVIF-, WebP- eller TIFF-fil, ljusar upp de två kanterna som möts i "
                                          "det valda hörnet, mörkar de två andra och skriver bilden i samma storlek "
                                          "som JPG, PNG, BMP, WebP eller TIFF.\n\n") +
          homepage,
      ApplicationTitle() + QStringLiteral("\n\nPuts a bevelled frame into a picture. The program reads a JPG, PNG, "
                                          "BMP, HEIC, AVIF, WebP or TIFF file, lightens the two edges that meet at the "
                                          "chosen corner, darkens the other two and writes the picture at the same "
                                          "size as JPG, PNG, BMP, WebP or TIFF.\n\n") +
          homepage);
  ShowAbout(this, text, caption);
}

void TfrmMain::btnBrowseClick() {
  if (!OpenDialogMain.Execute(this)) return;
  // Stored at once, so the folder is remembered even if the picture is never framed.
  IniWriteString(kFolders, kOpenFolder, OpenDialogMain.Folder, QString());
  // Must run before the name goes into the field: with the JPG type selected, a typed "holiday"
  // arrives there as "holiday.JPG".
  CompleteDialogExtension(OpenDialogMain);
  txtFileName->setText(OpenDialogMain.FileName);
}

// Takes the fields as raw text, without judging them. The preview and Save both start from this,
// so they work from the same values.
SaveRequest TfrmMain::RequestFromControls() const {
  SaveRequest r;
  r.Source = txtFileName->text();
  r.Thickness = txtFrameThickness->text();
  r.Distinctness = txtFrameDistinctness->text();
  r.Smoothness = txtFrameSmoothness->text();
  for (LitCorner c : {LitCorner::UpperLeft, LitCorner::UpperRight, LitCorner::LowerLeft, LitCorner::LowerRight})
    if (CornerButton(c)->isChecked()) r.LightenCorner = c;
  r.BlackBorder = cbBlackBorder->isChecked();
  return r;
}

QRadioButton* TfrmMain::CornerButton(LitCorner corner) const {
  switch (corner) {
    case LitCorner::UpperLeft: return rbUpperLeft;
    case LitCorner::UpperRight: return rbUpperRight;
    case LitCorner::LowerLeft: return rbLowerLeft;
    // Leaves the switch for the final return, so the method has a button to give back for any
    // value.
    case LitCorner::LowerRight: break;
  }
  return rbLowerRight;
}

bool TfrmMain::ConfirmReplace(const QString& path) {
  const QString text = IfText(IsSwedish(), QStringLiteral("Filen %1 finns redan.\nVill du ersätta den?"),
                              QStringLiteral("The file %1 already exists.\nDo you want to replace it?"))
                           .arg(QDir::toNativeSeparators(path));
  QMessageBox box(QMessageBox::Question, SaveDialogMain.Title, text, QMessageBox::Yes | QMessageBox::No, this);
  // Enter or Escape must not replace a file; only a deliberate Yes does.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// The controls locked during a run. The Stop command is a menu action and not among them, so it
// can still be chosen.
QList<QWidget*> TfrmMain::BusyControls() const {
  return {txtFileName,   btnBrowse,     txtFrameThickness, txtFrameDistinctness, txtFrameSmoothness, gbLightenCorner,
          cbBlackBorder, btnSave,       rbUpperLeft,       rbUpperRight,         rbLowerLeft,        rbLowerRight};
}

void TfrmMain::SetBusy(bool busy) {
  for (QWidget* w : BusyControls()) w->setEnabled(!busy);
}

// Runs the whole Save command in one call that returns only when the run and its messages are
// over. Each way out before running_ is set leaves the window as it was; after that, each outcome
// must restore the cursor, enable the controls and reach the end, where a held close is carried
// out.
void TfrmMain::btnSaveClick() {
  // Step 1: the checks; a failure shows its message and ends the command.
  const SaveCheck check = CheckSaveRequest(RequestFromControls());
  if (!check.Passed()) {
    ShowError(this, check.Message, QString());
    return;
  }

  // Step 2: the destination. With no folder of its own yet, the dialog
  // starts beside the picture rather than wherever the program was started.
  if (SaveDialogMain.FileName.isEmpty() && SaveDialogMain.Folder.isEmpty())
    SaveDialogMain.Folder = QFileInfo(txtFileName->text()).absolutePath();
  // A cancel ends the command without a message and leaves the dialog's name, type and folder
  // unchanged.
  if (!SaveDialogMain.Execute(this)) {
    PumpMessages();
    return;
  }
  IniWriteString(kFolders, kSaveFolder, SaveDialogMain.Folder, QString());
  // Kept from before the extension is added. If the user types "a" with the JPG type, the dialog
  // has asked only about "a", while the file written would be "a.JPG".
  const QString chosen = SaveDialogMain.FileName;
  CompleteDialogExtension(SaveDialogMain);
  const QString destination = SaveDialogMain.FileName;
  if (const QString refused = CheckDestination(destination); !refused.isEmpty()) {
    ShowError(this, refused, QString());
    return;
  }
  // The dialog asked about the name it returned; a completed name can be a
  // different existing file, which must not be replaced without asking.
  if (destination != chosen && QFileInfo::exists(destination) && !ConfirmReplace(destination)) return;

  // Set before the first PumpMessages of the run, so a close that arrives there is held and does
  // not destroy the window under this method.
  running_ = true;
  // A stop request cannot be taken back, so each run needs a new source; with the old one, a run
  // after a stopped one would begin already stopped.
  stop_ = std::stop_source();
  mnuMainFileStop->setEnabled(true);
  QString failure;
  bool stopped = false;
  try {
    // Step 3: the busy state.
    BusyCursor();
    SetBusy(true);
    PumpMessages();

    // Step 4: the run. Besides the milestones, the window handles its
    // messages while the job works (the controls stay disabled and a request
    // to end is held), so it repaints, never looks hung, and hears Stop.
    FramingOptions options;
    // Quality and metadata choice are copied here, so a change in the Options menu during the run
    // counts from the next one.
    options.Save.JpegQuality = jpegQuality_;
    options.KeepMetadata = !mnuMainOptionsLeaveOutMetadata->isChecked();
    options.Heartbeat = [] { PumpMessages(); };
    options.Stop = stop_.get_token();
    // The field is read again here, but it still holds the checked name: it is disabled, and
    // dropEvent refuses files while it is.
    const FramingResult result = RunJob(txtFileName->text(), destination, check.Settings, [this](std::int32_t percent) {
      lblPercent->setText(QString::number(percent) + QStringLiteral(" %"));
      PumpMessages();
    }, options);

    // The job is over, so Stop goes off before the message box below, whose own event loop would
    // still let it be chosen.
    mnuMainFileStop->setEnabled(false);
    if (result.Status == FramingStatus::Framed) {
      NormalCursor();
      lblPercent->setText(QString());
      PumpMessages();
      ShowInformation(this, DoneText(result), QString());
      SetBusy(false);
      // With the names empty, the next dialogs open in their remembered Folder and suggest no
      // name. After a failure or a stop the names stay, so another try starts from the same
      // destination.
      OpenDialogMain.FileName.clear();
      SaveDialogMain.FileName.clear();
      txtFileName->clear();
      txtFileName->setFocus();
    } else {
      NormalCursor();
      // The other outcome of a finished run. The file name and the values stay, so the user can
      // enter a thinner frame and save again.
      ShowError(this, TooSmallMessage(), QString());
      SetBusy(false);
      btnSave->setFocus();
    }
  } catch (const RunStopped&) {
    // The handlers only record what happened; the messages come after the try block, when the
    // exception has been dealt with.
    stopped = true;
  } catch (...) {
    // No exception is passed along, so this call has to stay inside the handler, where the current
    // one can still be looked up.
    failure = DescribeCurrentFailure(txtFileName->text()).Text;
  }
  // Needed again for the paths through the handlers, which skip the same call after RunJob.
  mnuMainFileStop->setEnabled(false);
  if (stopped) {
    // Nothing was written and an older file of that name is as it was.
    NormalCursor();
    lblPercent->setText(QString());
    PumpMessages();
    ShowInformation(this, IfText(IsSwedish(), QStringLiteral("Sparandet avbröts. Ingen fil skrevs."),
                                 QStringLiteral("Saving was stopped. No file was written.")),
                    QString());
    SetBusy(false);
    btnSave->setFocus();
  } else if (!failure.isEmpty()) {
    ShowFailure(failure);
  }
  PumpMessages();
  // Cleared only after the last message box and the last pumping, so a close request during those
  // is held too.
  running_ = false;
  if (closeRequested_) close();
}

QString TfrmMain::DoneText(const FramingResult& result) const {
  // A picture read from a damaged file is framed all the same; the user
  // hears which part of it was made up.
  QString text = DoneMessage(result.ElapsedText);
  // The two findings are independent, so the message can gain one line, both or none.
  if (result.SourceGaps.EndedEarly) text += u'\n' + SourceEndedEarlyMessage();
  if (result.SourceGaps.DamagedData) text += u'\n' + SourceDamagedMessage();
  return text;
}

void TfrmMain::ShowFailure(const QString& reason) {
  // A failed run (an unreadable picture, a folder without write rights, a
  // full disk, exhausted memory) is told in the window, which stays with its
  // values: nothing was written and the user can try again. The line on
  // standard error is for logs and launchers.
  qCritical("velmora: %s", qUtf8Printable(reason));
  NormalCursor();
  lblPercent->setText(QString());
  PumpMessages();
  ShowError(this, reason, QString());
  // The controls come back only after the message is answered, and before setFocus, since a
  // disabled button cannot take the focus.
  SetBusy(false);
  btnSave->setFocus();
}

}  // namespace velmora
