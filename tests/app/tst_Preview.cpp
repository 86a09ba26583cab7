// The preview window on the offscreen platform, driven through the main
// window as a user drives it: the menu command and its enabled state, a
// redraw for every setting compared with the renderer's own output, the
// Save checks' messages, a damaged file, the newest values winning over
// stale work, and the window's place kept in the settings file. Every wait
// is for a state of the window (QTRY_*, qWaitFor), never for a time.

#include "app/Main.h"
#include "core/bitmap/BitmapCopies.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/job/PreviewPictures.h"
#include "core/support/IniFile.h"
#include "core/support/Platform.h"
#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora;

namespace {

// Long enough for a slow, busy machine; a settled preview ends the wait at once.
constexpr int kSettleMs = 60000;

QColor ColorOf(PixelColor c) { return QColor(test::R(c), test::G(c), test::B(c)); }

/// Compares an image the preview shows with a picture the core made, pixel
/// by pixel; the first difference is the failure message.
QString Difference(const QImage& shown, const WorkingBitmap& expected) {
  if (shown.size() != QSize(expected.Width(), expected.Height()))
    return QStringLiteral("size %1x%2, expected %3x%4")
        .arg(shown.width()).arg(shown.height()).arg(expected.Width()).arg(expected.Height());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QColor want = ColorOf(expected.GetPixel(x, y));
      if (shown.pixelColor(x, y) != want)
        return QStringLiteral("pixel %1,%2 is %3, expected %4").arg(x).arg(y)
            .arg(shown.pixelColor(x, y).name(), want.name());
    }
  return QString();
}

}  // namespace

class TestPreview : public QObject, public test::MainWindowFixture {
  Q_OBJECT

  /// A photo-like picture file of the kind its name says.
  QString Picture(const QString& name, int w, int h) {
    const QString path = Path(name);
    WorkingBitmap b = test::PhotoLike(w, h);
    switch (PictureKindOf(path)) {
      case PictureKind::Jpg: { JpegPicture j; j.Assign(std::move(b)); j.SetQuality(90); j.SaveToFile(path); break; }
      case PictureKind::Png: { PngPicture p; p.Assign(std::move(b)); p.SaveToFile(path); break; }
      default: b.SaveToFile(path); break;
    }
    return path;
  }

  /// Opens the preview through the menu and waits until it shows the values.
  static TfrmPreview* OpenPreview(TfrmMain& w) {
    if (!w.mnuMainFilePreview->isEnabled()) {
      QTest::qFail("the preview command is disabled", __FILE__, __LINE__);
      return nullptr;
    }
    w.mnuMainFilePreview->trigger();
    TfrmPreview* p = w.frmPreview;
    if (p == nullptr || !QTest::qWaitForWindowExposed(p)) QTest::qFail("no preview window", __FILE__, __LINE__);
    return p;
  }

  static bool Settle(TfrmPreview* p) { return QTest::qWaitFor([p] { return p->Settled(); }, kSettleMs); }

