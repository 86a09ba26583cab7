// The main window on the offscreen platform: layout, both languages, the
// settings, Browse, Save with its checks, progress and outcomes, About and
// Quit. Dialogs and message boxes are the real ones, answered by the test.

#include "app/EndSignals.h"
#include "app/Main.h"
#include "core/imagefiles/PngPicture.h"
#include "core/job/Failure.h"
#include "core/support/IniFile.h"
#include "core/support/Platform.h"
#include "support/MainWindowFixture.h"
#include "support/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <deque>
#include <functional>
#include <memory>

using namespace velmora;

namespace {

/// Answers modal dialogs and message boxes as they open, one answer each.
///
/// A dialog counts as seen through a mark set on the dialog object itself: a
/// dialog that is answered stays the active modal widget until its exec()
/// returns, and the next one is often built at the same address, so neither
/// the address nor a timer can tell them apart. A modal widget that no answer
/// expects is recorded and rejected at once, so the test fails instead of
/// hanging in exec().
class ModalAnswerer : public QObject {
public:
  using Answer = std::function<bool(QWidget*)>;  // true: handled, next answer
  // The poll runs on a timer because exec() holds the test function until the dialog closes, while
  // the dialog's own event loop still delivers timer events. Without a timer nothing could act on
  // an open dialog.
  ModalAnswerer() {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
  }
  // Answers are used up in the order they were queued, one for each dialog. Queue an answer before
  // the click or trigger that opens its dialog: that call does not return until the dialog has
  // closed. More may be queued later, once earlier ones are spent.
  void Then(Answer a) { answers_.push_back(std::move(a)); }
  /// Every answer given and nothing unexpected opened.
  bool Done() const { return answers_.empty() && unexpected_.isEmpty(); }
  /// What opened without an answer waiting for it, for the failure message.
  QString Report() const {
    // Unexpected widgets come first in importance: when a wrong dialog opens, the answer that
    // refused it is still in the queue as well, and the dialog's name explains more than the count
    // does.
    return unexpected_.isEmpty() ? QStringLiteral("%1 answer(s) not given").arg(answers_.size())
                                 : QStringLiteral("unexpected: ") + unexpected_.join(QStringLiteral(", "));
  }

private:
  // Name of a dynamic property. On a dialog that has not been marked it reads as an invalid
  // QVariant, whose toBool() is false, so a new dialog needs no preparation.
  static constexpr const char* kSeen = "velmoraTestAnswered";
  // One tick of the timer: finds the modal widget on top, offers it to the answer at the front,
  // and closes it if that answer is missing or refuses.
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // Ticks go on while an answered dialog is still closing, or while an answer waits inside it;
    // the mark makes them end here, so one dialog cannot use up two answers.
    if (!modal || modal->property(kSeen).toBool()) return;
    // Marked before answering: an answer may spin an event loop of its own,
    // in which this poll runs again.
    modal->setProperty(kSeen, true);
    // The answer stays at the front while it runs and is removed when it returns true. One that
    // returns false keeps its place for a later dialog, while the present one falls through to be
    // reported and closed.
    if (!answers_.empty() && answers_.front()(modal)) {
      answers_.pop_front();
      return;
    }
    // Class name and caption together tell a message box from a file dialog in the failure text,
    // for example QMessageBox "Error".
    unexpected_ << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle());
    // reject() ends the exec() the test is waiting in, with the result of a cancelled dialog. A
    // modal widget that is not a QDialog has no reject(), so it is closed instead.
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else modal->close();
  }

  QTimer timer_;
  std::deque<Answer> answers_;
  // Not cleared anywhere, so one surprise keeps Done() false for the rest of this answerer's life.
  QStringList unexpected_;
};

// What Press copies from a message box, kept in the test's own variable so that it can be compared
// after the box has closed.
struct Box {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The number of buttons, not which ones.
  int buttons = 0;
};

/// Records a message box and presses `button` (OK by default).
ModalAnswerer::Answer Press(Box* seen, QMessageBox::StandardButton button = QMessageBox::Ok) {
  // The returned function holds the pointer and runs later, from the poll, so the Box it points to
  // must live until the dialog has been answered. A null pointer means that the contents do not
  // matter.
  return [seen, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // Refusing anything but a message box makes the answerer report the widget, so a file dialog
    // opening in place of the expected message fails the test.
    if (!box) return false;
    if (seen) *seen = {box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())};
    // The button must be one the box offers, since button() returns null for one it does not have.
    // The contents are copied first because the click closes the box.
    box->button(button)->click();
    return true;
  };
}

/// Chooses `path` with file type `filterIndex` (1-based) in a file dialog, or cancels.
ModalAnswerer::Answer Choose(const QString& path, int filterIndex, QString* titleSeen = nullptr, QString* startName = nullptr,
                             int* startFilter = nullptr) {
  // Captured by value because the function outlives this call. The copied pointers still lead to
  // the test's variables, which must exist until the dialog has been answered.
  return [=](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    if (!d) return false;
    if (titleSeen) *titleSeen = d->windowTitle();
    // What the dialog proposes as it opens, read before anything is changed in it. value(0) gives
    // an empty string when nothing is selected.
    if (startName) *startName = d->selectedFiles().value(0);
    // Turned into the 1-based count of FilterIndex: the second filter has index 1 and gives 2, and
    // a filter that is not in the list has index -1 and gives 0.
    if (startFilter) *startFilter = static_cast<int>(d->nameFilters().indexOf(d->selectedNameFilter())) + 1;
    // An empty path stands for Cancel; the filter index has no effect then.
    if (path.isEmpty()) {
      d->reject();
      return true;
    }
    // filterIndex 2 picks entry 1 of the list. The type is chosen before the name is typed,
    // because a save dialog may change the extension of a name already in the field when the
    // filter changes.
    d->selectNameFilter(d->nameFilters().value(filterIndex - 1));
    // Typed into the name field as a user would: selectFile() leaves the
    // field alone once it has the focus, which it may or may not have yet.
    const QFileInfo info(path);
    // The field receives the bare file name, so the folder has to be set separately.
    d->setDirectory(info.absolutePath());
    auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return false;
    name->setText(info.fileName());
    static_cast<QDialog*>(d)->accept();  // QFileDialog's own accept() is protected
    return d->result() == QDialog::Accepted;  // otherwise reported as unexpected and closed
  };
}

// Reads the settings file as plain text rather than through the INI functions, so that tests can
// see comments and the order of lines. A file that cannot be opened gives an empty string, which
// then fails the comparison.
QString IniText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

// Each private slot is one test, run by Qt Test in the order declared; a slot ending in _data
// fills the table for the slot of the same name. The fixture base supplies the window, the folder
// and the settings path that the tests share.
class TestMainWindow : public QObject, public test::MainWindowFixture {
  Q_OBJECT

  QString Picture(const QString& name, int w = 40, int h = 30) {
    // At the default 40 by 30 pixels the picture can be framed with the default thickness of 8.
    // Tests that need another outcome pass their own size, such as the 17 by 40 of
    // tooSmallAndCancel.
    WorkingBitmap b = test::Gradient24(w, h);
    b.SaveToFile(Path(name));
    return Path(name);
  }

private slots:
  // Qt Test calls init() before and cleanup() after each test, and around each row of a data
  // table. cleanup() also runs when a failed check has left the test early.
  void init() { SetUp(); }
  void cleanup() { TearDown(); }

