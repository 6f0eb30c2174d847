#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Files installed with the program: <prefix>/share/tessermoor/ beside the
// installed binary (<prefix>/bin/tessermoor), or the folder named by the
// environment variable TESSERMOOR_RESOURCES.
namespace Resources {

QString folder();

// The bytes of the resource `name` (such as "ShareSecret.txt"); nothing when
// it is missing or unreadable.
std::optional<QByteArray> read(const QString& name);

// The resource as UTF-8 text trimmed of white space and line breaks at both
// ends; nothing when it is missing, unreadable or not valid UTF-8.
std::optional<QString> trimmedText(const QString& name);

} // namespace Resources
