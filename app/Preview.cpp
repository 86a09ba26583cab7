/*
 * Shows the framed picture and its lit corner, or a message in their place, and redraws them as
 * the values change. Follow, showing and resizing restart one timer; when it fires, Refresh checks
 * the values and either shows the refusal or sends a request to the worker, whose answers come
 * back through WorkerReady. Each Refresh takes a new serial number, and an answer with an older
 * number is dropped, so late results cannot replace newer ones. The window's place is chosen or
 * restored at the first showing and stored when it closes or is destroyed while visible.
 */
#include "app/Preview.h"

#include "core/bitmap/BitmapCopies.h"
#include "core/job/Failure.h"
#include "core/job/PreviewPictures.h"
#include "core/support/IniFile.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

// The layout and the size worked out in PlaceBesideOwner both use these two values, so a change
// here keeps them in step.
constexpr int kMargin = 12;
constexpr int kSpacing = 12;
constexpr int kGapToOwner = 8;
// Narrower than this beside the main window, the preview rather overlaps it.
constexpr int kNarrowestBeside = 480;

const QString kSection = QStringLiteral("Preview");

// The result must carry an exception. Rethrowing it makes it the current one, which is why
// DescribeCurrentFailure is called inside the handler.
QString FailedMessage(const PreviewResult& result, const QString& path) {
  QString reason;
  try {
    std::rethrow_exception(result.Error);
  } catch (...) {
    reason = DescribeCurrentFailure(path).Text;
  }
  return IfText(IsSwedish(), QStringLiteral("Bilden kan inte visas:"), QStringLiteral("The picture cannot be shown:")) +
         QStringLiteral("\n\n") + reason;
}

// The image is taken by value, so setting its pixel ratio leaves the caller's copy alone. With a
// ratio of 2, an image 800 pixels wide takes up 400 logical pixels.
QPixmap PixmapOf(QImage image, qreal ratio) {
  if (image.hasAlphaChannel()) {
    // Transparent parts over the usual checkerboard; a JPEG file, which has
    // no alpha, shows black there.
    QImage shown(image.size(), QImage::Format_RGB32);
    QPainter painter(&shown);
    const int cell = 8;
    for (int y = 0; y < shown.height(); y += cell)
      for (int x = 0; x < shown.width(); x += cell)
        painter.fillRect(x, y, cell, cell, ((x / cell + y / cell) % 2) ? QColor(204, 204, 204) : QColor(255, 255, 255));
    painter.drawImage(0, 0, image);
    painter.end();
    image = shown;
  }
  // One pixel of the image on one pixel of the screen, whatever its scaling.
  image.setDevicePixelRatio(ratio);
  return QPixmap::fromImage(image);
}

}  // namespace

TfrmPreview::TfrmPreview(QWidget* owner) : QWidget(owner, Qt::Window), owner_(owner) {
  BuildControls();
  followTimer_.setSingleShot(true);
  followTimer_.setInterval(kFollowDelayMs);
  connect(&followTimer_, &QTimer::timeout, this, &TfrmPreview::Refresh);
  worker_ = new TPreviewWorker(this);
  connect(worker_, &TPreviewWorker::Ready, this, &TfrmPreview::WorkerReady);
}

TfrmPreview::~TfrmPreview() {
  // A window closed earlier has already stored its place in closeEvent; this covers one that is
  // still open when its owner is destroyed.
  if (isVisible()) StorePlacement();
}