  // Pins the window to exact pixel figures, then walks the keyboard order. Moving or resizing a
  // control means changing the table below with it.
  void layoutFigures() {
    auto w = Window();
    QCOMPARE(w->ClientArea()->size(), QSize(329, 441));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Rectangles are in the coordinates of each control's parent, which is why the radio buttons
    // start at (16, 24) inside the group box. With autoSize the size follows the text and font, so
    // just the position is compared.
    struct Place { QWidget* control; QRect rect; bool autoSize; };
    const Place places[] = {
        {w->lblFileName, {24, 24, 49, 13}, true},           {w->txtFileName, {24, 40, 281, 23}, false},
        {w->lblPercent, {24, 72, 177, 20}, false},           {w->btnBrowse, {208, 72, 97, 33}, false},
        {w->lblFrameThickness, {24, 120, 100, 13}, true},   {w->txtFrameThickness, {24, 136, 137, 23}, false},
        {w->lblFrameThicknessHint, {176, 136, 129, 23}, false}, {w->lblFrameDistinctness, {24, 168, 104, 13}, true},
        {w->txtFrameDistinctness, {24, 184, 137, 23}, false}, {w->lblFrameDistinctnessHint, {176, 184, 129, 23}, false},
        {w->lblFrameSmoothness, {24, 216, 102, 13}, true},  {w->txtFrameSmoothness, {24, 232, 137, 23}, false},
        {w->lblFrameSmoothnessHint, {176, 232, 129, 23}, false}, {w->gbLightenCorner, {24, 272, 281, 97}, false},
        {w->rbUpperLeft, {16, 24, 121, 17}, false},         {w->rbUpperRight, {144, 24, 121, 17}, false},
        {w->rbLowerLeft, {16, 64, 121, 17}, false},         {w->rbLowerRight, {144, 64, 121, 17}, false},
        {w->cbBlackBorder, {24, 384, 177, 17}, false},      {w->btnSave, {208, 384, 97, 33}, false},
    };
    for (const auto& p : places) {
      if (p.autoSize) QCOMPARE(p.control->pos(), p.rect.topLeft());
      else QCOMPARE(p.control->geometry(), p.rect);
    }
    // Fixed pitch as drawn (some monospace fonts do not flag themselves so).
    const QFontMetrics fixed(w->txtFileName->font());
    // The narrowest and the widest of the usual letters advance equally in a fixed pitch font, and
    // differ in a proportional one.
    QCOMPARE(fixed.horizontalAdvance(QLatin1Char('i')), fixed.horizontalAdvance(QLatin1Char('W')));
    QCOMPARE(w->txtFileName->font().pointSize(), 9);
    QCOMPARE(w->lblFileName->font().pointSize(), 8);
    // Right to left layout puts the round indicator on the right of the text, so the two
    // right-hand buttons mirror the two left-hand ones.
    QCOMPARE(w->rbUpperRight->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(w->rbLowerRight->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(w->rbUpperLeft->layoutDirection(), Qt::LeftToRight);
    // The default button is what Enter presses from a text field; enterRunsSave relies on it.
    QVERIFY(w->btnSave->isDefault());
    QCOMPARE(w->mnuMainFileQuit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(w->mnuMainHelpAbout->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtFileName));
    // The tab order of the table; within the group only the checked corner
    // is a tab stop.
    QApplication::setActiveWindow(w.get());
    // A window starts with the upper left corner checked. Checking another one shows that the tab
    // stop follows the check and is not simply the first button of the group.
    w->rbLowerLeft->setChecked(true);
    w->txtFileName->setFocus();
    // The stops after the file name field, ending with that field again, so the loop proves a
    // closed circle of eight stops.
    const QWidget* order[] = {w->btnBrowse, w->txtFrameThickness, w->txtFrameDistinctness, w->txtFrameSmoothness,
                              w->rbLowerLeft, w->cbBlackBorder, w->btnSave, w->txtFileName};
    for (const QWidget* next : order) {
      // The key goes to whichever widget has the focus now, so each step starts from where the
      // previous one landed.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    w->rbLowerLeft->setFocus();
    // Arrow keys move the check together with the focus inside the group: from the lower left
    // button, Up reaches the upper left one.
    QTest::keyClick(w->rbLowerLeft, Qt::Key_Up);
    QVERIFY(w->rbUpperLeft->isChecked());
  }

  // Filtering applies to keys, not to the content of the field: typing "1a2 -3" leaves "123",
  // while setText() puts in what it is given. Save must therefore check the values itself, as
  // validation shows.
  void digitsOnlyTyping() {
    auto w = Window();
    w->txtFrameThickness->clear();
    QTest::keyClicks(w->txtFrameThickness, QStringLiteral("1a2 -3"));
    QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("123"));
    w->txtFrameThickness->setText(QStringLiteral("x9"));  // put in by the program: not filtered
    QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("x9"));
  }

  // The rows spell out the rule: a switch decides over the system's locale, and without one
  // Swedish is chosen for Swedish in Sweden. Swedish in Finland gets the English texts.
  void languages_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("swedish");
    QTest::newRow("/ENGLISH on a Swedish system") << QStringList{QStringLiteral("/ENGLISH")} << QLocale(QLocale::Swedish, QLocale::Sweden) << false;
    QTest::newRow("no switch, English locale") << QStringList{} << QLocale(QLocale::English, QLocale::UnitedStates) << false;
    QTest::newRow("no switch, Swedish (Finland)") << QStringList{} << QLocale(QLocale::Swedish, QLocale::Finland) << false;
    QTest::newRow("/SWEDISH on an English system") << QStringList{QStringLiteral("/SWEDISH")} << QLocale(QLocale::English, QLocale::UnitedStates) << true;
    QTest::newRow("no switch, Swedish (Sweden)") << QStringList{} << QLocale(QLocale::Swedish, QLocale::Sweden) << true;
  }
  void languages() {
    QFETCH(QStringList, args);
    QFETCH(QLocale, locale);
    QFETCH(bool, swedish);
    // Replaced before the window is made, so that the row's locale is in force while the window
    // chooses its language.
    Platform().locale = [locale] { return locale; };
    auto w = Window(args);
    // The literals hold letters outside ASCII, so they are read as UTF-8 explicitly.
    const auto pick = [swedish](const char* sv, const char* en) { return QString::fromUtf8(swedish ? sv : en); };
    // The program's name itself differs between the languages, not just the words around it.
    QCOMPARE(w->windowTitle(), pick("Velmora 1.0", "Velmorin 1.0"));
    const std::pair<QString, const char*> texts[] = {
        {w->mnuMainFile->title(), swedish ? "&Arkiv" : "&File"},
        {w->mnuMainFileQuit->text(), swedish ? "&Avsluta!" : "&Quit!"},
        {w->mnuMainHelp->title(), swedish ? "&Hjälp" : "&Help"},
        {w->mnuMainHelpAbout->text(), swedish ? "&Om..." : "&About..."},
        {w->lblFileName->text(), swedish ? "Filnamn:" : "Filename:"},
        {w->btnBrowse->text(), swedish ? "&Bläddra..." : "&Browse..."},
        {w->lblFrameThickness->text(), swedish ? "Ramens tjocklek:" : "Frame thickness:"},
        {w->lblFrameThicknessHint->text(), swedish ? "(1-256 pixlar)" : "(1-256 pixels)"},
        {w->lblFrameDistinctness->text(), swedish ? "Ramens tydlighet:" : "Frame distinctness:"},
        {w->lblFrameDistinctnessHint->text(), "(1-100 %)"},
        {w->lblFrameSmoothness->text(), swedish ? "Ramens mjukhet:" : "Frame smoothness:"},
        {w->lblFrameSmoothnessHint->text(), "(1-100 %)"},
        {w->gbLightenCorner->title(), swedish ? "Ljussätt hörn:" : "Lighten corner:"},
        {w->rbUpperLeft->text(), swedish ? "Övre-Vänstra" : "Upper-Left"},
        {w->rbUpperRight->text(), swedish ? "Övre-Högra" : "Upper-Right"},
        {w->rbLowerLeft->text(), swedish ? "Nedre-Vänstra" : "Lower-Left"},
        {w->rbLowerRight->text(), swedish ? "Nedre-Högra" : "Lower-Right"},
        {w->cbBlackBorder->text(), swedish ? "Svart kant (1 pixel)" : "Black border (1 pixel)"},
        {w->btnSave->text(), swedish ? "&Spara!" : "&Save!"},
        {w->OpenDialogMain.Title, swedish ? "Öppna" : "Open"},
        {w->SaveDialogMain.Title, swedish ? "Spara" : "Save"},
        // The three kinds first, in their order; the kinds read and written
        // after them (the Save dialog offers only those written).
        {w->OpenDialogMain.Filter,
         swedish ? "JPG-bilder (*.JPG)|*.JPG|PNG-bilder (*.PNG)|*.PNG|BMP-bilder (*.BMP)|*.BMP|"
                   "HEIC-bilder (*.HEIC *.HEIF)|*.HEIC *.HEIF|AVIF-bilder (*.AVIF)|*.AVIF|WEBP-bilder (*.WEBP)|*.WEBP|"
                   "TIF-bilder (*.TIF *.TIFF)|*.TIF *.TIFF"
                 : "JPG Pictures (*.JPG)|*.JPG|PNG Pictures (*.PNG)|*.PNG|BMP Pictures (*.BMP)|*.BMP|"
                   "HEIC Pictures (*.HEIC *.HEIF)|*.HEIC *.HEIF|AVIF Pictures (*.AVIF)|*.AVIF|WEBP Pictures (*.WEBP)|*.WEBP|"
                   "TIF Pictures (*.TIF *.TIFF)|*.TIF *.TIFF"},
        {w->SaveDialogMain.Filter,
         swedish ? "JPG-bilder (*.JPG)|*.JPG|PNG-bilder (*.PNG)|*.PNG|BMP-bilder (*.BMP)|*.BMP|"
                   "WEBP-bilder (*.WEBP)|*.WEBP|TIF-bilder (*.TIF *.TIFF)|*.TIF *.TIFF"
                 : "JPG Pictures (*.JPG)|*.JPG|PNG Pictures (*.PNG)|*.PNG|BMP Pictures (*.BMP)|*.BMP|"
                   "WEBP Pictures (*.WEBP)|*.WEBP|TIF Pictures (*.TIF *.TIFF)|*.TIF *.TIFF"},
    };
    for (const auto& [actual, expected] : texts) QCOMPARE(actual, QString::fromUtf8(expected));

    // About: caption and a text that names the program and ends with the home page.
    ModalAnswerer answer;
    Box about;
    // Queued before the trigger, which does not return until the About box has been closed.
    answer.Then(Press(&about));
    w->mnuMainHelpAbout->trigger();
    QCOMPARE(about.caption, pick("Om Velmora 1.0", "About Velmorin 1.0"));
    QCOMPARE(about.icon, QMessageBox::Information);
    QVERIFY(about.text.startsWith(pick("Velmora 1.0", "Velmorin 1.0")));
    QVERIFY(about.text.endsWith(QStringLiteral(VELMORA_HOMEPAGE)));
  }

