// The window routines on real widgets: the message boxes are shown and
// answered here, the separators are painted and read back pixel by pixel.

#include "app/WindowPainting.h"
#include "app/MessageBoxes.h"
#include "core/support/Platform.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <optional>

namespace velmora {
namespace {

// The data table carries the kind as an int, and messageBoxes() casts it back, so the numbering
// matters only inside this file.
enum class Box { Information, Error, About };

// Passes the arguments on unchanged, so an empty caption reaches the routine and makes it choose
// the title for the current language.
void Show(Box kind, QWidget* owner, const QString& text, const QString& caption) {
  switch (kind) {
    case Box::Information: ShowInformation(owner, text, caption); break;
    case Box::Error: ShowError(owner, text, caption); break;
    case Box::About: ShowAbout(owner, text, caption); break;
  }
}

// What the test saw of a message box before it clicked OK.
struct SeenBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title, text;
  Qt::TextFormat format = Qt::AutoText;
  // These pointers belong to the box. Once the routine has returned, only their number may be
  // used.
  QList<QAbstractButton*> buttons;
  // Taken from the box's default button, so finding Ok here shows both that OK exists and that it
  // is the default.
  QMessageBox::StandardButton okRole = QMessageBox::NoButton;
  QWidget* parent = nullptr;
  bool modal = false;
  bool visible = false;
};

// Runs `show` and answers the message box it opens by clicking its OK
// button. Nothing comes back when no box opened.
std::optional<SeenBox> ShowAndAnswer(const std::function<void()>& show) {
  std::optional<SeenBox> seen;
  QTimer poll;
  poll.setInterval(10);
  int attempts = 0;
  // show() blocks in the box's own event loop, and that loop is what delivers these timeouts. The
  // captures by reference hold because the timer dies with this function.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The cast gives null both when nothing is modal and when the modal widget is something else.
    // Either way the timer tries again, up to 1000 ticks of 10 ms, about ten seconds, before it
    // closes a foreign modal widget.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      // A box that never shows up must not hang the test in its exec().
      if (++attempts > 1000)
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
      return;
    }
    // Stopped before the click, so one call answers one box.
    poll.stop();
    SeenBox s;
    s.icon = box->icon();
    s.title = box->windowTitle();
    s.text = box->text();
    s.format = box->textFormat();
    s.buttons = box->buttons();
    s.okRole = box->standardButton(box->defaultButton());
    s.parent = box->parentWidget();
    s.modal = box->isModal();
    s.visible = box->isVisible();
    // Everything is copied out before the click, because the click ends the box.
    seen = s;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  // Must start before show(), which does not return until the box has been answered.
  poll.start();
  show();
  poll.stop();
  return seen;
}

// Lets a test supply the drawing as a function. The painter it is given is valid only during that
// call, since Qt allows painting on a widget only inside its paint event.
class PaintedWidget : public QWidget {
public:
  std::function<void(QPainter&)> paint;
  // Counts each paint event, even when no drawing function is set, so pumpDeliversWaitingEvents()
  // can use a bare widget.
  int paints = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter p(this);
    if (paint) paint(p);
  }
};

// Counts the User events it is sent and consumes them. The rest go to QObject::event(), which
// handles such things as timers and deferred deletion.
class EventCounter : public QObject {
public:
  int received = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++received;
      return true;
    }
    return QObject::event(e);
  }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Tests that replace functions in Platform() declare a ScopedPlatformOverride first, so
