#include "core/support/IniFile.h"

#include "core/support/FileIO.h"
#include "core/support/Language.h"
#include "core/support/Platform.h"
#include "core/support/Text.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <QSet>

#include <cstdio>
#include <mutex>
#include <vector>

namespace velmora {
namespace {

// Says once per file, on standard error, why the settings file cannot be
// used: the window goes on with its defaults either way, and a user whose
// values stop being kept learns why instead of losing them without a word.
void Complain(const QString& path, const QString& why) {
  static std::mutex lock;
  static QSet<QString> told;
  std::lock_guard guard(lock);
  if (told.contains(path)) return;
  told.insert(path);
  const QString text = InLanguage("velmora: inställningsfilen %1 kan inte användas (%2); värdena sparas inte\n",
                                  "velmora: the settings file %1 cannot be used (%2); the values are not kept\n")
                           .arg(path, why);
  std::fputs(text.toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

// A settings file is a few hundred bytes. The cap only keeps a stray or
// hostile file from making every start of the program slow or hungry; a file
// above it is treated as unreadable (and is therefore never rewritten).
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
constexpr qsizetype kMaxValueLength = 2047;

enum class Encoding { Utf8, Latin1, Utf16LE, Utf16BE };

struct Line {
  QString text;    // without its line ending
  QString ending;  // "\n", "\r\n", or empty for a last line without one
};

struct Document {
  std::vector<Line> lines;
  Encoding encoding = Encoding::Utf8;
  bool byteOrderMark = false;
  QString newline;  // the ending of lines this program adds
};

enum class Load { Loaded, Missing, Failed };

QString NativeNewline() {
#ifdef Q_OS_WIN
  return QStringLiteral("\r\n");
#else
  return QStringLiteral("\n");
#endif
}

QString ResolveFileName(const QString& fileName) { return fileName.isEmpty() ? ProgramSettingsFile() : fileName; }

// Decodes strictly: false when the bytes are not valid in `encoding` (a
// truncated sequence at the end included).
bool DecodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes, QString& text) {
  // Qt's UTF-16 decoder turns a trailing odd byte into U+FFFD without
  // reporting it.
  const bool utf16 = encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
  if (utf16 && bytes.size() % 2 != 0) return false;
  QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  text = decoder.decode(bytes);
  return !decoder.hasError();
}

bool Decode(const QByteArray& raw, Document& doc, QString& text) {
  const QByteArrayView bytes(raw);
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    doc.encoding = Encoding::Utf8;
    doc.byteOrderMark = true;
    return DecodeStrict(QStringConverter::Utf8, bytes.sliced(3), text);
  }
  if (bytes.startsWith("\xFF\xFE")) {
    doc.encoding = Encoding::Utf16LE;
    doc.byteOrderMark = true;
    return DecodeStrict(QStringConverter::Utf16LE, bytes.sliced(2), text);
  }
  if (bytes.startsWith("\xFE\xFF")) {
    doc.encoding = Encoding::Utf16BE;
    doc.byteOrderMark = true;
    return DecodeStrict(QStringConverter::Utf16BE, bytes.sliced(2), text);
  }
  doc.byteOrderMark = false;
  if (DecodeStrict(QStringConverter::Utf8, bytes, text)) {
    doc.encoding = Encoding::Utf8;
    return true;
  }
  // Every byte sequence is valid Latin-1 and maps back to the same bytes, so
  // a rewrite keeps the other lines byte for byte.
  doc.encoding = Encoding::Latin1;
  text = QString::fromLatin1(raw);
  return true;
}

void SplitLines(const QString& text, Document& doc) {
  qsizetype pos = 0;
  const qsizetype n = text.size();
  while (pos < n) {
    const qsizetype lf = text.indexOf(u'\n', pos);
    if (lf < 0) {
      doc.lines.push_back({text.mid(pos), QString()});
      break;
    }
    const qsizetype end = (lf > pos && text[lf - 1] == u'\r') ? lf - 1 : lf;
    doc.lines.push_back({text.mid(pos, end - pos), text.mid(end, lf + 1 - end)});
    pos = lf + 1;
  }
  doc.newline = NativeNewline();
  for (const Line& line : doc.lines) {
    if (!line.ending.isEmpty()) {
      doc.newline = line.ending;  // the file's own convention
      break;
    }
  }
}

// Loads the file; on Failed, `why` says what is wrong with it.
Load LoadDocument(const QString& path, Document& doc, QString& why) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) {
    doc.newline = NativeNewline();
    return Load::Missing;
  }
  if (!info.isFile()) {  // a folder, a dangling link, a device
    why = InLanguage("ingen vanlig fil", "not a regular file");
    return Load::Failed;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    why = file.errorString();
    return Load::Failed;
  }
  const qint64 size = file.size();
  if (size < 0 || size > kMaxFileBytes) {
    why = InLanguage("större än %1 MiB", "larger than %1 MiB").arg(kMaxFileBytes >> 20);
    return Load::Failed;
  }
  const QByteArray raw = file.read(size);
  // A file that grew while it was read is better left alone than rewritten
  // without its tail.
  if (raw.size() != size || !file.atEnd() || file.error() != QFileDevice::NoError) {
    why = file.error() != QFileDevice::NoError ? file.errorString()
                                               : InLanguage("ändrades medan den lästes", "changed while it was read");
    return Load::Failed;
  }
  QString text;
  if (!Decode(raw, doc, text)) {
    why = InLanguage("ingen läsbar text", "not readable text");
    return Load::Failed;
  }
  SplitLines(text, doc);
  return Load::Loaded;
}

