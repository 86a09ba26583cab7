#pragma once
// Ending the window in order when the system asks the program to end: a
// logout, a closed terminal or `kill` sends SIGTERM, SIGHUP or SIGINT, and the
// window then stores its values and closes as it does on Quit.

#include <functional>

namespace velmora {

/// From now on SIGTERM, SIGHUP and SIGINT call `onSignal` on the thread of
/// the application object, from its event loop (or from the message pump
/// during a run), never inside the signal handler. Needs an application
/// object; a second call replaces the first `onSignal`. Returns false when
/// the signals could not be caught (they then end the program as before).
bool EndOnSignals(std::function<void()> onSignal);

}  // namespace velmora
