#pragma once
// What a failed framing run tells its user: the front ends catch everything
// a run throws and ask here what kind of failure it was and how to say it.

#include <QString>

namespace velmora {

enum class FailureKind {
  File,         ///< a picture file could not be read, decoded or written
  OutOfMemory,  ///< the picture did not fit in memory
  Internal,     ///< a fault of the program itself, never caused by a file
  Stopped,      ///< the run was asked to stop and wrote nothing
};

struct Failure {
  FailureKind Kind = FailureKind::Internal;
  QString Text;  ///< one line naming the file where one is known, in the program's language
};

/// Describes the exception being handled; call it only inside a catch block.
/// `source` names the picture when the exception does not.
Failure DescribeCurrentFailure(const QString& source);

}  // namespace velmora