  // Qt draws the dialogs' own labels and buttons; in Swedish they come from
  // Qt's Swedish translation, and an English window after a Swedish one
  // shows Qt's English again.
  void qtTextsFollowTheLanguage_data() {
    // The strings are looked up in the open dialog by the object names Qt gives its labels and
    // button box, so the columns follow the order in which the test collects them.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected");  // look-in label, file-name label, accept, cancel
    QTest::newRow("Swedish") << QStringLiteral("/SWEDISH")
                             << QStringList{QStringLiteral("Leta i:"), QStringLiteral("Fil&namn:"),
                                            QStringLiteral("&Öppna"), QStringLiteral("Avbryt")};
    // Depends on the row before it: run in the same process, it shows that the Swedish translation
    // is gone again. Run on its own it shows no more than that English is the result.
    QTest::newRow("English after Swedish")
        << QStringLiteral("/ENGLISH")
        << QStringList{QStringLiteral("Look in:"), QStringLiteral("File &name:"), QStringLiteral("&Open"),
                       QStringLiteral("Cancel")};
  }
  void qtTextsFollowTheLanguage() {
    QFETCH(QString, language);
    QFETCH(QStringList, expected);
    auto w = Window({language});
    ModalAnswerer answer;
    QStringList seen;
    // The answer collects the texts while the dialog is open, then cancels. The comparison waits
    // until afterwards, since a failed check inside the answer would leave just the answer.
    answer.Then([&](QWidget* modal) {
      auto* d = qobject_cast<QFileDialog*>(modal);
      if (!d) return false;
      // A label that cannot be found adds a placeholder naming it, so the list keeps its positions
      // and the failure text tells which child is gone.
      const auto label = [d](const char* name) {
        auto* l = d->findChild<QLabel*>(QLatin1String(name));
        return l ? l->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
      };
      seen << label("lookInLabel") << label("fileNameLabel");
      if (auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        const QPushButton* accept = box->button(QDialogButtonBox::Open);
        const QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
        seen << (accept ? accept->text() : QStringLiteral("<no accept button>"))
             << (cancel ? cancel->text() : QStringLiteral("<no cancel button>"));
      }
      d->reject();
      return true;
    });
    w->btnBrowse->click();
    // Checked before the texts: if another dialog came up, seen would be empty and the report
    // gives the reason.
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(seen, expected);
  }

  // The file dialog's own words that Qt 6 asks for under names the Swedish
  // catalogue does not have: the root of the folders and the kinds.
  void qtFileDialogWordsInSwedish() {
    // A function rather than a fixed list, because translate() answers from the translations
    // installed at the moment of the call. The context and the disambiguation text must match
    // those Qt uses, or the lookup falls back to the English source text.
    const auto words = [] {
      return QStringList{QCoreApplication::translate("QFileSystemModel", "Computer"),
                         QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
                         QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg(QStringLiteral("PNG"))};
    };
    {
      // The block destroys the Swedish window before the English one is made. The words are asked
      // for while the window of that language exists.
      auto w = Window({QStringLiteral("/SWEDISH")});
      QCOMPARE(words(), (QStringList{QStringLiteral("Min dator"), QStringLiteral("Mapp"), QStringLiteral("PNG-fil")}));
    }
    auto w = Window({QStringLiteral("/ENGLISH")});
    QCOMPARE(words(), (QStringList{QStringLiteral("Computer"), QStringLiteral("Folder"), QStringLiteral("PNG File")}));
  }