bool FitsLatin1(const QString& text) {
  for (QChar c : text)
    if (c.unicode() > 0xFF) return false;
  return true;
}

QByteArray Encode(const Document& doc) {
  QString text;
  for (const Line& line : doc.lines) {
    text += line.text;
    text += line.ending;
  }
  switch (doc.encoding) {
    case Encoding::Latin1:
      if (FitsLatin1(text)) return text.toLatin1();
      return text.toUtf8();  // the new text needs more than Latin-1 holds
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
      const bool le = doc.encoding == Encoding::Utf16LE;
      QStringEncoder encoder(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                             QStringConverter::Flag::Stateless);
      QByteArray bytes = doc.byteOrderMark ? QByteArray(le ? "\xFF\xFE" : "\xFE\xFF", 2) : QByteArray();
      bytes += QByteArray(encoder.encode(text));
      return bytes;
    }
    case Encoding::Utf8:
      break;
  }
  return doc.byteOrderMark ? QByteArray("\xEF\xBB\xBF") + text.toUtf8() : text.toUtf8();
}

bool Save(const QString& path, const Document& doc, QString& why) {
  const QByteArray bytes = Encode(doc);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    why = file.errorString();
    return false;
  }
  if (file.write(bytes) != bytes.size()) {
    why = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (CommitWhole(file)) return true;
  why = file.errorString();
  return false;
}

// What one line of the file is.
struct Entry {
  enum class Kind { Other, Section, Key } kind = Kind::Other;
  QString name;
  qsizetype valueStart = 0;  // keys: where the value starts (after "=" and blanks)
};

Entry Classify(const QString& line) {
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n && line[i].isSpace()) ++i;
  if (i == n || line[i] == u';') return {};
  if (line[i] == u'[') {
    const qsizetype close = line.indexOf(u']', i + 1);
    if (close < 0) return {};
    return {Entry::Kind::Section, line.mid(i + 1, close - i - 1).trimmed(), 0};
  }
  const qsizetype eq = line.indexOf(u'=', i);
  if (eq < 0) return {};
  qsizetype v = eq + 1;
  while (v < n && line[v].isSpace()) ++v;
  return {Entry::Kind::Key, line.mid(i, eq - i).trimmed(), v};
}

struct Location {
  qsizetype section = -1;  // the section's header line
  qsizetype key = -1;      // the key's line within it
  qsizetype lastKey = -1;  // the section's last key line
  qsizetype valueStart = 0;
};

Location Locate(const Document& doc, const QString& section, const QString& key) {
  Location at;
  for (qsizetype i = 0; i < static_cast<qsizetype>(doc.lines.size()); ++i) {
    const Entry e = Classify(doc.lines[static_cast<std::size_t>(i)].text);
    if (at.section < 0) {
      if (e.kind == Entry::Kind::Section && TextEquals(e.name, section, false)) at.section = i;
      continue;
    }
    if (e.kind == Entry::Kind::Section) break;
    if (e.kind != Entry::Kind::Key) continue;
    at.lastKey = i;
    if (at.key < 0 && TextEquals(e.name, key, false)) {
      at.key = i;
      at.valueStart = e.valueStart;
    }
  }
  return at;
}

QString StoredValue(const QString& line, qsizetype valueStart) {
  QString value = line.mid(valueStart).trimmed();
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == u'"' || value.front() == u'\''))
    value = value.mid(1, value.size() - 2);
  if (value.size() > kMaxValueLength) {
    qsizetype keep = kMaxValueLength;
    if (value[keep - 1].isHighSurrogate()) --keep;  // never half a character
    value.truncate(keep);
  }
  return value;
}

bool HasLineBreak(const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); }

// Names that read back as what was written; anything else would need a
// quoting the format does not have.
bool UsableNames(const QString& section, const QString& key) {
  if (section.isEmpty() || key.isEmpty() || HasLineBreak(section) || HasLineBreak(key)) return false;
  if (section.contains(u']')) return false;
  return !key.contains(u'=') && key.front() != u';' && key.front() != u'[';
}

void InsertLine(Document& doc, qsizetype after, const QString& text) {
  Line& previous = doc.lines[static_cast<std::size_t>(after)];
  if (previous.ending.isEmpty()) previous.ending = doc.newline;
  doc.lines.insert(doc.lines.begin() + after + 1, Line{text, doc.newline});
}

