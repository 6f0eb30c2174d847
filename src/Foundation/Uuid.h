#pragma once

#include <QString>

namespace Uuid {

// A fresh random UUID as upper-case canonical text (36 characters, no braces).
QString create();

// True when `text` is a UUID in that form.
bool isCanonical(const QString& text);

} // namespace Uuid
