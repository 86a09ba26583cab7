#include "cli/Interruption.h"

#include <QDir>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace velmora::cli {
namespace {

std::atomic<int> caught{0};
std::stop_source stopSource;
std::mutex foldersLock;
QStringList folders;

// Long enough for a run to finish its band and unwind; short enough that a
// user who pressed Ctrl-C does not wonder.
constexpr auto kGrace = std::chrono::seconds(5);

sigset_t Handled() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void WaitForSignals() {
  const sigset_t set = Handled();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  caught.store(signal);
  stopSource.request_stop();
  std::this_thread::sleep_for(kGrace);
  // The run is still waiting on something a signal cannot reach.
  {
    std::lock_guard lock(foldersLock);
    for (const QString& folder : folders) QDir(folder).removeRecursively();
  }
  ::_exit(128 + signal);
}

}  // namespace

void HandleInterruptions() {
  const sigset_t set = Handled();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WaitForSignals).detach();
}

int Interruption() { return caught.load(); }
bool Interrupted() { return caught.load() != 0; }

std::stop_token InterruptionToken() { return stopSource.get_token(); }

void RegisterTemporaryFolder(const QString& path) {
  std::lock_guard lock(foldersLock);
  folders << path;
}

void ForgetTemporaryFolder(const QString& path) {
  std::lock_guard lock(foldersLock);
  folders.removeAll(path);
}

int InterruptedStatus() { return 128 + Interruption(); }

}  // namespace velmora::cli
