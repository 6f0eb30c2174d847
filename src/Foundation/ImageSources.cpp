#include "Foundation/ImageSources.h"

namespace ImageSources {

QUrl url(const QString& provider, const QString& key, int revision)
{
    QString address
        = QStringLiteral("image://") + provider + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(key));
    if (revision != 0)
        address += QLatin1Char('/') + QString::number(revision);
    return QUrl(address, QUrl::StrictMode);
}

QString key(const QString& id)
{
    // The engine hands over the id partly decoded ("%2F" and "%25" stay
    // encoded, a space does not); decoding once more gives the key back.
    return QUrl::fromPercentEncoding(id.section(QLatin1Char('/'), 0, 0).toUtf8());
}

} // namespace ImageSources
