#pragma once

#include "platform/Pasteboard.h"

// An in-memory pasteboard. Every change made through `set…` or `write`
// raises the change count (a concealed write lists the concealed type);
// `setTypesSilently` changes the types without it, as if the contents had
// been re-read.
class FakePasteboard : public Pasteboard {
public:
    qint64 changeCount() const override { return m_changeCount; }
    QStringList types() const override { return m_types; }
    QList<QUrl> readURLs(bool fileURLsOnly = false) const override;
    QList<QImage> readImages() const override;
    std::optional<QString> readString() const override { return m_string; }

    void write(const PasteboardContents& contents) override;

    // Replaces the contents with a string of the given types.
    void setString(const QString& text, const QStringList& types = {QStringLiteral("text/plain")});
    void setTypesSilently(const QStringList& types) { m_types = types; }

private:
    void clear();

    qint64 m_changeCount = 0;
    QStringList m_types;
    std::optional<QString> m_string;
    QList<QUrl> m_urls;
    QImage m_image;
};
