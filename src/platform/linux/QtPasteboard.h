#pragma once

#include "platform/Pasteboard.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QClipboard;
class QMimeData;
class X11ClipboardReader;

// The desktop clipboard through QClipboard. The change count rises on every
// dataChanged and on each of our own writes; each write is one QMimeData.
// Concealed contents carry "x-kde-passwordManagerHint: secret", which
// clipboard managers honour.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT

public:
    explicit QtPasteboard(QClipboard* clipboard, QObject* parent = nullptr);
    ~QtPasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    QStringList types() const override;
    QList<QUrl> readURLs(bool fileURLsOnly = false) const override;
    QList<QImage> readImages() const override;
    std::optional<QString> readString() const override;

    void write(const PasteboardContents& contents) override;
    // On X11 the clipboard is read by an X11ClipboardReader, never through
    // QClipboard, which waits on the owner on the main thread.
    void readSnapshot(SnapshotCompletion done) override;

    // What a drop carries, read the way the clipboard is read. The copy is
    // taken at once, so `data` may go away afterwards.
    static std::unique_ptr<Pasteboard> dragging(const QMimeData& data);
    // One provider per URL of a drop (or one for its text when it has no
    // URL), each answering on a worker thread.
    static ItemProviders itemProviders(const QMimeData& data);

private:
    void clipboardChanged();

    QPointer<QClipboard> m_clipboard;
    qint64 m_changeCount = 0;
    QPointer<QMimeData> m_published;
    std::unique_ptr<X11ClipboardReader> m_reader;
};