void TfrmPreview::BuildControls() {
  setWindowTitle(IfText(IsSwedish(), QStringLiteral("Förhandsgranskning"), QStringLiteral("Preview")) +
                 QStringLiteral(" - ") + QGuiApplication::applicationDisplayName());

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  root->setSpacing(8);
  // The pictures page is added first and so has index 0, which ShowPictures relies on. It is also
  // the page shown at the start, so MessageText is empty before the first result.
  pages_ = new QStackedLayout;
  root->addLayout(pages_, 1);

  auto* pictures = new QWidget(this);
  auto* row = new QHBoxLayout(pictures);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  lblPicture = new QLabel(pictures);
  lblPicture->setAlignment(Qt::AlignCenter);
  // The picture follows the window's size, never the other way round.
  lblPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // With its size hint ignored, the label could shrink to nothing; this minimum prevents that and
  // also feeds the window's minimumSizeHint, which FitToPicture and RestorePlacement use.
  lblPicture->setMinimumSize(160, 120);
  row->addWidget(lblPicture, 1);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  lblCornerCaption = new QLabel(IfText(IsSwedish(), QStringLiteral("Ljussatt hörn i 100 %:"),
                                       QStringLiteral("Lit corner at 100 %:")),
                                pictures);
  column->addWidget(lblCornerCaption);
  lblCorner = new QLabel(pictures);
  lblCorner->setFixedSize(kPreviewCornerSide, kPreviewCornerSide);
  lblCorner->setAlignment(Qt::AlignCenter);
  column->addWidget(lblCorner);
  column->addStretch(1);
  row->addLayout(column);
  pages_->addWidget(pictures);

  lblMessage = new QLabel(this);
  lblMessage->setAlignment(Qt::AlignCenter);
  lblMessage->setWordWrap(true);
  lblMessage->setTextFormat(Qt::PlainText);  // file names are shown as typed
  lblMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pages_->addWidget(lblMessage);

  lblStatus = new QLabel(this);
  lblStatus->setTextFormat(Qt::PlainText);
  root->addWidget(lblStatus);
}

void TfrmPreview::Follow(const SaveRequest& request) {
  request_ = request;
  // Starting a running timer restarts it: calls at 0, 100 and 200 ms give one drawing at 350 ms.
  // While hidden, the values are just kept, and showEvent starts the timer for them.
  if (isVisible()) followTimer_.start();
}

void TfrmPreview::DrawNow() {
  // A drawing still waiting would repeat the same work, so it is dropped first.
  followTimer_.stop();
  Refresh();
}

QString TfrmPreview::MessageText() const {
  return pages_->currentWidget() == lblMessage ? lblMessage->text() : QString();
}

bool TfrmPreview::Settled() const {
  // Serial 0 means nothing has been asked for yet. After a close the serial has moved past what
  // was shown, so the preview is unsettled until it is drawn again.
  return !followTimer_.isActive() && serial_ != 0 && shownSerial_ == serial_ && shownFinal_;
}

QSize TfrmPreview::PictureBox() const {
  const QSize logical = lblPicture->contentsRect().size();
  const qreal ratio = devicePixelRatioF();
  // Rounded down so that the picture never exceeds the label: 401 logical pixels at a ratio of
  // 1.25 are 501.25, which gives 501.
  return {static_cast<int>(std::floor(logical.width() * ratio)), static_cast<int>(std::floor(logical.height() * ratio))};
}

QSize TfrmPreview::SourceLimit() const {
  const QScreen* s = screen();
  const QSize area = s != nullptr ? s->availableGeometry().size() * s->devicePixelRatio() : QSize();
  // Takes the larger value for each side. Without a screen the area is the invalid size -1 × -1,
  // so the picture box decides alone.
  return area.expandedTo(PictureBox());
}

void TfrmPreview::Refresh() {
  // Counted before the check, so that a refusal also outdates any result still on its way.
  ++serial_;
  // The values the Save would refuse are refused here in the same words.
  const SaveCheck check = CheckSaveRequest(request_);
  if (!check.Passed()) {
    // No answer will come for refused values, so the work in progress is cancelled, and this
    // branch marks the message as final and emits Shown itself.
    worker_->Cancel();
    ShowMessage(check.Message);
    shownSerial_ = serial_;
    shownFinal_ = true;
    emit Shown();
    return;
  }
  // The reading text appears just when there is neither picture nor message; otherwise what is
  // shown stays until the new result replaces it.
  if (picture_.isNull() && MessageText().isEmpty())
    lblStatus->setText(IfText(IsSwedish(), QStringLiteral("Läser bilden..."), QStringLiteral("Reading the picture...")));
  worker_->Request({serial_, request_.Source, check.Settings, PictureBox(), SourceLimit()});
}

