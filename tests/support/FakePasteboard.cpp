/*
 * Holds one set of contents beside a list of types. write() derives the types from what it was
 * given, while setString() takes them from the caller, so a test can announce types that the
 * contents do not match. Both empty everything first and raise the change count once, as clear()
 * itself leaves the count alone.
 */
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

void FakePasteboard::clear()
{
    m_types.clear();
    m_string.reset();
    m_urls.clear();
    m_image = QImage();
}

void FakePasteboard::write(const PasteboardContents& contents)
{
    clear();
    m_string = contents.text;
    m_urls = contents.urls;
    m_image = contents.image;
    if (!m_urls.isEmpty())
        m_types.append(QStringLiteral("text/uri-list"));
    // Tests for presence, not length: an empty string still lists text/plain.
    if (m_string)
        m_types.append(QStringLiteral("text/plain"));
    if (!m_image.isNull())
        m_types.append(QStringLiteral("application/x-qt-image"));
    if (contents.concealed)
        m_types.append(Pasteboard::concealedType);
    ++m_changeCount;
}

void FakePasteboard::setString(const QString& text, const QStringList& types)
{
    clear();
    ++m_changeCount;
    m_string = text;
    m_types = types;
}