// Puts the value into the document; false when it was there already.
bool SetValue(Document& doc, const QString& section, const QString& key, const QString& value) {
  const Location at = Locate(doc, section, key);
  if (at.key >= 0) {
    Line& line = doc.lines[static_cast<std::size_t>(at.key)];
    const QString replaced = line.text.left(at.valueStart) + value;
    if (replaced == line.text) return false;
    line.text = replaced;
    return true;
  }
  const QString keyLine = key + u'=' + value;
  if (at.section >= 0) {
    InsertLine(doc, at.lastKey >= 0 ? at.lastKey : at.section, keyLine);
    return true;
  }
  if (!doc.lines.empty() && doc.lines.back().ending.isEmpty()) doc.lines.back().ending = doc.newline;
  doc.lines.push_back({u'[' + section + u']', doc.newline});
  doc.lines.push_back({keyLine, doc.newline});
  return true;
}

}  // namespace

QString SettingsFileFor(const QString& executablePath) {
  if (executablePath.isEmpty()) return {};
  const QString extension = FileExtension(executablePath, true);
  return executablePath.left(executablePath.size() - extension.size()) + QStringLiteral(".INI");
}

bool InstalledForEveryone(const QString& executablePath) {
  const QString path = QDir::cleanPath(executablePath);
  return path.startsWith(QStringLiteral("/usr/"));
}

QString SettingsFileIn(const QString& executablePath, bool executableFolderWritable, const QString& userConfigFolder) {
  const QString beside = SettingsFileFor(executablePath);
  if (beside.isEmpty() || userConfigFolder.isEmpty()) return beside;
  // The administrator can write /usr/bin too, but a file there would be no
  // one's own, and the package would leave it behind.
  if (executableFolderWritable && !InstalledForEveryone(executablePath)) return beside;
  return QDir(userConfigFolder).filePath(QFileInfo(beside).fileName());
}

QString ProgramSettingsFile() {
  const QString executable = ExecutablePath();
  if (executable.isEmpty()) return {};
  const PlatformHooks& platform = Platform();
  const bool writable = platform.folderWritable && platform.folderWritable(QFileInfo(executable).absolutePath());
  return SettingsFileIn(executable, writable, platform.userConfigFolder ? platform.userConfigFolder() : QString());
}

QString IniReadString(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& fileName) noexcept {
  try {
    const QString path = ResolveFileName(fileName);
    if (path.isEmpty()) return defaultValue;
    Document doc;
    QString why;
    const Load load = LoadDocument(path, doc, why);
    if (load == Load::Failed) Complain(path, why);
    if (load != Load::Loaded) return defaultValue;
    const Location at = Locate(doc, section.trimmed(), key.trimmed());
    if (at.key < 0) return defaultValue;
    return StoredValue(doc.lines[static_cast<std::size_t>(at.key)].text, at.valueStart);
  } catch (...) {
    return defaultValue;
  }
}

std::int32_t IniReadInteger(const QString& section, const QString& key, std::int32_t defaultValue,
                            const QString& fileName) noexcept {
  try {
    const QString text = IniReadString(section, key, QString(), fileName);
    if (text.size() >= 3 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
      return TextToInt(u'$' + text.mid(2), defaultValue);
    return TextToInt(text, defaultValue);
  } catch (...) {
    return defaultValue;
  }
}

bool IniReadBool(const QString& section, const QString& key, bool defaultValue, const QString& fileName) noexcept {
  return IniReadInteger(section, key, defaultValue ? 1 : 0, fileName) != 0;
}

void IniWriteString(const QString& section, const QString& key, const QString& value,
                    const QString& fileName) noexcept {
  try {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (!UsableNames(sectionName, keyName) || HasLineBreak(value)) return;
    const QString path = ResolveFileName(fileName);
    if (path.isEmpty()) return;
    // The user's configuration folder may not be there yet; a folder named
    // by the caller is the caller's to make.
    if (fileName.isEmpty()) QDir().mkpath(QFileInfo(path).absolutePath());
    Document doc;
    QString why;
    const Load load = LoadDocument(path, doc, why);
    if (load == Load::Failed) {
      Complain(path, why);
      return;  // never overwrite what could not be read
    }
    if (!SetValue(doc, sectionName, keyName, value) && load == Load::Loaded) return;
    if (!Save(path, doc, why)) Complain(path, why);
  } catch (...) {
    // The value is lost, as with any other failed write.
  }
}

void IniWriteInteger(const QString& section, const QString& key, std::int32_t value,
                     const QString& fileName) noexcept {
  try {
    IniWriteString(section, key, QString::number(value), fileName);
  } catch (...) {
  }
}

void IniWriteBool(const QString& section, const QString& key, bool value, const QString& fileName) noexcept {
  try {
    IniWriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"), fileName);
  } catch (...) {
  }
}

}  // namespace velmora
