/*
 * Keeps one progress line at the bottom of standard error while messages scroll above it. The line
 * is written without a line break and remembered in shown_, so a message can blank it, print
 * itself and draw it again. The callers of Clear and Draw hold lock_ already; those two must not
 * take it, as std::mutex is not recursive.
 */
#include "cli/Console.h"

#include <cstdio>

namespace velmora::cli {

Console& Console::Instance() {
  static Console console;
  return console;
}

void Console::EnableProgress(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  progress_ = enabled;
}

void Console::Say(const QString& text) { Line(QStringLiteral("velmora-frame: ") + text); }

void Console::Report(const QString& text) { Line(text); }

void Console::Line(const QString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  Clear();
  std::fputs((text + u'\n').toLocal8Bit().constData(), stderr);
  Draw();
  std::fflush(stderr);
}

void Console::Progress(const QString& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!progress_) return;
  Clear();
  shown_ = text;
  Draw();
  std::fflush(stderr);
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> hold(lock_);
  Clear();
  // Emptied only after Clear, which needs the old text's length.
  shown_.clear();
  std::fflush(stderr);
}

// Blanks over the old text rather than a terminal's erase sequence, which
// not every terminal knows.
void Console::Clear() {
  // Leaves shown_ as it is, so that Line can draw the same text again.
  if (shown_.isEmpty()) return;
  std::fputs(("\r" + QString(shown_.size(), u' ') + u'\r').toLocal8Bit().constData(), stderr);
}

void Console::Draw() {
  if (shown_.isEmpty()) return;
  std::fputs(shown_.toLocal8Bit().constData(), stderr);
}

}  // namespace velmora::cli
