#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <memory>

// Watches the Wayland clipboard on a connection of its own, through the
// compositor's data-control protocol (ext_data_control_manager_v1 where it
// is offered, else zwlr_data_control_manager_v1), which tells a client of
// every copy whoever has the focus. The island stays on XWayland, whose X
// clipboard sees a native Wayland program's copy only while it has the
// focus on some compositors. Each new clipboard offer is read through a
// pipe on the event loop, up to a size and a time limit, and reported with
// changed(); offers marked by a password manager are never read. Without a
// Wayland display or without the protocol (GNOME) the watcher stays idle.
// Main thread only.
struct WaylandClipboardLimits {
    int timeLimitMs = 1000;
    qint64 maxTextBytes = 4 * 1024 * 1024;
    qint64 maxImageBytes = 64 * 1024 * 1024;
};

class WaylandClipboardWatcher : public QObject {
    Q_OBJECT

public:
    using Limits = WaylandClipboardLimits;

    // Connects to `display` (a socket name or path; WAYLAND_DISPLAY when
    // empty) and asks for the compositor's globals without waiting for them.
    explicit WaylandClipboardWatcher(QByteArray display = {}, Limits limits = Limits(), QObject* parent = nullptr);
    ~WaylandClipboardWatcher() override;

    // The data-control manager bound ("ext_data_control_manager_v1" or
    // "zwlr_data_control_manager_v1"); empty until it is, and for good when
    // the compositor has neither or the connection failed.
    QString protocol() const;

Q_SIGNALS:
    // A new clipboard offer, read. `types` lists every type it offered.
    void changed(const PasteboardSnapshot& snapshot);
    // The compositor answered the first time: protocol() is known.
    void ready();

private:
    struct Connection;
    struct Offer;
    struct Transfer;

    void dispatch();
    void fail(const char* what);
    void disconnectLater();
    void globalsListed();
    void offerSelected(Offer* offer);
    void startTransfer(const QString& type, const QStringList& types);
    void transferReadable();
    void finishTransfer();

    Limits m_limits;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<Transfer> m_transfer;
};
