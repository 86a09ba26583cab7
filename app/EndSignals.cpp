/*
 * Turns SIGTERM, SIGHUP and SIGINT into a call made from the event loop. NoteSignal writes one
 * byte into a socket pair; a notifier owned by the application object wakes on the other end and
 * runs the callback. The pair and the reader are made before the handlers go in, so the handler
 * has a descriptor to write to from its first call.
 */
#include "app/EndSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {

// The write end of a socket pair: the handler may only write a byte, which
// the event loop then reads (the "self-pipe").
int gSignalSocket[2] = {-1, -1};

extern "C" void NoteSignal(int) {
  const char byte = 1;
  // The signal can land between a system call and the interrupted code's look at errno, so errno
  // is put back.
  const int saved = errno;
  [[maybe_unused]] const auto written = ::write(gSignalSocket[0], &byte, 1);
  errno = saved;
}

class SignalReader final : public QObject {
public:
  SignalReader(int fd, std::function<void()> onSignal, QObject* parent)
      : QObject(parent), notifier_(fd, QSocketNotifier::Read, this), onSignal_(std::move(onSignal)) {
    setObjectName(QStringLiteral("velmora-end-signals"));
    connect(&notifier_, &QSocketNotifier::activated, this, [this, fd] {
      // One read takes up to 16 waiting bytes, so several quick signals can end in a single
      // callback.
      char bytes[16];
      [[maybe_unused]] const auto read = ::read(fd, bytes, sizeof bytes);
      if (onSignal_) onSignal_();
    });
  }
  void Replace(std::function<void()> onSignal) { onSignal_ = std::move(onSignal); }

private:
  QSocketNotifier notifier_;
  std::function<void()> onSignal_;
};

}  // namespace

bool EndOnSignals(std::function<void()> onSignal) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (auto* reader = app->findChild<SignalReader*>(QStringLiteral("velmora-end-signals"), Qt::FindDirectChildrenOnly)) {
    reader->Replace(std::move(onSignal));
    return true;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalSocket) != 0) return false;
  new SignalReader(gSignalSocket[1], std::move(onSignal), app);
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace velmora
