#pragma once
// The exceptions of the core. Picture-file errors name the file and the
// problem; an InternalError marks a broken invariant of our own code.

#include <QString>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace velmora {

/// A picture file could not be read, decoded, encoded or written.
/// what() is "<file>: <problem>" in UTF-8.
class ImageFileError : public std::runtime_error {
public:
  ImageFileError(const QString& file, const QString& problem)
      : std::runtime_error((file.isEmpty() ? problem : file + QStringLiteral(": ") + problem).toStdString()),
        file_(file), problem_(problem) {}
  const QString& File() const noexcept { return file_; }
  const QString& Problem() const noexcept { return problem_; }

private:
  QString file_;
  QString problem_;
};

/// The file's content is not a valid picture of its kind (damaged, hostile,
/// unsupported layout, beyond the size limits).
class ImageFormatError : public ImageFileError {
public:
  using ImageFileError::ImageFileError;
};

/// The file could not be opened, read, created or written.
class ImageIoError : public ImageFileError {
public:
  using ImageFileError::ImageFileError;
};

/// The run was asked to stop (a cancel in the window, a signal, a caller
/// that gave up) and ended without writing anything. Not a fault of any file.
class RunStopped : public std::runtime_error {
public:
  RunStopped() : std::runtime_error("the run was stopped") {}
};

/// Ends the work of a run that was asked to stop, on whichever thread sees it.
inline void ThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw RunStopped();
}

/// A run's stop as a decoder or encoder that holds a whole picture sees it:
/// the token, and what to call each time the work looks at it, between the
/// pieces it decodes or encodes (a caller follows such work with it, or asks
/// for the stop at a point of its choosing).
struct StopCheck {
  StopCheck() = default;
  // A token alone is a check too, so that code given one can pass it on.
  StopCheck(std::stop_token token, std::function<void()> atCheck = {})  // NOLINT(google-explicit-constructor)
      : Token(std::move(token)), AtCheck(std::move(atCheck)) {}

  std::stop_token Token = {};
  std::function<void()> AtCheck = {};

  /// Calls AtCheck and tells whether the work may go on; for code inside a
  /// library's callback, which nothing may leave by an exception: an
  /// AtCheck that throws counts as a stop.
  bool MayGoOn() const noexcept {
    try {
      if (AtCheck) AtCheck();
    } catch (...) {
      return false;
    }
    return !Token.stop_requested();
  }
  /// Calls AtCheck and throws RunStopped when a stop was asked for.
  void Check() const {
    if (!MayGoOn()) throw RunStopped();
  }
};

/// A broken invariant inside the program; never caused by file content.
class InternalError : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

}  // namespace velmora