  /// The picture and corner the preview must show for `settings`, made by
  /// the core from the file, for the preview's own box.
  static QString CompareWithCore(TfrmPreview* p, const QString& path, const FrameSettings& settings) {
    PreviewSource source = LoadPreviewSource(path, p->SourceLimit());
    if (!source.HasCorners()) LoadPreviewCorners(source, path);
    // The renderer's output on the same reduced picture, at its scale.
    WorkingBitmap picture = ShrunkCopy(source.Base, FittedSize(source.FileSize, p->PictureBox()));
    const QSize shown(picture.Width(), picture.Height());
    RenderFrame(picture, PreviewFrameSettings(settings, FitScale(source.FileSize, shown), shown), {});
    if (QString d = Difference(p->PictureImage(), picture); !d.isEmpty()) return QStringLiteral("picture: ") + d;
    if (QString d = Difference(p->CornerImage(), RenderPreviewCorner(source, settings)); !d.isEmpty())
      return QStringLiteral("corner: ") + d;
    return QString();
  }

private slots:
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  void commandFollowsTheFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("a folder") << QStringLiteral("<dir>") << false;
    QTest::newRow("no such file") << QStringLiteral("missing.jpg") << false;
    QTest::newRow(".jpeg is no JPG") << QStringLiteral("photo.jpeg") << false;
    QTest::newRow("a text file") << QStringLiteral("notes.txt") << false;
    QTest::newRow("BMP") << QStringLiteral("photo.bmp") << true;
    QTest::newRow("PNG in capitals") << QStringLiteral("PHOTO.PNG") << true;
    QTest::newRow("JPG") << QStringLiteral("photo.jpg") << true;
  }
  void commandFollowsTheFileName() {
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    for (const char* file : {"photo.bmp", "PHOTO.PNG", "photo.jpg", "photo.jpeg", "notes.txt"}) {
      QFile f(Path(QLatin1String(file)));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("any content: the command goes by the name, the preview reads the file");
    }
    auto w = Window();
    QVERIFY(!w->mnuMainFilePreview->isEnabled());
    QCOMPARE(w->mnuMainFilePreview->text(), QStringLiteral("&Preview"));
    QCOMPARE(w->mnuMainFilePreview->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    const QString path = name == QStringLiteral("<dir>") ? Folder().path() : name.isEmpty() ? name : Path(name);
    w->txtFileName->setText(path);
    QCOMPARE(w->mnuMainFilePreview->isEnabled(), enabled);
    w->mnuMainFilePreview->trigger();
    QCOMPARE(w->frmPreview != nullptr && w->frmPreview->isVisible(), enabled);
  }

  void commandNoticesAFileThatAppears() {
    auto w = Window({QStringLiteral("/SWEDISH")});
    QCOMPARE(w->mnuMainFilePreview->text(), QStringLiteral("&Förhandsgranska"));
    const QString path = Path(QStringLiteral("later.bmp"));
    w->txtFileName->setText(path);
    QVERIFY(!w->mnuMainFilePreview->isEnabled());
    Picture(QStringLiteral("later.bmp"), 60, 40);
    // Opening the File menu asks again.
    w->mnuMainFile->popup(w->mapToGlobal(QPoint(0, 0)));
    w->mnuMainFile->hide();
    QVERIFY(w->mnuMainFilePreview->isEnabled());
    // Ctrl+P opens the preview, in the window's language.
    QApplication::setActiveWindow(w.get());
    QTest::keyClick(w.get(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(w->frmPreview != nullptr);
    QTRY_VERIFY(w->frmPreview->isVisible());
    QCOMPARE(w->frmPreview->windowTitle(), QStringLiteral("Förhandsgranskning - Velmora 1.0"));
    QCOMPARE(w->frmPreview->lblCornerCaption->text(), QStringLiteral("Ljussatt hörn i 100 %:"));
    QVERIFY(Settle(w->frmPreview));
    QVERIFY(!w->frmPreview->PictureImage().isNull());
  }

  // Each setting of the main window redraws the preview by itself, and what
  // it shows is the renderer's output on the same reduced picture, and the
  // full picture's corner.
  void eachSettingRedraws_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::newRow("thickness, JPEG read reduced") << "photo.jpg" << "thickness" << "20";
    QTest::newRow("distinctness, PNG") << "photo.png" << "distinctness" << "95";
    QTest::newRow("smoothness, BMP") << "photo.bmp" << "smoothness" << "3";
    QTest::newRow("corner, JPEG") << "photo.jpg" << "corner" << "lower-right";
    QTest::newRow("corner, PNG") << "photo.png" << "corner" << "upper-right";
    QTest::newRow("black line, BMP") << "photo.bmp" << "border" << "off";
  }
  void eachSettingRedraws() {
    QFETCH(QString, file);
    QFETCH(QString, control);
    QFETCH(QString, value);
    const QString path = Picture(file, 1500, 1000);
    auto w = Window();
    w->txtFileName->setText(path);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    QVERIFY(Settle(p));
    FrameSettings settings;  // the window's start values are the defaults
    QVERIFY2(CompareWithCore(p, path, settings).isEmpty(), qPrintable(CompareWithCore(p, path, settings)));
    QVERIFY2(p->PictureBox().width() < 1500, "the picture must be shown reduced for this test to mean anything");
    const QImage before = p->PictureImage();
    const QImage cornerBefore = p->CornerImage();

    if (control == QStringLiteral("thickness")) {
      w->txtFrameThickness->setText(value);
      settings.FrameThickness = value.toInt();
    } else if (control == QStringLiteral("distinctness")) {
      w->txtFrameDistinctness->setText(value);
      settings.FrameDistinctness = value.toInt();
    } else if (control == QStringLiteral("smoothness")) {
      w->txtFrameSmoothness->setText(value);
      settings.FrameSmoothness = value.toInt();
    } else if (control == QStringLiteral("corner")) {
      const bool right = value.endsWith(QStringLiteral("right"));
      const bool lower = value.startsWith(QStringLiteral("lower"));
      (lower ? (right ? w->rbLowerRight : w->rbLowerLeft) : (right ? w->rbUpperRight : w->rbUpperLeft))->click();
      settings.LightenCorner = lower ? (right ? LitCorner::LowerRight : LitCorner::LowerLeft)
                                     : (right ? LitCorner::UpperRight : LitCorner::UpperLeft);
    } else {
      w->cbBlackBorder->click();
      settings.BlackBorder = false;
    }
    QVERIFY(!p->Settled());  // nothing pressed: the change alone sets the preview going
    QVERIFY(Settle(p));
    QVERIFY(p->PictureImage() != before);
    QVERIFY(p->CornerImage() != cornerBefore);
    const QString difference = CompareWithCore(p, path, settings);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
  }

  // Values that change while earlier ones are still being read or drawn:
  // only the newest are shown, and the results of the older ones, which
  // cannot reach the window before the newer request is made (they come
  // through its event loop), are dropped unseen.
  void newestValuesWin() {
    const QString path = Picture(QStringLiteral("photo.jpg"), 1600, 1200);
    auto w = Window();
    w->txtFileName->setText(path);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    w->txtFrameThickness->clear();
    QTest::keyClicks(w->txtFrameThickness, QStringLiteral("120"));
    w->rbLowerLeft->click();
    QVERIFY(Settle(p));

    QSignalSpy shown(p, &TfrmPreview::Shown);
    w->txtFrameDistinctness->setText(QStringLiteral("70"));
    p->DrawNow();  // goes to the worker at once
    w->txtFrameSmoothness->setText(QStringLiteral("90"));
    w->rbUpperRight->click();
    p->DrawNow();  // newer: whatever comes of the one before is stale
    QVERIFY(Settle(p));
    QCOMPARE(shown.count(), 1);
    FrameSettings settings;
    settings.FrameThickness = 120;
    settings.FrameDistinctness = 70;
    settings.FrameSmoothness = 90;
    settings.LightenCorner = LitCorner::UpperRight;
    const QString difference = CompareWithCore(p, path, settings);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
  }

  // A new file name while a large file is still being read: the old reading
  // is given up and the new picture shown; closing the preview and the
  // window while a reading is under way ends them without waiting for it.
  void newFileWinsOverTheReadingUnderWay() {
    const QString large = Picture(QStringLiteral("large.png"), 3000, 2000);
    const QString small = Picture(QStringLiteral("small.bmp"), 640, 480);
    auto w = Window();
    w->txtFileName->setText(large);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    p->DrawNow();  // the large file goes to the worker at once
    w->txtFileName->setText(small);
    p->DrawNow();
    QVERIFY(Settle(p));
    QVERIFY2(p->MessageText().isEmpty(), qPrintable(p->MessageText()));
    QCOMPARE(p->PictureImage().isNull(), false);
    const QString difference = CompareWithCore(p, small, FrameSettings{});
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    w->txtFileName->setText(large);
    p->DrawNow();
    p->close();
    w.reset();  // the worker ends with the window
  }

  void refusedValuesShowTheCheck_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("thickness 0") << "/ENGLISH" << "thickness" << "0"
        << "Specify an integer value between 1 and 256 in the field for frame thickness.";
    QTest::newRow("thickness 257, Swedish") << "/SWEDISH" << "thickness" << "257"
        << "Ange ett heltalsvärde mellan 1 och 256 i fältet för ramens tjocklek.";
    QTest::newRow("distinctness 101") << "/ENGLISH" << "distinctness" << "101"
        << "Specify an integer value between 1 and 100 in the field for frame distinctness.";
    QTest::newRow("smoothness empty") << "/ENGLISH" << "smoothness" << ""
        << "Specify an integer value between 1 and 100 in the field for frame smoothness.";
    QTest::newRow("a folder") << "/ENGLISH" << "file" << "<dir>" << "Specify an existing file.";
    QTest::newRow(".jpeg source") << "/ENGLISH" << "file" << "photo.jpeg"
        << "The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF (HEIC and AVIF for reading only). Please specify such a file.";
    QTest::newRow("frame too thick for the picture") << "/ENGLISH" << "thickness" << "150"
        << "The picture is too small to be framed. It may help to lower the thickness.";
  }
  void refusedValuesShowTheCheck() {
    QFETCH(QString, language);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    const QString path = Picture(QStringLiteral("photo.bmp"), 400, 300);
    QVERIFY(QFile::copy(path, Path(QStringLiteral("photo.jpeg"))));
    auto w = Window({language});
    w->txtFileName->setText(path);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    QVERIFY(Settle(p));
    QVERIFY(!p->PictureImage().isNull());

    QLineEdit* edit = field == QStringLiteral("thickness")      ? static_cast<QLineEdit*>(w->txtFrameThickness)
                      : field == QStringLiteral("distinctness") ? static_cast<QLineEdit*>(w->txtFrameDistinctness)
                      : field == QStringLiteral("smoothness")   ? static_cast<QLineEdit*>(w->txtFrameSmoothness)
                                                                : w->txtFileName;
    const QString good = edit->text();
    edit->setText(value == QStringLiteral("<dir>") ? Folder().path()
                  : field == QStringLiteral("file") ? Path(value)
                                                    : value);
    QVERIFY(Settle(p));
    QCOMPARE(p->MessageText(), message);
    QVERIFY(p->PictureImage().isNull());
    QVERIFY(p->lblMessage->isVisible());
    // Put right again, the picture is back.
    edit->setText(good);
    QVERIFY(Settle(p));
    QVERIFY(p->MessageText().isEmpty());
    QVERIFY(!p->PictureImage().isNull());
    QVERIFY(!p->CornerImage().isNull());
  }

  void damagedFileShowsTheReadersError_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("JPG") << "broken.jpg" << QByteArray("not a jpeg");
    QTest::newRow("PNG") << "broken.png" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    QTest::newRow("BMP") << "broken.bmp" << QByteArray("BM\x10\0\0\0", 6);
  }
  void damagedFileShowsTheReadersError() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QVERIFY(test::WriteFileBytes(Path(name), content));
    const QString good = Picture(QStringLiteral("good.png"), 300, 200);
    auto w = Window();
    w->txtFileName->setText(Path(name));
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    QVERIFY(Settle(p));
    QVERIFY2(p->MessageText().startsWith(QStringLiteral("The picture cannot be shown:\n\n") + Path(name) + QStringLiteral(": ")),
             qPrintable(p->MessageText()));
    QVERIFY(p->PictureImage().isNull());
    // The program goes on: the main window is untouched and the next file shows.
    QVERIFY(w->isVisible());
    QVERIFY(w->btnSave->isEnabled());
    w->txtFileName->setText(good);
    QVERIFY(Settle(p));
    QVERIFY(!p->PictureImage().isNull());
  }

  // The window's place and size survive closing it and ending the program,
  // in a section of its own; the five values and the rest of the settings
  // file stay as they were, and no picture file is written.
  void placeIsRemembered() {
    {
      QFile f(Ini());
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("; kept\n[Main]\nFrameThickness=14\nFrameDistinctness=60\nFrameSmoothness=40\nBlackBorder=0\n"
              "LightenCorner=4\n[Other]\nKey=value\n");
    }
    const QByteArray settingsBefore = test::FileBytes(Ini());
    const QString path = Picture(QStringLiteral("photo.png"), 900, 700);
    const QStringList filesBefore = QDir(Folder().path()).entryList(QDir::Files, QDir::Name);
    const QRect place(60, 40, 640, 420);
    {
      auto w = Window();
      w->txtFileName->setText(path);
      TfrmPreview* p = OpenPreview(*w);
      QVERIFY(p);
      QVERIFY(Settle(p));
      QCOMPARE(test::FileBytes(Ini()), settingsBefore);  // nothing written while it shows
      p->setGeometry(place);
      QTRY_COMPARE(p->geometry(), place);
      QVERIFY(Settle(p));  // fitted anew to the new size
      p->close();
      QVERIFY(!p->isVisible());
      QCOMPARE(IniReadInteger(QStringLiteral("Preview"), QStringLiteral("Left"), -1, Ini()), 60);
      QCOMPARE(IniReadInteger(QStringLiteral("Preview"), QStringLiteral("Height"), -1, Ini()), 420);
      QVERIFY(QString::fromUtf8(test::FileBytes(Ini())).startsWith(QString::fromUtf8(settingsBefore)));

      // Reopened in the same run: the same place.
      p = OpenPreview(*w);
      QVERIFY(p);
      QCOMPARE(p->geometry(), place);
      QVERIFY(Settle(p));
    }  // the program ends with the preview open
    QCOMPARE(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameThickness"), QString(), Ini()), QStringLiteral("14"));
    QCOMPARE(IniReadInteger(QStringLiteral("Main"), QStringLiteral("LightenCorner"), 0, Ini()), 4);
    QCOMPARE(IniReadString(QStringLiteral("Other"), QStringLiteral("Key"), QString(), Ini()), QStringLiteral("value"));
    QVERIFY(QString::fromUtf8(test::FileBytes(Ini())).startsWith(QStringLiteral("; kept\n[Main]\n")));
    QStringList filesAfter = QDir(Folder().path()).entryList(QDir::Files, QDir::Name);
    filesAfter.removeAll(QStringLiteral("velmora.INI"));
    QStringList expectedFiles = filesBefore;
    expectedFiles.removeAll(QStringLiteral("velmora.INI"));
    QCOMPARE(filesAfter, expectedFiles);

    // The next run puts it where it was.
    auto w = Window();
    w->txtFileName->setText(path);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    QCOMPARE(p->geometry(), place);
    QVERIFY(Settle(p));
    // Closing the main window takes the preview with it.
    w->close();
    QVERIFY(!p->isVisible());
  }

  void firstPlaceIsBesideTheMainWindow() {
    const QString path = Picture(QStringLiteral("photo.bmp"), 300, 200);
    auto w = Window();
    w->txtFileName->setText(path);
    TfrmPreview* p = OpenPreview(*w);
    QVERIFY(p);
    // Judged once the first picture is in: the window then fits itself to it.
    QVERIFY(Settle(p));
    const QRect main = w->frameGeometry();
    const QRect preview = p->frameGeometry();
    QVERIFY2(!preview.intersects(main) || preview.right() == p->screen()->availableGeometry().right(),
             "beside the main window where the screen has room, else at the screen's edge");
    QVERIFY(p->screen()->availableGeometry().contains(p->geometry()));
  }
};

QTEST_MAIN(TestPreview)
#include "tst_Preview.moc"
