/*
 * Turns the exception in flight into a failure kind and one line of text in Swedish or English, by
 * rethrowing it and letting the first matching handler build the result.
 */
#include "core/job/Failure.h"

#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <exception>
#include <new>

namespace velmora {

Failure DescribeCurrentFailure(const QString& source) {
  // With source "a.jpg" a full memory reads "a.jpg: out of memory"; an empty source leaves out the
  // colon too.
  const QString prefix = source.isEmpty() ? QString() : source + QStringLiteral(": ");
  try {
    // With no exception being handled, this bare throw would call std::terminate.
    throw;
  } catch (const ImageFileError& e) {
    // No prefix here: the exception's own text names the file, which would otherwise appear twice.
    return {FailureKind::File, QString::fromUtf8(e.what())};
  } catch (const RunStopped&) {
    return {FailureKind::Stopped, prefix + IfText(IsSwedish(), QStringLiteral("avbruten; inget skrevs"),
                                                  QStringLiteral("stopped; nothing was written"))};
  } catch (const std::bad_alloc&) {
    return {FailureKind::OutOfMemory, prefix + IfText(IsSwedish(), QStringLiteral("slut på minne"), QStringLiteral("out of memory"))};
  } catch (const InternalError& e) {
    return {FailureKind::Internal,
            prefix + IfText(IsSwedish(), QStringLiteral("internt fel: "), QStringLiteral("internal error: ")) +
                QString::fromUtf8(e.what())};
  } catch (const std::exception& e) {
    // Must stay below the bad_alloc handler, whose type derives from this one and would be
    // reported as internal.
    return {FailureKind::Internal,
            prefix + IfText(IsSwedish(), QStringLiteral("internt fel: "), QStringLiteral("internal error: ")) +
                QString::fromUtf8(e.what())};
  } catch (...) {
    return {FailureKind::Internal,
            prefix + IfText(IsSwedish(), QStringLiteral("internt fel"), QStringLiteral("internal error"))};
  }
}

}  // namespace velmora
