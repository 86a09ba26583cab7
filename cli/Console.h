#pragma once
// Standard error of velmora-frame: messages on lines of their own and, on a
// terminal, one progress line that the messages never land inside.

#include <QString>

#include <mutex>

namespace velmora::cli {

class Console {
public:
  /// The one console of the process; workers of a batch share it.
  static Console& Instance();

  /// Whether Progress shows anything: standard error is a terminal and the
  /// user did not ask for quiet.
  void EnableProgress(bool enabled);
  bool ShowsProgress() const noexcept { return progress_; }

  /// "velmora-frame: TEXT" on a line of its own; a progress line shown at
  /// the time is cleared first and drawn again below it.
  void Say(const QString& text);
  /// TEXT on a line of its own, without the program's name (the completion
  /// message, a batch's summary).
  void Report(const QString& text);
  /// Replaces the progress line (nothing unless progress is enabled).
  void Progress(const QString& text);
  /// Clears the progress line for good.
  void EndProgress();

private:
  void Line(const QString& text);
  void Clear();
  void Draw();

  std::mutex lock_;
  bool progress_ = false;
  QString shown_;  // the progress line on the screen now
};

}  // namespace velmora::cli