void TfrmPreview::WorkerReady(const PreviewResult& result) {
  if (result.Serial != serial_) return;  // values changed since: a newer result is coming
  switch (result.Kind) {
    case PreviewResult::Outcome::TooSmall: ShowMessage(TooSmallMessage()); break;
    case PreviewResult::Outcome::Failed: ShowMessage(FailedMessage(result, request_.Source)); break;
    case PreviewResult::Outcome::Picture: ShowPictures(result); break;
  }
  // One serial may be answered more than once: first a picture without its corner, later the final
  // result. Shown is held back until the final one.
  shownSerial_ = result.Serial;
  shownFinal_ = result.Final;
  if (result.Final) emit Shown();
}

void TfrmPreview::ShowMessage(const QString& text) {
  // Dropping the images makes PictureImage and CornerImage return null while a message is shown.
  picture_ = QImage();
  corner_ = QImage();
  lblPicture->clear();
  lblCorner->clear();
  lblMessage->setText(text);
  lblStatus->clear();
  pages_->setCurrentWidget(lblMessage);
}

void TfrmPreview::ShowPictures(const PreviewResult& result) {
  const qreal ratio = devicePixelRatioF();
  picture_ = result.Picture;
  corner_ = result.Corner;
  lblPicture->setPixmap(PixmapOf(picture_, ratio));
  if (corner_.isNull()) {
    lblCorner->setPixmap(QPixmap());
    lblCorner->setText(IfText(IsSwedish(), QStringLiteral("Läser hela bilden..."),
                              QStringLiteral("Reading the full picture...")));
  } else {
    lblCorner->setPixmap(PixmapOf(corner_, ratio));
  }
  lblMessage->clear();
  pages_->setCurrentIndex(0);
  // Needs picture_ to be set already, as the spare room is measured against it.
  FitToPicture();

  // A scale of 0.003 would round to 0 %, so at least 1 % is shown.
  const int percent = std::max(1, static_cast<int>(std::lround(
                                      100.0 * FitScale(result.FileSize, result.Picture.size()))));
  lblStatus->setText(IfText(IsSwedish(), QStringLiteral("%1 × %2 pixlar, visad i %3 %"),
                            QStringLiteral("%1 × %2 pixels, shown at %3 %"))
                         .arg(result.FileSize.width())
                         .arg(result.FileSize.height())
                         .arg(percent));
}

void TfrmPreview::FitToPicture() {
  if (!fitToPicture_) return;
  // Cleared before the resize below, which restarts the timer through resizeEvent; the picture
  // drawn for the new size then does not fit the window a second time.
  fitToPicture_ = false;
  // The window was made for a picture of any shape; the room the picture
  // does not fill goes. The picture keeps its size: the side that decided
  // the fit stays as it is.
  const QSize shown = (QSizeF(picture_.size()) / devicePixelRatioF()).toSize();
  const QSize area = lblPicture->contentsRect().size();
  // For a label of 900 × 700 and a picture shown at 900 × 600, the spare room is 0 × 100, so the
  // window loses 100 in height and keeps its width.
  const QSize spare(std::max(0, area.width() - shown.width()), std::max(0, area.height() - shown.height()));
  if (spare.isNull()) return;
  const QRect before = geometry();
  QSize size = (before.size() - spare).expandedTo(minimumSizeHint());
  resize(size);
  // Keep the edge that faces the main window, or the screen's edge the
  // window was put against.
  if (keepRightEdge_) move(x() + before.width() - width(), y());
}

void TfrmPreview::showEvent(QShowEvent* event) {
  // Placed once in the window's life; when it is shown again after a close, it keeps the place it
  // had.
  if (!placed_) {
    placed_ = true;
    if (!RestorePlacement()) {
      PlaceBesideOwner();
      fitToPicture_ = true;
    }
  }
  QWidget::showEvent(event);
  followTimer_.start();
}

void TfrmPreview::closeEvent(QCloseEvent* event) {
  // Stored while the window is still visible; closing a hidden one leaves the stored place alone.
  if (isVisible()) StorePlacement();
  followTimer_.stop();
  worker_->Cancel();
  ++serial_;  // whatever still comes in is not shown
  QWidget::closeEvent(event);
}

void TfrmPreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Spontaneous events come from the window system, such as a drag of the border; the program's
  // own resize calls do not end the fitting.
  if (event->spontaneous()) fitToPicture_ = false;  // the user's size stays
  if (isVisible()) followTimer_.start();  // fitted anew to the new size
}

void TfrmPreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Goes through closeEvent, so the place is stored and the work cancelled as with the close
    // box.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfrmPreview::PlaceBesideOwner() {
  const QScreen* s = owner_ != nullptr ? owner_->screen() : screen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  // This window's frame is not known before it is first shown; the main
  // window's is the best guess.
  QMargins frame;
  if (owner_ != nullptr) {
    const QRect outer = owner_->frameGeometry(), inner = owner_->geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
  }
  // The picture gets about two thirds of the screen, the corner its column.
  const int statusHeight = lblStatus->sizeHint().height() + 8;
  // On a free area of 1920 × 1040 the width is 1280 plus the corner's side and 36 for spacing and
  // margins; the picture row gets 693 in height, or the corner's side plus 40 if that is more.
  QSize size(area.width() * 2 / 3 + kSpacing + kPreviewCornerSide + 2 * kMargin,
             std::max(area.height() * 2 / 3, kPreviewCornerSide + 40) + statusHeight + 2 * kMargin);
  size = size.grownBy(frame).boundedTo(area.size());  // from here on, sizes include the frame

  const QRect main = owner_ != nullptr ? owner_->frameGeometry() : QRect(area.center(), QSize());
  // QRect::right() is the last column inside. With an area ending at 1919 and a main window ending
  // at 428, the room is 1483; a window that wide starts at 437 and ends exactly at 1919.
  const int roomRight = area.right() - main.right() - kGapToOwner;
  const int roomLeft = main.left() - area.left() - kGapToOwner;
  int x;
  if (size.width() <= roomRight) {
    x = main.right() + 1 + kGapToOwner;
  } else if (size.width() <= roomLeft) {
    x = main.left() - kGapToOwner - size.width();
    keepRightEdge_ = true;
  } else if (std::max(roomLeft, roomRight) >= kNarrowestBeside) {
    // Narrower, but beside it, on the side with more room.
    size.setWidth(std::max(roomLeft, roomRight));
    x = roomRight >= roomLeft ? main.right() + 1 + kGapToOwner : area.left();
    keepRightEdge_ = roomRight < roomLeft;
  } else {
    // Neither side has enough room, so the window goes against the right edge of the screen and
    // may overlap the main window.
    x = area.right() + 1 - size.width();
    keepRightEdge_ = true;
  }
  // Level with the main window's top, moved up if the bottom would leave the screen. The inner
  // maximum keeps the upper limit from falling below the lower one, which std::clamp requires.
  const int y = std::clamp(main.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  // setGeometry takes the area without the frame, so the margins added above come off again.
  setGeometry(QRect(QPoint(x, y), size).marginsRemoved(frame));
}

bool TfrmPreview::RestorePlacement() {
  const QString none;
  const QRect stored(IniReadInteger(kSection, QStringLiteral("Left"), 0, none),
                     IniReadInteger(kSection, QStringLiteral("Top"), 0, none),
                     IniReadInteger(kSection, QStringLiteral("Width"), 0, none),
                     IniReadInteger(kSection, QStringLiteral("Height"), 0, none));
  // Missing entries fall back to 0 and fail here, as does a size below half the minimum; the
  // caller then places the window itself. Left and Top may be negative, as on a screen to the left
  // of the main one.
  if (stored.width() < minimumSizeHint().width() / 2 || stored.height() < minimumSizeHint().height() / 2) return false;
  // A place on a screen that is no longer there is forgotten.
  for (const QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().intersects(stored)) {
      setGeometry(stored);
      return true;
    }
  return false;
}

void TfrmPreview::StorePlacement() const {
  const QString none;
  // The area without the frame, matching the setGeometry call in RestorePlacement; storing the
  // outer frame instead would shift and enlarge the window at each restart.
  const QRect g = geometry();
  IniWriteInteger(kSection, QStringLiteral("Left"), g.left(), none);
  IniWriteInteger(kSection, QStringLiteral("Top"), g.top(), none);
  IniWriteInteger(kSection, QStringLiteral("Width"), g.width(), none);
  IniWriteInteger(kSection, QStringLiteral("Height"), g.height(), none);
}

}  // namespace velmora
