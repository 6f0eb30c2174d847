#include "support/FakePasteboard.h"

QList<QUrl> FakePasteboard::readURLs(bool fileURLsOnly) const
{
    QList<QUrl> urls = m_urls;
    if (fileURLsOnly)
        urls.removeIf([](const QUrl& url) { return !url.isLocalFile(); });
    return urls;
}

QList<QImage> FakePasteboard::readImages() const
{
    return m_image.isNull() ? QList<QImage>() : QList<QImage>{m_image};
}

void FakePasteboard::clearContents()
{
    m_types.clear();
    m_string.reset();
    m_urls.clear();
    m_image = QImage();
    ++m_changeCount;
}

void FakePasteboard::writeString(const QString& text)
{
    m_string = text;
    m_types.append(QStringLiteral("text/plain"));
    ++m_changeCount;
}

void FakePasteboard::writeURL(const QUrl& url)
{
    m_urls.append(url);
    m_types.append(QStringLiteral("text/uri-list"));
    ++m_changeCount;
}

void FakePasteboard::writeImage(const QImage& image)
{
    m_image = image;
    m_types.append(QStringLiteral("application/x-qt-image"));
    ++m_changeCount;
}

void FakePasteboard::setString(const QString& text, const QStringList& types)
{
    clearContents();
    m_string = text;
    m_types = types;
}
