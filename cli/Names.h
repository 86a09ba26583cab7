#pragma once
// File names as the system gives them: bytes. Qt's own decoding of the
// command line and of file names turns bytes that are not UTF-8 into U+FFFD,
// so two different names can come out as one; the names here are decoded
// without loss instead, and a name that Qt cannot hand on to the system
// unchanged is told apart and refused, never opened as a look-alike.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace velmora::cli {

/// `bytes` as text: UTF-8 where the bytes are UTF-8, and each byte that is
/// not as the lone surrogate U+DC00 + byte (which UTF-8 cannot encode, so
/// nothing else decodes to it).
QString DecodeName(QByteArrayView bytes);

/// The program's arguments, decoded by DecodeName.
QStringList DecodeArguments(int argc, char** argv);

/// Whether the name reaches the system as the bytes it came from when the
/// program opens it through Qt (QFile::encodeName): false for a name that
/// held bytes that are not UTF-8.
bool IsFaithful(const QString& name);

/// The name for messages: bytes that are not UTF-8 and control characters
/// shown as \xNN, so that a message shows which file is meant and never
/// moves the terminal's cursor.
QString ShownName(const QString& name);

/// "NAME: the name is not UTF-8 ..." in the run's language, NAME shown.
QString NotFaithfulMessage(const QString& name);

}  // namespace velmora::cli
