#pragma once
// The settings file (the INIToolz unit): one value at a time from and to a plain INI settings file.
//
// Each routine opens the file for its one value and lets go of it again; no
// state is kept between calls, the file on disk is the only state. Nothing
// here ever throws: a read that cannot find or convert its value answers
// with the default, a write that cannot be made is dropped and leaves the
// file as it was. A file that exists but cannot be read (too large, not
// text, not a regular file) or cannot be rewritten is named on standard
// error with the reason, once per file and run, so the values are never
// lost without a word.
//
// The file format is the classic one that a user may also edit by hand:
//   [Section]
//   Key=Value
// Section and key names are compared without regard to case; blanks around
// names and values are ignored; lines whose first non-blank character is ';'
// are comments. When a section or key occurs twice, the first one counts.
//
// Writes change only the line of the key concerned (or add the key, or the
// section and the key) and keep every other line of the file as it was, its
// comments, blank lines, other programs' sections and line endings included.
// The new file replaces the old one only once it is completely written, so a
// crash or a full disk never leaves a cut-off settings file behind.
//
// Encoding: a file that starts with a byte-order mark is read as the UTF-8 or
// UTF-16 it announces; without one, as UTF-8 when the bytes are valid UTF-8,
// otherwise as Latin-1 (each byte one character, as a file saved by an older
// Windows editor comes out closest). A rewrite keeps the file's encoding and
// byte-order mark; a new file is UTF-8 without a byte-order mark. A file in
// Latin-1 that has to take a character beyond Latin-1 is rewritten as UTF-8.

#include <QString>

#include <cstdint>

namespace velmora {

/// The settings file that belongs to the executable `executablePath`: the
/// path with the extension of its file-name part replaced by ".INI", or with
/// ".INI" appended when the name has none ('/opt/v/velmora' gives
/// '/opt/v/velmora.INI', '/opt/v.1/velmora.bin' gives '/opt/v.1/velmora.INI').
/// Empty for an empty path.
QString SettingsFileFor(const QString& executablePath);

/// True for a program installed for every user of the system: under /usr
/// (/usr/bin, /usr/local/bin and the like).
bool InstalledForEveryone(const QString& executablePath);

/// Where a program keeps its settings: SettingsFileFor(`executablePath`)
/// when the executable's folder can be written (a program unpacked in a
/// folder of its own), else a file of the same name in `userConfigFolder`, so
/// that its values are still kept. A program InstalledForEveryone always uses
/// `userConfigFolder`, whoever runs it (the administrator too, who could write
/// beside it). Beside the executable also when `userConfigFolder` is empty;
/// empty for an empty path.
QString SettingsFileIn(const QString& executablePath, bool executableFolderWritable, const QString& userConfigFolder);

/// The program's own settings file, which an empty file name means below:
/// SettingsFileIn for ExecutablePath(), the writing rights of its folder and
/// the user's configuration folder, as the platform seam tells them.
QString ProgramSettingsFile();

/// The stored text of `key` in `section`, or `defaultValue` when the file,
/// section or key is missing or the file cannot be read. A key present with an
/// empty value gives the empty text. A value enclosed in a pair of double or
/// single quotation marks comes without them; at most 2047 code units are
/// returned. An empty `fileName` means ProgramSettingsFile().
QString IniReadString(const QString& section, const QString& key, const QString& defaultValue,
                      const QString& fileName) noexcept;

/// The stored integer: "0x"/"0X" followed by hexadecimal digits, or what
/// TextToInt accepts (decimal with an optional sign, hexadecimal behind "$").
/// Anything else, and a missing value, gives `defaultValue`.
std::int32_t IniReadInteger(const QString& section, const QString& key, std::int32_t defaultValue,
                            const QString& fileName) noexcept;

/// True exactly when the stored integer is not 0 ("1", "2" and "-1" are true);
/// a value that is no integer ("yes", "true") gives `defaultValue`.
bool IniReadBool(const QString& section, const QString& key, bool defaultValue, const QString& fileName) noexcept;

/// Stores `value` unchanged as the text of `key` in `section`, creating the
/// file, the section (at the end of the file) or the key (after the last key
/// of its section) as needed. Dropped without a trace when the file cannot be
/// read or written, and when a name is empty or a name or the value holds a
/// line break (or the key an "=", the section a "]"), since such text would
/// break the file's lines apart. For the program's own settings file in the
/// user's configuration folder, that folder is made when missing.
void IniWriteString(const QString& section, const QString& key, const QString& value, const QString& fileName) noexcept;

/// Stores the integer in decimal, with "-" for negative values.
void IniWriteInteger(const QString& section, const QString& key, std::int32_t value, const QString& fileName) noexcept;

/// Stores the flag as "1" or "0".
void IniWriteBool(const QString& section, const QString& key, bool value, const QString& fileName) noexcept;

}  // namespace velmora