// that the replacement does not leak into the next test.
class WindowHelpers : public QObject {
  Q_OBJECT

private slots:
  // An empty caption expects the title of the row's language, while a given caption must come
  // through unchanged. About and Information share an icon, so only the title tells those two
  // apart.
  void messageBoxes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<int>("expectedIcon");
    const int info = QMessageBox::Information;
    const int critical = QMessageBox::Critical;
    QTest::newRow("information, Swedish") << int(Box::Information) << "/SWEDISH" << "" << "Information" << info;
    QTest::newRow("information, English") << int(Box::Information) << "/ENGLISH" << "" << "Information" << info;
    QTest::newRow("error, Swedish") << int(Box::Error) << "/SWEDISH" << "" << "Fel" << critical;
    QTest::newRow("error, English") << int(Box::Error) << "/ENGLISH" << "" << "Error" << critical;
    QTest::newRow("about, Swedish") << int(Box::About) << "/SWEDISH" << "" << "Om..." << info;
    QTest::newRow("about, English") << int(Box::About) << "/ENGLISH" << "" << "About..." << info;
    QTest::newRow("about, own caption") << int(Box::About) << "/SWEDISH" << "Om Velmora" << "Om Velmora" << info;
    QTest::newRow("error, own caption") << int(Box::Error) << "/ENGLISH" << "Velmorin" << "Velmorin" << critical;
    QTest::newRow("information, own caption") << int(Box::Information) << "/ENGLISH" << "Done" << "Done" << info;
  }

  void messageBoxes() {
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(QString, caption);
    QFETCH(QString, expectedTitle);
    QFETCH(int, expectedIcon);
    ScopedPlatformOverride restore;
    // Stands in for the command line, which is where the language switch is read from.
    Platform().arguments = [language] { return QStringList{language}; };
    QWidget owner;
    owner.show();
    // The angle brackets, the ampersand and the line break would all be at risk if the box treated
    // the text as markup.
    const QString text = QStringLiteral("C:\\<pictures>\\a&b.jpg\nline two");
    const auto seen = ShowAndAnswer([&] { Show(static_cast<Box>(kind), &owner, text, caption); });
    QVERIFY2(seen.has_value(), "no message box was shown");
    QCOMPARE(seen->title, expectedTitle);
    QCOMPARE(int(seen->icon), expectedIcon);
    QCOMPARE(seen->text, text);
    QCOMPARE(seen->format, Qt::PlainText);  // a file name holding "<" shows as typed
    QCOMPARE(seen->buttons.size(), 1);
    QCOMPARE(seen->okRole, QMessageBox::Ok);
    QCOMPARE(seen->parent, &owner);
    QVERIFY(seen->modal);
    QVERIFY(seen->visible);
    QVERIFY2(QApplication::activeModalWidget() == nullptr, "the box is closed when the routine returns");
  }

  // The language of a box is decided when it opens: a change of the regional
  // settings reported to the application reaches the next box.
  void boxesFollowRegionalSettings() {
    ScopedPlatformOverride restore;
    // No language switch, so the locale alone decides the language of the titles.
    Platform().arguments = [] { return QStringList(); };
    // Returns the application's default locale, which lets QLocale::setDefault() below steer the
    // next box.
    Platform().locale = [] { return QLocale(); };
    const QLocale before;
    FollowRegionalSettings();
    FollowRegionalSettings();  // harmless twice

    // Both language and territory must match. A system set to Swedish in Finland counts as not
    // Swedish, so the other locale becomes Swedish in Sweden, and the titles go from "Fel" to
    // "Error".
    const bool systemSwedish =
        QLocale::system().language() == QLocale::Swedish && QLocale::system().territory() == QLocale::Sweden;
    const QLocale other = systemSwedish ? QLocale(QLocale::English, QLocale::UnitedStates)
                                        : QLocale(QLocale::Swedish, QLocale::Sweden);
    QLocale::setDefault(other);
    auto seen = ShowAndAnswer([] { ShowError(nullptr, QStringLiteral("x"), QString()); });
    QVERIFY(seen.has_value());
    QCOMPARE(seen->title, systemSwedish ? QStringLiteral("Error") : QStringLiteral("Fel"));

    // A widget's own locale notice says nothing about the system's.
    QWidget w;
    QEvent widgetNotice(QEvent::LocaleChange);
    // sendEvent() delivers at once, so the default locale can be checked on the next line without
    // running an event loop.
    QCoreApplication::sendEvent(&w, &widgetNotice);
    QCOMPARE(QLocale().name(), other.name());

    QEvent notice(QEvent::LocaleChange);
    // The same event sent to the application itself must put the default back to the system's
    // locale, which turns the next title round.
    QCoreApplication::sendEvent(qApp, &notice);
    QCOMPARE(QLocale().name(), QLocale::system().name());
    seen = ShowAndAnswer([] { ShowError(nullptr, QStringLiteral("x"), QString()); });
    QVERIFY(seen.has_value());
    QCOMPARE(seen->title, systemSwedish ? QStringLiteral("Fel") : QStringLiteral("Error"));
    QLocale::setDefault(before);
  }

  void separators_data() {
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QLine>("line");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<int>("amount");
    QTest::addColumn<QRect>("mainPixels");  // the offset line is the same, moved by one
    QTest::addColumn<QColor>("mainColor");
    QTest::addColumn<QColor>("offsetColor");
    const QColor face(240, 240, 240);
    // The face less the amount, 240 - 40 = 200. The light colour would be 240 + 40 = 280 and is
    // held at 255.
    const QColor dark(200, 200, 200);
    const QColor light(255, 255, 255);
    QTest::newRow("horizontal, end not painted")
        << face << QLine(24, 112, 304, 112) << true << 40 << QRect(QPoint(24, 112), QPoint(303, 112)) << dark << light;
    // The end point is left out whichever way the line runs: from 304 to 24 the start at 304 is
    // painted and the last pixel is 25.
    QTest::newRow("horizontal, right to left")
        << face << QLine(304, 112, 24, 112) << true << 40 << QRect(QPoint(25, 112), QPoint(304, 112)) << dark << light;
    QTest::newRow("vertical, offset to the right")
        << face << QLine(50, 10, 50, 60) << false << 40 << QRect(QPoint(50, 10), QPoint(50, 59)) << dark << light;
    // Each channel is shifted on its own: 100, 150, 230 less 40 gives 60, 110, 190, and plus 40
    // gives 140, 190 and 270, which is held at 255.
    QTest::newRow("another face colour")
        << QColor(100, 150, 230) << QLine(10, 20, 30, 20) << true << 40 << QRect(QPoint(10, 20), QPoint(29, 20))
        << QColor(60, 110, 190) << QColor(140, 190, 255);
    // An empty QRect contains no point, so every pixel looked at must keep the face colour.
    QTest::newRow("zero length paints nothing")
        << face << QLine(40, 40, 40, 40) << true << 40 << QRect() << dark << light;
  }

  void separators() {
    QFETCH(QColor, face);
    QFETCH(QLine, line);
    QFETCH(bool, horizontal);
    QFETCH(int, amount);
    QFETCH(QRect, mainPixels);
    QFETCH(QColor, mainColor);
    QFETCH(QColor, offsetColor);
    ScopedPlatformOverride restore;
    PaintedWidget w;
    w.resize(400, 200);
    QPalette palette = w.palette();
    palette.setColor(QPalette::Window, face);
    w.setPalette(palette);
    // The separator's two shades are worked out from the button face, which this ties to the
    // widget's palette.
    InstallButtonFaceColor(&w);
    w.paint = [&](QPainter& p) { DrawFormSeparator(p, line.x1(), line.y1(), line.x2(), line.y2(), horizontal, amount); };
    // grab() runs the paint event without showing the widget. The size check that follows also
    // ensures that one image pixel is one widget pixel, as the coordinates below assume.
    const QImage image = w.grab().toImage();
    QCOMPARE(image.size(), QSize(400, 200));

    const QRect offsetPixels = mainPixels.translated(horizontal ? 0 : 1, horizontal ? 1 : 0);
    // normalized() turns a right-to-left line round, since the loops need rising coordinates. The
    // margin of 3 catches paint beyond the line: for 24 to 304 at y 112 it covers x 21 to 307 and
    // y 109 to 115.
    const QRect around = QRect(line.p1(), line.p2()).normalized().adjusted(-3, -3, 3, 3);
    for (int y = around.top(); y <= around.bottom(); ++y)
      for (int x = around.left(); x <= around.right(); ++x) {
        const QPoint at(x, y);
        const QColor expected = mainPixels.contains(at) ? mainColor : offsetPixels.contains(at) ? offsetColor : face;
        const QColor got = image.pixelColor(at);
        // Compares 8-bit values, as QColor's own comparison also looks at how the colour is
        // stored.
        if (got.rgb() != expected.rgb())
          QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                               .arg(x)
                               .arg(y)
                               .arg(got.name(), expected.name())));
      }
  }

  void etchedDiagonalStopsBeforeItsEnd() {
    PaintedWidget w;
    w.resize(30, 30);
    QPalette palette = w.palette();
    palette.setColor(QPalette::Window, Qt::white);
    w.setPalette(palette);
    // Color keeps red in the lowest byte and blue in the third, the reverse of the usual RRGGBB
    // notation.
    const Color red = 0x0000FFu;
    const Color blue = 0xFF0000u;
    w.paint = [&](QPainter& p) { DrawEtchedLine(p, 10, 10, 14, 14, true, blue, red); };
    const QImage image = w.grab().toImage();
    const QList<QPoint> main{{10, 10}, {11, 11}, {12, 12}, {13, 13}};
    for (int y = 5; y < 20; ++y)
      for (int x = 5; x < 20; ++x) {
        const QPoint at(x, y);
        // Blue lies one pixel below each red one, from (10, 11) to (13, 14). The end point (14,
        // 14) stays white, and the two colours never meet on a pixel.
        const QColor expected = main.contains(at) ? Qt::red : main.contains(at - QPoint(0, 1)) ? Qt::blue : Qt::white;
        QVERIFY2(image.pixelColor(at) == expected, qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
      }
  }

  void buttonFaceFollowsTheWindow() {
    ScopedPlatformOverride restore;
    // A fixed value that neither palette below uses, so it shows when a colour came from the
    // platform instead of the window.
    Platform().systemColor = [](int) -> std::uint32_t { return 0x010203u; };
    // On the heap, because the test deletes it midway to see what the colour falls back to.
    auto* w = new QWidget;
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    w->setPalette(palette);
    InstallButtonFaceColor(w);
    // Red goes in the low byte: 10, 20, 30 packs to 0x1E140A.
    QCOMPARE(ResolveColor(clBtnFace), Color(10 | 20 << 8 | 30 << 16));
    palette.setColor(QPalette::Window, QColor(40, 50, 60));
    w->setPalette(palette);
    // Nothing is installed again, so the colour must be looked up anew or follow the palette
    // change, not be kept from the first time.
    QCOMPARE(ResolveColor(clBtnFace), Color(40 | 50 << 8 | 60 << 16));
    QCOMPARE(ResolveColor(0x80000000u | 5u), Color(0x010203u));  // other system colours as before
    delete w;
    QCOMPARE(ResolveColor(clBtnFace), Color(0x010203u));  // the window is gone
  }

  void pumpReturnsAtOnceWhenNothingWaits() {
    // Empties the queue of what earlier tests left, so that nothing is waiting when the pump
    // starts.
    QCoreApplication::sendPostedEvents();
    bool watchdogFired = false;
    QTimer::singleShot(10000, [&] { watchdogFired = true; });
    PumpMessages();
    QVERIFY2(!watchdogFired, "the pump waited for an event instead of returning");
  }

  void pumpDeliversWaitingEvents() {
    EventCounter counter;
    // The event queue takes ownership of posted events, so they must come from new and are not
    // deleted here.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    PumpMessages();
    QCOMPARE(counter.received, 2);

    PaintedWidget w;
    w.resize(50, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Lets repaints left over from showing the window happen first, so they are not counted as the
    // one requested below.
    PumpMessages();
    const int before = w.paints;
    // update() only schedules a repaint, and the pump has to carry it out. The check asks for more
    // paints, not exactly one, as the platform may add its own.
    w.update();
    PumpMessages();
    QVERIFY2(w.paints > before, "a repaint requested before the pump happens in it");

    // Deferred deletions wait for the event loop: the handler that pumps may
    // still be running inside the object.
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    PumpMessages();
    QVERIFY(!doomed.isNull());
    // Asking for this event type by name carries out the deletion, which proves that it was still
    // pending and not lost.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(doomed.isNull());
  }

  void cursors_data() {
    QTest::addColumn<int>("busyCalls");
    QTest::addColumn<bool>("foreignOverride");
    QTest::newRow("once") << 1 << false;
    QTest::newRow("twice") << 2 << false;
    QTest::newRow("over another override") << 1 << true;
    QTest::newRow("normal without busy") << 0 << false;
  }

  void cursors() {
    QFETCH(int, busyCalls);
    QFETCH(bool, foreignOverride);
    QWidget w;
    w.setCursor(Qt::PointingHandCursor);
    // Override cursors form a stack, and this one lies beneath the busy cursor. Taking off just
    // the top one would bring the cross back.
    if (foreignOverride) QApplication::setOverrideCursor(Qt::CrossCursor);
    for (int i = 0; i < busyCalls; ++i) BusyCursor();
    if (busyCalls > 0) {
      QVERIFY(QApplication::overrideCursor() != nullptr);
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    // One call must clear the whole stack, whether it holds two busy cursors, a foreign one
    // beneath, or nothing.
    NormalCursor();
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The widget's own cursor is separate from the override and must come through untouched.
    QCOMPARE(w.cursor().shape(), Qt::PointingHandCursor);
  }
};

}  // namespace velmora

// Creates the QApplication that the widgets need before it runs the tests.
QTEST_MAIN(velmora::WindowHelpers)
#include "tst_WindowHelpers.moc"
