/*
 * Creates UUIDs as uppercase text without braces and tests whether a string has that form.
 */
#include "Foundation/Uuid.h"

#include <QRegularExpression>
#include <QUuid>

namespace Uuid {

QString create()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isCanonical(const QString& text)
{
    // Static, so the pattern is built once.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(text).hasMatch();
}

} // namespace Uuid
