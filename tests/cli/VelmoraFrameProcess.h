#pragma once
// Runs the built velmora-frame as a user's shell would: arguments, standard
// input, the language of the environment, a working folder. Every child is
// capped (CapResources) so that a regression fails its test instead of
// filling the machine.

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {

struct FrameRun {
  QStringList args;
  QByteArray input;  ///< written to standard input, which is then closed
  QString lang = QStringLiteral("en_US.UTF-8");
  QString workingDirectory;
  QString tempDirectory;  ///< TMPDIR of the child, when not empty
  /// Runs in the child before exec, after the caps; async-signal-safe only.
  std::function<void()> childSetup;
};

struct FrameResult {
  int status = -1;  ///< the exit status; -1 when the process crashed or never ran
  QByteArray out;
  QString err;
};

inline QProcessEnvironment FrameEnvironment(const QString& lang, const QString& tempDirectory = QString()) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("LC_MESSAGES"));
  env.insert(QStringLiteral("LANG"), lang);
  env.insert(QStringLiteral("LC_ALL"), lang);
  if (!tempDirectory.isEmpty()) env.insert(QStringLiteral("TMPDIR"), tempDirectory);
  if (kAddressSanitizer) {
    const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (options.isEmpty() ? QString() : options + QLatin1Char(':')) + QLatin1String(kSanitizerCaps));
  }
  return env;
}

/// Prepares `p` to run velmora-frame for `run` (not started).
inline void SetUpFrameProcess(QProcess& p, const FrameRun& run) {
  p.setProcessEnvironment(FrameEnvironment(run.lang, run.tempDirectory));
  if (!run.workingDirectory.isEmpty()) p.setWorkingDirectory(run.workingDirectory);
  const std::function<void()> setup = run.childSetup;
  p.setChildProcessModifier([setup] {
    CapResources();
    if (setup) setup();
  });
}

inline FrameResult RunFrame(const FrameRun& run) {
  QProcess p;
  SetUpFrameProcess(p, run);
  p.start(QStringLiteral(VELMORA_FRAME_EXE), run.args);
  if (!p.waitForStarted(60000)) {
    ADD_FAILURE() << "velmora-frame did not start";
    return {};
  }
  if (!run.input.isEmpty()) p.write(run.input);
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000)) << run.args.join(u' ').toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

}  // namespace velmora::test
