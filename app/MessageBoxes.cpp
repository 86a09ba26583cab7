#include "app/MessageBoxes.h"

#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>

namespace velmora {
namespace {

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& text, const QString& caption,
             const QString& swedishDefault, const QString& englishDefault) {
  // Widgets need a QApplication; without one the box is simply not shown
  // and the caller goes on as if it had been closed.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  const QString title = caption.isEmpty() ? IfText(IsSwedish(), swedishDefault, englishDefault) : caption;
  QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
  // The texts name files and numbers the user typed; a name holding "<" must
  // show as typed, not be taken for markup.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

class RegionalSettingsWatcher final : public QObject {
public:
  explicit RegionalSettingsWatcher(QObject* application) : QObject(application) {
    setObjectName(QStringLiteral("velmora-regional-settings-watcher"));
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the application's own notice: widgets receive LocaleChange too when
    // their locale is set, which says nothing about the system's.
    if (watched == parent() && event->type() == QEvent::LocaleChange) QLocale::setDefault(QLocale::system());
    return false;
  }
};

}  // namespace

void ShowInformation(QWidget* owner, const QString& text, const QString& caption) {
  ShowBox(owner, QMessageBox::Information, text, caption, QStringLiteral("Information"),
          QStringLiteral("Information"));
}

void ShowError(QWidget* owner, const QString& text, const QString& caption) {
  ShowBox(owner, QMessageBox::Critical, text, caption, QStringLiteral("Fel"), QStringLiteral("Error"));
}

void ShowAbout(QWidget* owner, const QString& text, const QString& caption) {
  ShowBox(owner, QMessageBox::Information, text, caption, QStringLiteral("Om..."), QStringLiteral("About..."));
}

void FollowRegionalSettings() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  const QString name = QStringLiteral("velmora-regional-settings-watcher");
  if (app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) return;
  app->installEventFilter(new RegionalSettingsWatcher(app));
}

}  // namespace velmora
