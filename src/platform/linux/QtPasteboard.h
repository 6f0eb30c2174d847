#pragma once

#include "platform/Pasteboard.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QClipboard;
class QMimeData;
class WaylandClipboardWatcher;
class X11ClipboardReader;

// The desktop clipboard through QClipboard. The change count rises on every
// dataChanged and on each of our own writes; each write is one QMimeData.
// Concealed contents carry "x-kde-passwordManagerHint: secret", which
// clipboard managers honour. Under a Wayland compositor a
// WaylandClipboardWatcher reports the copies of native Wayland programs as
// well; a change both paths report is taken once.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT

public:
    // `waylandDisplay`: the compositor whose clipboard is watched besides
    // (WAYLAND_DISPLAY when empty; none when that is empty too).
    explicit QtPasteboard(QClipboard* clipboard, QObject* parent = nullptr, const QByteArray& waylandDisplay = {});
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
    // What tells two reports of one copy apart: the text and the URLs (or
    // the picture's bytes).
    struct Fingerprint {
        std::optional<QString> text;
        QList<QUrl> urls;
        QByteArray imageBytes;
        bool operator==(const Fingerprint&) const = default;
    };
    static Fingerprint fingerprintOf(const PasteboardSnapshot& snapshot);
    void clipboardChanged();
    void waylandChanged(const PasteboardSnapshot& snapshot);
    // Hands `snapshot` on unless it repeats the last copy seen (by either
    // path, or our own write): then an empty one.
    void deliver(std::optional<PasteboardSnapshot> snapshot, const SnapshotCompletion& done);

    QPointer<QClipboard> m_clipboard;
    qint64 m_changeCount = 0;
    QPointer<QMimeData> m_published;
    std::unique_ptr<X11ClipboardReader> m_reader;
    std::unique_ptr<WaylandClipboardWatcher> m_wayland;
    // A copy the Wayland watcher read, for the next readSnapshot.
    std::optional<PasteboardSnapshot> m_waylandPending;
    std::optional<Fingerprint> m_lastSeen;
};
