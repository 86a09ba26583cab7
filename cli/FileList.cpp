/*
 * Reads a list of file names from a file or standard input, whole and as bytes, and only then
 * splits and decodes it. A list that cannot be opened or read, or is too long, comes back with a
 * message in `error` and no names.
 */
#include "cli/FileList.h"

#include "cli/Names.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace velmora::cli {
namespace {

QString Tr(const char* swedish, const char* english) {
  return IfText(IsSwedish(), QString::fromUtf8(swedish), QString::fromUtf8(english));
}

}  // namespace

FileList ReadFileList(const QString& from, bool nulSeparated) {
  FileList list;
  const bool standardInput = from == QStringLiteral("-");
  const QString shown = standardInput ? Tr("standard in", "standard input") : from;
  QFile file;
  bool opened = false;
  if (standardInput) {
    opened = file.open(stdin, QIODevice::ReadOnly);
  } else {
    file.setFileName(from);
    opened = file.open(QIODevice::ReadOnly);
  }
  if (!opened) {
    list.error = shown + QStringLiteral(": ") +
                 Tr("listan kan inte öppnas (%1)", "the list cannot be opened (%1)").arg(file.errorString());
    return list;
  }
  // In pieces, so memory grows with what the list holds; one byte beyond the
  // bound tells a list that is too long from one that fills it exactly.
  QByteArray bytes;
  bool failed = false;
  for (;;) {
    // With exactly kMaxListBytes read, room is 1: if one more byte arrives, room drops to 0, the
    // loop ends and the length check below refuses the list.
    const qint64 room = static_cast<qint64>(kMaxListBytes) + 1 - bytes.size();
    if (room <= 0) break;
    const QByteArray piece = file.read(std::min<qint64>(room, qint64{1} << 20));
    // An empty piece means the end or a failure; only the file's error state tells which.
    if (piece.isEmpty()) {
      failed = file.error() != QFileDevice::NoError;
      break;
    }
    bytes += piece;
  }
  if (failed) {
    list.error = shown + QStringLiteral(": ") +
                 Tr("listan kan inte läsas (%1)", "the list cannot be read (%1)").arg(file.errorString());
    return list;
  }
  if (static_cast<std::uint64_t>(bytes.size()) > kMaxListBytes) {
    list.error = shown + QStringLiteral(": ") +
                 Tr("listan är längre än %1 MiB; dela upp den", "the list is longer than %1 MiB; split it")
                     .arg(kMaxListBytes >> 20);
    return list;
  }
  const char separator = nulSeparated ? '\0' : '\n';
  // "a\r\nb\n" splits into "a\r", "b" and an empty piece: the carriage return is cut off and the
  // empty piece skipped, as blank lines are. With NUL as separator, carriage returns and line
  // breaks stay part of the name.
  for (QByteArray name : bytes.split(separator)) {
    if (!nulSeparated && name.endsWith('\r')) name.chop(1);
    if (!name.isEmpty()) list.names << DecodeName(name);
  }
  return list;
}

}  // namespace velmora::cli
