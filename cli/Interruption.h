#pragma once
// Ctrl-C, SIGTERM and SIGHUP end a run cleanly: the run stops at its next
// band, its temporary files go (the destination is left as it was), a batch
// tells what it finished, and the program ends with 128 + the signal, as
// shells expect of a program ended by one.
//
// The signals are blocked in every thread and taken by one thread of their
// own, which asks the run to stop through the job's stop token. A run waiting on a pipe (reading standard
// input, writing standard output) cannot hear that; when it has not ended
// within a short grace period, that thread removes the run's temporary
// folders itself and ends the program.

#include <QString>

#include <stop_token>

namespace velmora::cli {

/// Blocks SIGINT, SIGTERM and SIGHUP and starts the thread that waits for
/// them. Call in main before any other thread is started.
void HandleInterruptions();

/// The signal that asked the run to stop; 0 while none has.
int Interruption();
bool Interrupted();

/// Stopped when a signal comes: the framing job's stop token.
std::stop_token InterruptionToken();

/// A temporary folder of the run, removed by the signal thread when the run
/// cannot end in time; Forget when it is removed the ordinary way.
void RegisterTemporaryFolder(const QString& path);
void ForgetTemporaryFolder(const QString& path);

/// The exit status for a run ended by a signal: 128 + the signal.
int InterruptedStatus();

}  // namespace velmora::cli
