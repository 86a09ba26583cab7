#pragma once
// The three message boxes through which the program talks to the user, and
// the wiring that lets the language decision follow a change of the regional
// settings (the window half of the Toolz unit; IsSwedish itself is in
// core/support/Language.h).

#include <QString>

class QWidget;

namespace velmora {

/// An information box (information icon, one OK button) owned by `owner`.
/// An empty caption means "Information" (the same in both languages). Modal;
/// returns once the user has closed the box.
void ShowInformation(QWidget* owner, const QString& text, const QString& caption = QString());

/// An error box (critical icon, one OK button) owned by `owner`. An empty
/// caption means "Fel" or "Error", as IsSwedish() decides when the box opens.
void ShowError(QWidget* owner, const QString& text, const QString& caption = QString());

/// The About box (information icon, one OK button) owned by `owner`. An empty
/// caption means "Om..." or "About...".
void ShowAbout(QWidget* owner, const QString& text, const QString& caption = QString());

/// Makes the language decision follow the regional settings while the program
/// runs. IsSwedish asks for the application's default locale at every call;
/// this installs a watcher on the application object that, whenever the
/// application is told that the system locale changed (QEvent::LocaleChange,
/// which Qt's platform integrations post on Windows, macOS and Android after
/// re-reading the system locale), makes the current system locale the new
/// default. On Linux a running program's system locale comes from its
/// environment and never changes, so there the language stays as it started.
/// Installing twice is harmless. Needs an application object; does nothing
/// without one.
void FollowRegionalSettings();

}  // namespace velmora
