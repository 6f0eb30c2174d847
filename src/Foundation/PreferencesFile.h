#pragma once

#include <QByteArray>
#include <QSettings>
#include <QVariant>

#include <optional>

// The preferences file's own reader and writer, used by QSettings in place
// of its INI reader. The layout is Qt's INI layout, so every file written
// before still loads the same, but a value is only ever decoded into the
// types the program stores: strings, string lists, numbers, bools, byte
// arrays and dictionaries or lists of those. Qt's reader would decode any
// "@Variant(…)" blob in the file into whatever type it names, and a crafted
// one (a polygon claiming a billion points, a list claiming four billion
// entries) makes it allocate without bound. Such a value is dropped with a
// warning and every other key still loads.
namespace PreferencesFile {

// The format to open the file with (registered once).
QSettings::Format format();

QSettings::SettingsMap parse(const QByteArray& text);
QByteArray serialize(const QSettings::SettingsMap& values);

// A "@Variant(…)" payload (Qt's 4.0 stream layout) as a value of the types
// above; nothing when it holds any other type, claims more entries than it
// has bytes, nests too deep or does not end where the value does.
std::optional<QVariant> decodeVariant(const QByteArray& stream);

} // namespace PreferencesFile