  // Three steps over one settings file: the defaults are shown and written when the window goes,
  // the file is replaced by a hand-written one, and a second window reads that and writes to it
  // without losing what it did not change.
  void settingsRoundTrip() {
    {
      auto w = Window();
      QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("8"));
      QCOMPARE(w->txtFrameDistinctness->text(), QStringLiteral("50"));
      QCOMPARE(w->txtFrameSmoothness->text(), QStringLiteral("50"));
      QVERIFY(w->cbBlackBorder->isChecked());
      QVERIFY(w->rbUpperLeft->isChecked());
    }
    // simplified() turns line ends and runs of blanks into single spaces, so the comparison covers
    // keys, values and their order but not the kind of line end. LightenCorner counts from 1:
    // upper left, upper right, lower left, lower right.
    QCOMPARE(IniText(Ini()).simplified(),
             QStringLiteral("[Main] FrameThickness=8 FrameDistinctness=50 FrameSmoothness=50 BlackBorder=1 LightenCorner=1"));
    {
      QFile f(Ini());
      QVERIFY(f.open(QIODevice::WriteOnly));
      // A file as a user might leave it: a comment, section and keys in another letter case, a
      // value that is no number, an empty value and a hexadecimal corner.
      f.write("; kept\n[MAIN]\nframethickness=abc\nFrameSmoothness=\nblackborder=0\nLightenCorner=0x3\n");
    }
    {
      auto w = Window();
      // Text fields show the stored string as it is. "abc" is not replaced by the default 8, and
      // an empty value stays empty; such values are refused on Save, not on loading.
      QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("abc"));
      QCOMPARE(w->txtFrameSmoothness->text(), QString());
      QVERIFY(!w->cbBlackBorder->isChecked());
      // 0x3 is read as 3, the lower left corner.
      QVERIFY(w->rbLowerLeft->isChecked());
      w->rbUpperRight->setChecked(true);
    }
    const QString text = IniText(Ini());
    // Writing back changes values in place: the comment is still the first line after the window
    // has stored its settings.
    QVERIFY(text.startsWith(QStringLiteral("; kept\n")));
    // Found under "Main" and "FrameThickness" although the file says [MAIN] and frametickness in
    // its own letter case, so the lookup ignores case.
    QCOMPARE(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameThickness"), QString(), Ini()), QStringLiteral("abc"));
    // Upper right is 2. The default of 0 belongs to no corner, so a missing key would fail here
    // too.
    QCOMPARE(IniReadInteger(QStringLiteral("Main"), QStringLiteral("LightenCorner"), 0, Ini()), 2);
  }

  // The table also fixes the order of the checks: existing file, thickness, distinctness,
  // smoothness and last the file format. The first one that fails gives the message, which is why
  // the row with everything empty asks for a file.
  void validation_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("thickness");
    QTest::addColumn<QString>("distinctness");
    QTest::addColumn<QString>("smoothness");
    QTest::addColumn<QString>("message");
    const QString thick = QStringLiteral("Specify an integer value between 1 and 256 in the field for frame thickness.");
    const QString dist = QStringLiteral("Specify an integer value between 1 and 100 in the field for frame distinctness.");
    const QString smooth = QStringLiteral("Specify an integer value between 1 and 100 in the field for frame smoothness.");
    const QString exist = QStringLiteral("Specify an existing file.");
    const QString formats = QStringLiteral("The program supports the file formats JPG, PNG, BMP, HEIC, AVIF, WebP and TIFF (HEIC and AVIF for reading only). Please specify such a file.");
    QTest::newRow("everything empty") << "" << "" << "" << "" << exist;
    QTest::newRow("a folder") << "<dir>" << "8" << "50" << "50" << exist;
    QTest::newRow("thickness 257") << "<bmp>" << "257" << "50" << "50" << thick;
    QTest::newRow("thickness 0") << "<bmp>" << "0" << "50" << "50" << thick;
    QTest::newRow("thickness empty") << "<bmp>" << "" << "50" << "50" << thick;
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would be 1 and pass as a valid thickness.
    QTest::newRow("thickness beyond 32 bits") << "<bmp>" << "4294967297" << "50" << "50" << thick;
    QTest::newRow("thickness with a space") << "<bmp>" << " 8" << "50" << "50" << thick;
    // "0256" must be taken as 256, the upper limit, leading zero included; only then does the
    // check get as far as the distinctness of 101.
    QTest::newRow("distinctness 101") << "<bmp>" << "0256" << "101" << "50" << dist;
    QTest::newRow("distinctness 0") << "<bmp>" << "8" << "0" << "50" << dist;
    // The distinctness of 100 is the upper limit and must pass for the smoothness to be reached.
    // The next row does the same with the lower limit, 1.
    QTest::newRow("smoothness 101") << "<bmp>" << "8" << "100" << "101" << smooth;
    QTest::newRow("smoothness trailing space") << "<bmp>" << "8" << "1" << "50 " << smooth;
    QTest::newRow(".jpeg source") << "<jpeg>" << "8" << "50" << "50" << formats;
    // Both the thickness and the format are wrong here; the thickness message shows that the
    // format is checked after the numbers.
    QTest::newRow(".jpeg source, bad thickness first") << "<jpeg>" << "x" << "50" << "50" << thick;
  }
  void validation() {
    QFETCH(QString, file);
    QFETCH(QString, thickness);
    QFETCH(QString, distinctness);
    QFETCH(QString, smoothness);
    QFETCH(QString, message);
    auto w = Window();
    // Placeholders stand in the table because Qt Test fills it before init() runs, so real paths
    // are made here. For the .jpeg row a picture is copied to a name with that extension.
    if (file == QStringLiteral("<dir>")) file = Folder().path();
    else if (file == QStringLiteral("<bmp>")) file = Picture(QStringLiteral("a.bmp"));
    else if (file == QStringLiteral("<jpeg>")) file = Picture(QStringLiteral("a.bmp")), QFile::copy(file, Path(QStringLiteral("a.jpeg"))), file = Path(QStringLiteral("a.jpeg"));
    w->txtFileName->setText(file);
    // setText() passes by the digit filter of the keyboard, so values such as "x" and " 8" reach
    // the checks of Save.
    w->txtFrameThickness->setText(thickness);
    w->txtFrameDistinctness->setText(distinctness);
    w->txtFrameSmoothness->setText(smoothness);
    ModalAnswerer answer;
    Box box;
    answer.Then(Press(&box));
    // Returns after the error box has been closed. Had the checks let the values through, a file
    // dialog would open instead, Press would refuse it and Done() would be false.
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(box.text, message);
    QCOMPARE(box.caption, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, 1);
    // A refused value stays in place for the user to correct.
    QCOMPARE(w->txtFileName->text(), file);
    QVERIFY(w->btnSave->isEnabled());
  }

  void browseCompletesAndRemembers() {
    auto w = Window();
    const QString existing = Picture(QStringLiteral("photo.jpg"));
    ModalAnswerer answer;
    QString title, startName;
    int startFilter = 0;
    // "photo.jpg" already ends in an extension of type 1, so the name is taken over unchanged.
    answer.Then(Choose(existing, 1, &title, &startName, &startFilter));
    w->btnBrowse->click();
    QCOMPARE(title, QStringLiteral("Open"));
    QCOMPARE(startFilter, 1);
    QCOMPARE(w->txtFileName->text(), existing);

    // A typed name with another type selected gets that type's extension.
    answer.Then(Choose(Path(QStringLiteral("photo.jpg")), 2, nullptr, &startName, &startFilter));
    w->btnBrowse->click();
    // The dialog opens again with the file chosen last time.
    QCOMPARE(startName, existing);
    // The extension is added, not exchanged: type 2 does not accept ".jpg", so "photo.jpg" becomes
    // "photo.jpg.PNG".
    QCOMPARE(w->txtFileName->text(), Path(QStringLiteral("photo.jpg.PNG")));
    answer.Then(Choose(Path(QStringLiteral("new")), 1));
    w->btnBrowse->click();
    QCOMPARE(w->txtFileName->text(), Path(QStringLiteral("new.JPG")));

    // Cancel keeps the field (even typed text) and what the dialog remembered.
    w->txtFileName->setText(QStringLiteral("typed by hand"));
    answer.Then(Choose(QString(), 0));
    w->btnBrowse->click();
    QCOMPARE(w->txtFileName->text(), QStringLiteral("typed by hand"));
    // The dialog still holds the name and type of the last accepted choice, not the text typed
    // into the field and not an empty name from the cancelled run.
    QCOMPARE(w->OpenDialogMain.FileName, Path(QStringLiteral("new.JPG")));
    QCOMPARE(w->OpenDialogMain.FilterIndex, 1);
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
  }

  // The rule behind the rows: a name that ends in one of the selected type's extensions, in any
  // letter case, stays as it is; otherwise the type's first extension is added. So with type 5
  // "photo.tiff" is kept and "photo" becomes "photo.TIF".
  void completionTable() {
    struct Case { int index; const char* name; const char* completed; };
    const Case cases[] = {
        {1, "photo", "photo.JPG"},          {1, "photo.jpg", "photo.jpg"},   {1, "photo.Jpg", "photo.Jpg"},
        {1, "photo.JPG", "photo.JPG"},      {1, "photo.jpeg", "photo.jpeg.JPG"}, {1, "photo.png", "photo.png.JPG"},
        {1, "photo.", "photo..JPG"},        {2, "photo.jpg", "photo.jpg.PNG"}, {3, "photo.bmp", "photo.bmp"},
        {4, "photo", "photo.WEBP"},         {5, "photo", "photo.TIF"},     {5, "photo.tiff", "photo.tiff"},
        {5, "photo.Tif", "photo.Tif"},      {6, "photo", "photo"},          {1, "a", "a.JPG"},
    };
    // The dialogs are never shown, so no answers are needed. Type 6 lies past the five entries of
    // the filter, and the name is then left alone.
    for (const auto& k : cases) {
      TFileDialog d(TFileDialog::Kind::Save);
      // Description and patterns alternate between the bars, and a type may have several patterns
      // separated by blanks. FilterIndex counts these pairs from 1.
      d.Filter = QStringLiteral("JPG Pictures (*.JPG)|*.JPG|PNG Pictures (*.PNG)|*.PNG|BMP Pictures (*.BMP)|*.BMP|"
                                "WEBP Pictures (*.WEBP)|*.WEBP|TIF Pictures (*.TIF *.TIFF)|*.TIF *.TIFF");
      d.FilterIndex = k.index;
      d.FileName = QString::fromUtf8(k.name);
      CompleteDialogExtension(d);
      QCOMPARE(d.FileName, QString::fromUtf8(k.completed));
    }
  }

  // The filter is written as *.JPG, while one of the pictures ends in .jpg. On a file system that
  // tells letter case apart, a literal match would hide it.
  void filtersMatchAnyLetterCase() {
    auto w = Window();
    Picture(QStringLiteral("lower.jpg"));
    Picture(QStringLiteral("UPPER.JPG"));
    Picture(QStringLiteral("other.png"));
    ModalAnswerer answer;
    QStringList shown;
    answer.Then([&](QWidget* modal) {
      auto* d = qobject_cast<QFileDialog*>(modal);
      if (!d) return false;
      d->setDirectory(Folder().path());
      auto* view = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
      if (view) {
        // The file model fills in the background: wait for the two pictures
        // the filter lets through (the PNG would come in the same batch).
        const auto rows = [view] { return view->model()->rowCount(view->rootIndex()); };
        // Waiting runs an event loop in which the answerer's timer keeps ticking; the mark on the
        // dialog stops it from answering twice. At least two rows are awaited, not exactly two, so
        // that a wrongly listed PNG shows up in the checks below.
        if (!QTest::qWaitFor([&] { return rows() >= 2; }, 20000)) shown << QStringLiteral("<the list did not fill>");
        for (int r = 0; r < rows(); ++r) shown << view->model()->index(r, 0, view->rootIndex()).data().toString();
      }
      d->reject();
      return true;
    });
    w->btnBrowse->click();
    QVERIFY2(shown.contains(QStringLiteral("lower.jpg")), qPrintable(shown.join(u',')));
    QVERIFY(shown.contains(QStringLiteral("UPPER.JPG")));
    QVERIFY(!shown.contains(QStringLiteral("other.png")));
  }

  // The real job runs, wrapped so that the test can look at the window at each progress step. What
  // the window must look like is collected during the run and checked after the click returns.
  void saveRunsTheWholeSequence() {
    auto w = Window();
    const QString src = Picture(QStringLiteral("photo.bmp"));
    w->txtFileName->setText(src);
    // Set so that the empty name expected after the run proves that it was cleared.
    w->OpenDialogMain.FileName = src;
    QStringList progress;
    bool busyEverywhere = true;
    bool heartbeatHandles = false;
    w->RunJob = [&](const QString& s, const QString& d, const FrameSettings& f, const ProgressCallback& p,
                   const FramingOptions& o) {
      return RunFramingJobWith(s, d, f, [&](std::int32_t percent) {
        // The window's own callback goes first, so the label read next already shows this step.
        p(percent);
        progress << w->lblPercent->text();
        // A sample of the controls. The lower right button is included to show that disabling the
        // group box reaches the buttons inside it.
        for (QWidget* c : {static_cast<QWidget*>(w->txtFileName), static_cast<QWidget*>(w->btnBrowse),
                           static_cast<QWidget*>(w->txtFrameThickness), static_cast<QWidget*>(w->gbLightenCorner),
                           static_cast<QWidget*>(w->btnSave), static_cast<QWidget*>(w->rbLowerRight)})
          busyEverywhere = busyEverywhere && !c->isEnabled();
        busyEverywhere = busyEverywhere && QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        if (percent == 50) {
          // The job's heartbeat handles what is waiting (a repaint, a timer)
          // with the controls still disabled.
          bool handled = false;
          // A timer of zero runs the next time events are handled, so handled becomes true just
          // when the heartbeat really handles them.
          QTimer::singleShot(0, w.get(), [&] { handled = true; });
          // On failure the macro returns from this callback, not from the test, which goes on with
          // heartbeatHandles still false.
          QVERIFY(o.Heartbeat);
          o.Heartbeat();
          heartbeatHandles = handled && !w->btnSave->isEnabled();
        }
      }, o);
    };
    ModalAnswerer answer;
    QString title;
    Box done;
    QString labelAtBox;
    answer.Then(Choose(Path(QStringLiteral("result")), 2, &title));
    // The label is read while the box is open, before Press closes it, to show that the percentage
    // is gone by the time the user reads the message.
    answer.Then([&](QWidget* m) { labelAtBox = w->lblPercent->text(); return Press(&done)(m); });
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(title, QStringLiteral("Save"));
    QCOMPARE(progress, (QStringList{"0 %", "25 %", "50 %", "75 %", "100 %"}));
    QVERIFY(busyEverywhere);
    QVERIFY(heartbeatHandles);
    QCOMPARE(labelAtBox, QString());
    // The seconds in between vary from run to run, so the fixed beginning and end are compared.
    QVERIFY(done.text.startsWith(QStringLiteral("Done! That took ")));
    QVERIFY(done.text.endsWith(QStringLiteral(" second(s).")));
    QCOMPARE(done.caption, QStringLiteral("Information"));
    QVERIFY(QFile::exists(Path(QStringLiteral("result.PNG"))));
    PngPicture check;
    // The PNG reader has to accept the file, so the chosen type decides the content and not just
    // the name.
    check.LoadFromFile(Path(QStringLiteral("result.PNG")));
    // After success the window is ready for the next picture: file names are forgotten, while the
    // type chosen for saving and the frame's values stay.
    QVERIFY(w->txtFileName->text().isEmpty());
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(w->txtFileName));
    QVERIFY(w->OpenDialogMain.FileName.isEmpty());
    QVERIFY(w->SaveDialogMain.FileName.isEmpty());
    QCOMPARE(w->SaveDialogMain.FilterIndex, 2);
    QVERIFY(w->btnSave->isEnabled() && w->rbLowerRight->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("8"));
  }

  void tooSmallAndCancel() {
    auto w = Window();
    // 17 pixels is too narrow for the default thickness of 8, although the height of 40 would do.
    // The size is judged after a destination has been chosen, so both runs below open the Save
    // dialog first.
    const QString src = Picture(QStringLiteral("small.bmp"), 17, 40);
    w->txtFileName->setText(src);
    ModalAnswerer answer;
    answer.Then(Choose(QString(), 0));  // cancel: nothing changes, no message
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QVERIFY(w->SaveDialogMain.FileName.isEmpty());

    // The second run accepts a destination and then meets the size message.
    Box box;
    answer.Then(Choose(Path(QStringLiteral("out.bmp")), 3));
    answer.Then(Press(&box));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(box.text, QStringLiteral("The picture is too small to be framed. It may help to lower the thickness."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(w->txtFileName->text(), src);
    // Unlike after success, the source and the chosen destination are kept and the focus goes to
    // Save, so the user can lower the thickness and try again.
    QCOMPARE(w->SaveDialogMain.FileName, Path(QStringLiteral("out.bmp")));
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(w->btnSave));
    QVERIFY(w->lblPercent->text().isEmpty());
    QVERIFY(!QFile::exists(Path(QStringLiteral("out.bmp"))));
    QVERIFY(!QApplication::overrideCursor());
  }

  // The name typed is "taken", which does not exist; it becomes "taken.BMP", which does, when the
  // extension is added. The question has to be asked about the completed name, or that file would
  // be replaced unasked.
  void completedNameThatExistsIsAskedAbout() {
    auto w = Window();
    w->txtFileName->setText(Picture(QStringLiteral("photo.bmp")));
    const QString taken = Picture(QStringLiteral("taken.BMP"));
    QFile original(taken);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    ModalAnswerer answer;
    Box question;
    answer.Then(Choose(Path(QStringLiteral("taken")), 3));
    // After No the test has no more answers queued, so a further dialog or an outcome message
    // would be reported as unexpected.
    answer.Then(Press(&question, QMessageBox::No));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QVERIFY(question.text.contains(QStringLiteral("already exists")));
    QFile f(taken);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QVERIFY(w->btnSave->isEnabled());
  }

  // With the fields untouched and no file named, Save stops at its first check, and its message
  // proves that Enter reached the button.
  void enterRunsSave() {
    auto w = Window();
    ModalAnswerer answer;
    Box box;
    answer.Then(Press(&box));
    w->txtFrameSmoothness->setFocus();
    QTest::keyClick(w->txtFrameSmoothness, Qt::Key_Return);
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(box.text, QStringLiteral("Specify an existing file."));
  }

  // A run that fails is explained in a box owned by the window, in its
  // language and in velmora-frame's words; the window stays with its values,
  // the controls come back and nothing is written.
  void failedSaveIsExplained_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind");
    QTest::newRow("damaged source, English") << QStringLiteral("/ENGLISH") << QStringLiteral("source");
    QTest::newRow("damaged source, Swedish") << QStringLiteral("/SWEDISH") << QStringLiteral("source");
    QTest::newRow("destination folder gone") << QStringLiteral("/ENGLISH") << QStringLiteral("destination");
  }
  void failedSaveIsExplained() {
    QFETCH(QString, language);
    QFETCH(QString, kind);
    auto w = Window({language});
    QString src = Path(QStringLiteral("broken.jpg"));
    {
      QFile f(src);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("not a jpeg");
    }
    // In this case the source is a good picture, so that the destination is what fails.
    if (kind == QStringLiteral("destination")) src = Picture(QStringLiteral("photo.bmp"));
    QVERIFY(QDir(Folder().path()).mkdir(QStringLiteral("out")));
    const QString dst = Path(QStringLiteral("out/framed.png"));
    w->txtFileName->setText(src);
    w->txtFrameThickness->setText(QStringLiteral("12"));
    // The words velmora-frame would use for the same failure.
    QString expected;
    // The job is run twice: first against a reference name to learn the words for the failure,
    // then as the window asked. Both meet the same fault, so the window's box can be compared with
    // the description word for word.
    w->RunJob = [&](const QString& s, const QString& d, const FrameSettings& f, const ProgressCallback& p,
                   const FramingOptions& o) {
      // Removed here, after the Save dialog has accepted the folder and before anything is
      // written, as when a drive disappears in between.
      if (kind == QStringLiteral("destination")) QDir(Path(QStringLiteral("out"))).removeRecursively();
      try {
        RunFramingJobWith(s, Path(QStringLiteral("out/reference.png")), f, {}, o);
      } catch (...) {
        // Has to be called inside the handler, as it describes the exception being handled.
        expected = DescribeCurrentFailure(s).Text;
        // The text may name the destination, and the reference run had its own, so that path is
        // exchanged for the one the window uses.
        expected.replace(Path(QStringLiteral("out/reference.png")), d);
      }
      // Exceptions from this run are not caught here: they must reach the window, whose handling
      // is under test.
      return RunFramingJobWith(s, d, f, p, o);
    };
    ModalAnswerer answer;
    Box box;
    answer.Then(Choose(dst, 2));
    answer.Then(Press(&box));
    // The reason still reaches standard error, naming the file.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^velmora: .*(broken\\.jpg|framed\\.png): ")));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    // An empty text would mean that the reference run did not fail, and the comparison below would
    // prove nothing.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(box.text, expected);
    QVERIFY(box.text.contains(kind == QStringLiteral("source") ? QStringLiteral("broken.jpg: ") : QStringLiteral("framed.png: ")));
    QCOMPARE(box.caption, language == QStringLiteral("/SWEDISH") ? QStringLiteral("Fel") : QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(w->isVisible());
    QVERIFY(w->btnSave->isEnabled() && w->txtFileName->isEnabled() && w->rbLowerRight->isEnabled());
    QCOMPARE(w->txtFileName->text(), src);
    QCOMPARE(w->txtFrameThickness->text(), QStringLiteral("12"));
    QVERIFY(w->lblPercent->text().isEmpty());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!QFile::exists(dst));
    // The pattern also takes names with something after ".png", so a leftover under a longer name
    // in the test's folder would be found as well.
    QCOMPARE(QDir(Folder().path()).entryList({QStringLiteral("*.png*")}, QDir::Files), QStringList());
  }

  // A picture framed from a file that ended early says so under "Done".
  void doneTellsWhatWasFilledIn_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("second");
    QTest::newRow("English") << QStringLiteral("/ENGLISH")
                             << QStringLiteral("Warning: the file ends early; the missing part of the picture was filled in.");
    QTest::newRow("Swedish") << QStringLiteral("/SWEDISH")
                             << QStringLiteral("Varning: filen tar slut i förtid; den saknade delen av bilden fylldes i.");
  }
  void doneTellsWhatWasFilledIn() {
    QFETCH(QString, language);
    QFETCH(QString, second);
    auto w = Window({language});
    const QString whole = Path(QStringLiteral("whole.jpg"));
    // The job itself makes the whole JPEG from a 64 by 64 picture; its outcome is checked so that
    // a failure here is not mistaken for one of the cut file.
    QCOMPARE(RunFramingJob(Picture(QStringLiteral("photo.bmp"), 64, 64), whole, FrameSettings{}, {}).Status,
             FramingStatus::Framed);
    const QByteArray bytes = test::FileBytes(whole);
    const QString cut = Path(QStringLiteral("cut.jpg"));
    // Half of the bytes keep the header, so the size is known, but not all of the picture's data.
    QVERIFY(test::WriteFileBytes(cut, bytes.left(bytes.size() / 2)));
    w->txtFileName->setText(cut);
    ModalAnswerer answer;
    Box done;
    answer.Then(Choose(Path(QStringLiteral("out.bmp")), 3));
    answer.Then(Press(&done));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    // The warning is a second line of the same box, not a box of its own, and the picture is still
    // written.
    const QStringList lines = done.text.split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(language == QStringLiteral("/SWEDISH") ? QStringLiteral("Klart!") : QStringLiteral("Done!")));
    QCOMPARE(lines[1], second);
    QVERIFY(QFile::exists(Path(QStringLiteral("out.bmp"))));
  }

  // Each dialog opens where it was last used, also in the next run; the
  // first Save with nothing remembered opens beside the picture.
  void dialogsOpenWhereLastUsed() {
    QVERIFY(QDir(Folder().path()).mkpath(QStringLiteral("pictures")));
    QVERIFY(QDir(Folder().path()).mkpath(QStringLiteral("framed")));
    const QString src = Picture(QStringLiteral("pictures/photo.bmp"));
    // Makes an answer that notes the dialog's folder and cancels. The pointer is held by value
    // because the answer runs after this call has returned.
    const auto folderOf = [](QString* seen) {
      return [seen](QWidget* modal) {
        auto* d = qobject_cast<QFileDialog*>(modal);
        if (!d) return false;
        *seen = d->directory().absolutePath();
        d->reject();
        return true;
      };
    };
    QString openFolder, saveFolder;
    {
      auto w = Window();
      w->txtFileName->setText(src);
      ModalAnswerer answer;
      // Nothing is remembered yet, so this Save must open in the picture's folder, "pictures". It
      // is cancelled; the Browse and the Save that follow are accepted and set the two folders.
      answer.Then(folderOf(&saveFolder));
      w->btnSave->click();
      answer.Then(Choose(src, 3));
      w->btnBrowse->click();
      Box done;
      answer.Then(Choose(Path(QStringLiteral("framed/out")), 3));
      answer.Then(Press(&done));
      w->btnSave->click();
      QVERIFY2(answer.Done(), qPrintable(answer.Report()));
      QCOMPARE(saveFolder, Path(QStringLiteral("pictures")));
      QVERIFY(QFile::exists(Path(QStringLiteral("framed/out.BMP"))));
    }
    // The two dialogs have separate keys, so that saving to "framed" does not change where Browse
    // opens.
    QCOMPARE(IniReadString(QStringLiteral("Folders"), QStringLiteral("Save"), QString(), Ini()), Path(QStringLiteral("framed")));
    QCOMPARE(IniReadString(QStringLiteral("Folders"), QStringLiteral("Open"), QString(), Ini()), Path(QStringLiteral("pictures")));
    // The next run: from the remembered folders, wherever the picture is.
    auto w = Window();
    // This picture lies outside both remembered folders. Were Save to open beside it again, the
    // comparison below would fail.
    w->txtFileName->setText(Picture(QStringLiteral("elsewhere.bmp")));
    ModalAnswerer answer;
    answer.Then(folderOf(&saveFolder));
    w->btnSave->click();
    answer.Then(folderOf(&openFolder));
    w->btnBrowse->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(saveFolder, Path(QStringLiteral("framed")));
    QCOMPARE(openFolder, Path(QStringLiteral("pictures")));
  }

  // "Open with": the picture named on the command line is in the field.
  void pictureFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    // A relative name is expected to be resolved against the current folder of the process, so the
    // expected path is built the same way.
    const QString photo = QDir::current().absoluteFilePath(QStringLiteral("some photo.jpg"));
    // Switches and absolute paths both begin with a slash, so they must be told apart by more than
    // that. The rows have them in either order, and the switch in either letter case.
    QTest::newRow("path after the switch") << QStringList{QStringLiteral("/ENGLISH"), QStringLiteral("/tmp/a b.jpg")}
                                           << QStringLiteral("/tmp/a b.jpg");
    QTest::newRow("path before the switch") << QStringList{QStringLiteral("/tmp/x.png"), QStringLiteral("/english")}
                                            << QStringLiteral("/tmp/x.png");
    QTest::newRow("relative path") << QStringList{QStringLiteral("/ENGLISH"), QStringLiteral("some photo.jpg")} << photo;
    // The URL form must lose its scheme and have %20 turned back into a blank.
    QTest::newRow("file URL") << QStringList{QStringLiteral("/ENGLISH"), QStringLiteral("file:///tmp/a%20b.jpg")}
                              << QStringLiteral("/tmp/a b.jpg");
    QTest::newRow("switch only") << QStringList{QStringLiteral("/ENGLISH")} << QString();
  }
  void pictureFromTheCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    auto w = Window(args);
    QCOMPARE(w->txtFileName->text(), expected);
    QCOMPARE(w->windowTitle(), QStringLiteral("Velmorin 1.0"));
  }

  // The options: the JPEG quality and leaving out the photo's metadata, kept
  // in their own section; Save writes with them.
  void optionsChangeWhatSaveWrites() {
    const QString src = test::DataFile(QStringLiteral("photos/orient-1.jpg"));
    FramingOptions chosen;
    chosen.Save.JpegQuality = 42;
    chosen.KeepMetadata = false;
    const QString reference = Path(QStringLiteral("reference.jpg"));
    // The job is called directly with the options the window is to be given later, which yields
    // the file that Save must reproduce.
    QCOMPARE(RunFramingJobWith(src, reference, FrameSettings{}, {}, chosen).Status, FramingStatus::Framed);
    {
      auto w = Window({QStringLiteral("/SWEDISH")});
      QCOMPARE(w->mnuMainOptions->title(), QStringLiteral("A&lternativ"));
      QCOMPARE(w->mnuMainOptionsLeaveOutMetadata->text(), QStringLiteral("&Utelämna plats- och kameradata"));
      QCOMPARE(w->JpegQuality(), 100);
      QVERIFY(!w->mnuMainOptionsLeaveOutMetadata->isChecked());
      ModalAnswerer answer;
      QString caption;
      // The quality is asked for in an input dialog, which neither Press nor Choose handles, so
      // the answer is written out here.
      answer.Then([&](QWidget* modal) {
        auto* d = qobject_cast<QInputDialog*>(modal);
        if (!d) return false;
        caption = d->windowTitle();
        d->setIntValue(42);
        d->accept();
        return true;
      });
      w->mnuMainOptionsJpegQuality->trigger();
      QVERIFY2(answer.Done(), qPrintable(answer.Report()));
      QCOMPARE(caption, QStringLiteral("JPEG-kvalitet"));
      w->mnuMainOptionsLeaveOutMetadata->trigger();
      // Read while the window is still open: the options are stored when they change, not when the
      // window goes.
      QCOMPARE(IniReadInteger(QStringLiteral("Options"), QStringLiteral("JpegQuality"), 0, Ini()), 42);
      QVERIFY(IniReadBool(QStringLiteral("Options"), QStringLiteral("LeaveOutMetadata"), false, Ini()));
    }
    auto w = Window();
    QCOMPARE(w->mnuMainOptions->title(), QStringLiteral("&Options"));
    QCOMPARE(w->mnuMainOptionsLeaveOutMetadata->text(), QStringLiteral("&Leave out location and camera data"));
    // The second window gets both options from the settings file alone.
    QCOMPARE(w->JpegQuality(), 42);
    QVERIFY(w->mnuMainOptionsLeaveOutMetadata->isChecked());
    w->txtFileName->setText(src);
    ModalAnswerer answer;
    answer.Then(Choose(Path(QStringLiteral("out.jpg")), 1));
    answer.Then(Press(nullptr));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    // Equal bytes show that the quality and the choice about metadata both reached the job; either
    // one lost would give another file.
    QCOMPARE(test::FileBytes(Path(QStringLiteral("out.jpg"))), test::FileBytes(reference));
    QVERIFY(!test::FileBytes(reference).contains("Exif"));
  }

  // Escape, or Stop in the File menu, ends a run: nothing written, an older
  // file of that name untouched, the window ready again.
  void stopEndsARun_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Escape") << true;
    QTest::newRow("menu") << false;
  }
  void stopEndsARun() {
    QFETCH(bool, escape);
    auto w = Window();
    QVERIFY(!w->mnuMainFileStop->isEnabled());
    w->txtFileName->setText(Picture(QStringLiteral("photo.bmp")));
    // Its size differs from the source's, and its bytes are noted so that even a partial overwrite
    // would show.
    const QString old = Picture(QStringLiteral("old.BMP"), 20, 20);
    const QByteArray before = test::FileBytes(old);
    bool stopEnabled = false;
    QStringList reached;
    w->RunJob = [&](const QString& s, const QString& d, const FrameSettings& f, const ProgressCallback& p,
                   const FramingOptions& o) {
      return RunFramingJobWith(s, d, f, [&](std::int32_t percent) {
        reached << QString::number(percent);
        // The stop is asked for before this step is passed on to the window, so the request is
        // already there when the window's own callback runs.
        if (percent == 25) {
          stopEnabled = w->mnuMainFileStop->isEnabled();
          if (escape) {
            QApplication::setActiveWindow(w.get());  // as it is when the user presses a key
            QTest::keyClick(w.get(), Qt::Key_Escape);
          }
          else w->mnuMainFileStop->trigger();
        }
        p(percent);
      }, o);
    };
    ModalAnswerer answer;
    Box note;
    answer.Then(Choose(Path(QStringLiteral("old")), 3));  // completed to old.BMP
    answer.Then(Press(nullptr, QMessageBox::Yes));       // replace it? yes
    answer.Then(Press(&note));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QVERIFY(stopEnabled);
    // Fewer steps may follow the request, but the run must not get to its end.
    QVERIFY2(!reached.contains(QStringLiteral("100")), qPrintable(reached.join(u',')));
    QCOMPARE(note.text, QStringLiteral("Saving was stopped. No file was written."));
    QCOMPARE(test::FileBytes(old), before);
    // Hidden files are counted too, so an unfinished output left in the folder would make the
    // number 4.
    QCOMPARE(QDir(Folder().path()).entryList(QDir::Files | QDir::Hidden).size(), 3);  // photo, old, settings
    QVERIFY(w->lblPercent->text().isEmpty());
    QVERIFY(w->btnSave->isEnabled() && w->txtFileName->isEnabled());
    QVERIFY(!w->mnuMainFileStop->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(w->isVisible());
  }

  // The values are stored as they change, and a request from the system to
  // end (a signal) closes the window in order, an open dialog and all.
  void valuesKeptWithoutQuit() {
    auto w = Window();
    w->rbLowerRight->setChecked(true);
    // Read back with the window open: the choice is stored by the change itself. 4 is the lower
    // right corner.
    QCOMPARE(IniReadInteger(QStringLiteral("Main"), QStringLiteral("LightenCorner"), 0, Ini()), 4);
    w->cbBlackBorder->setChecked(false);
    QVERIFY(!IniReadBool(QStringLiteral("Main"), QStringLiteral("BlackBorder"), true, Ini()));
    w->txtFrameThickness->setText(QStringLiteral("21"));
    // setText() does not send this signal; in use it comes when the user leaves the field or
    // presses Enter, and that is when a text value is stored.
    emit w->txtFrameThickness->editingFinished();
    QCOMPARE(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameThickness"), QString(), Ini()), QStringLiteral("21"));

    QVERIFY(EndOnSignals([&w] { w->EndRequested(); }));
    // No editingFinished follows, so this value can reach the settings file only through the
    // closing that the signal starts.
    w->txtFrameSmoothness->setText(QStringLiteral("33"));  // still in its field
    w->txtFileName->setText(Picture(QStringLiteral("photo.bmp")));
    ModalAnswerer answer;
    bool dialogShown = false;
    answer.Then([&](QWidget* modal) {
      if (!qobject_cast<QFileDialog*>(modal)) return false;
      dialogShown = true;
      ::raise(SIGTERM);  // left open: the end request closes it
      return true;
    });
    // Returns because the end request closes the dialog; the answer itself leaves it open.
    w->btnSave->click();
    QVERIFY(dialogShown);
    // Tried repeatedly while events are handled, since the window may close only after the click
    // has returned.
    QTRY_VERIFY(!w->isVisible());
    QCOMPARE(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameSmoothness"), QString(), Ini()), QStringLiteral("33"));
    // Takes back the callback, which refers to the local window, before that window is destroyed.
    QVERIFY(EndOnSignals({}));
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);  // a stuck test can be ended again
  }

  // The window stays usable for the menu during a run: About pauses it, and Quit is held back
  // until the job has finished and the user has seen the outcome.
  void quitAndAboutDuringARun() {
    auto w = Window();
    w->txtFileName->setText(Picture(QStringLiteral("photo.bmp")));
    ModalAnswerer answer;
    Box about, done;
    bool stillShown = false;
    w->RunJob = [&](const QString& s, const QString& d, const FrameSettings& f, const ProgressCallback& p,
                   const FramingOptions& o) {
      return RunFramingJobWith(s, d, f, [&](std::int32_t percent) {
        p(percent);
        // The box opens inside the progress callback, so the job waits in this call until the
        // answer closes it.
        if (percent == 25) w->mnuMainHelpAbout->trigger();  // holds the run until closed
        if (percent == 50) {
          // Changed in the middle of the run, to show that the late value is stored as well when
          // the window closes.
          w->txtFrameSmoothness->setText(QStringLiteral("77"));
          w->mnuMainFileQuit->trigger();
        }
        // One step after Quit the window must still be there.
        if (percent == 75) stillShown = w->isVisible();  // the run goes on to its end
      }, o);
    };
    answer.Then(Choose(Path(QStringLiteral("out.jpg")), 1));
    answer.Then(Press(&about));
    answer.Then(Press(&done));
    w->btnSave->click();
    QVERIFY2(answer.Done(), qPrintable(answer.Report()));
    QCOMPARE(about.caption, QStringLiteral("About Velmorin 1.0"));
    QVERIFY(stillShown);
    QVERIFY(done.text.startsWith(QStringLiteral("Done!")));
    QVERIFY(QFile::exists(Path(QStringLiteral("out.jpg"))));
    QVERIFY(!w->isVisible());
    // The window is destroyed first, so that whatever it stores on its way out is in the file
    // before it is read.
    w.reset();
    QCOMPARE(IniReadString(QStringLiteral("Main"), QStringLiteral("FrameSmoothness"), QString(), Ini()), QStringLiteral("77"));
  }

  void separatorsOnPaint() {
    auto w = Window();
    // The colours are fixed to known greys, 0xF0 being 240, so the result does not depend on the
    // theme of the system.
    Platform().systemColor = [](int) { return 0xF0F0F0u; };
    QPalette pal = w->ClientArea()->palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    w->ClientArea()->setPalette(pal);
    Platform().systemColor = [](int) { return 0xF0F0F0u; };
    const QImage shot = w->ClientArea()->grab().toImage();
    // Each separator is a grey line with a white one below it, from x = 24 to 303. The pixels at
    // 304 and 23 must still show the background, which pins both ends.
    for (int y : {112, 264, 376}) {
      QCOMPARE(shot.pixelColor(24, y), QColor(200, 200, 200));
      QCOMPARE(shot.pixelColor(303, y), QColor(200, 200, 200));
      QCOMPARE(shot.pixelColor(24, y + 1), QColor(255, 255, 255));
      QCOMPARE(shot.pixelColor(303, y + 1), QColor(255, 255, 255));
      QCOMPARE(shot.pixelColor(304, y), QColor(240, 240, 240));
      QCOMPARE(shot.pixelColor(23, y + 1), QColor(240, 240, 240));
    }
  }

  void dropPutsThePathInTheField() {
    auto w = Window();
    const QString src = Picture(QStringLiteral("dropped.bmp"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(src)});
    // Events are sent by hand in the order a real drag has them: the entry must be accepted, or no
    // drop would follow. They refer to the mime data without owning it, so it has to outlive both.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &drop);
    // The drop carries a file URL, and the field must show the plain local path.
    QCOMPARE(w->txtFileName->text(), src);
  }
};

// Supplies main() with a QApplication and runs the slots. The class is declared in a .cpp file, so
// its generated moc code is included below.
QTEST_MAIN(TestMainWindow)
#include "tst_Main.moc"
