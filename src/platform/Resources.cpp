/*
 * Locates and reads installed files: trimmedText relies on read, and read on folder. Nothing is
 * cached, so each call looks at the environment and the disk again.
 */
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace Resources {

QString folder()
{
    const QString configured = qEnvironmentVariable("TESSERMOOR_RESOURCES");
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    // A binary in /usr/bin gives /usr/bin/../share/tessermoor, cleaned to /usr/share/tessermoor.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tessermoor"));
}

std::optional<QByteArray> read(const QString& name)
{
    QFile file(folder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> trimmedText(const QString& name)
{
    const std::optional<QByteArray> bytes = read(name);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(*bytes);
    // Known only after decoding, which replaces invalid bytes instead of stopping.
    if (decoder.hasError())
        return std::nullopt;
    return text.trimmed();
}

} // namespace Resources
