#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A small MPRIS media player on the session bus, on a connection of its own,
// registered as "org.mpris.MediaPlayer2.<name>". It records the transport
// methods it receives; PlayPause flips its playback status.
class MprisTestPlayer : public QObject {
    Q_OBJECT

public:
    explicit MprisTestPlayer(const QString& name, QObject* parent = nullptr);
    ~MprisTestPlayer() override;

    bool isRegistered() const { return m_registered; }

    void setTrack(const QString& title, const QStringList& artists, const QString& album, const QString& artUrl = {});
    void setPlaybackStatus(const QString& status) { m_status = status; }
    void setDesktopEntry(const QString& entry) { m_desktopEntry = entry; }
    void setIdentity(const QString& identity) { m_identity = identity; }

    // "PlayPause", "Next", "Previous" in the order they arrived.
    QStringList receivedMethods() const { return m_received; }

    // Read by the bus adaptors.
    QVariantMap metadata() const { return m_metadata; }
    QString playbackStatus() const { return m_status; }
    QString desktopEntry() const { return m_desktopEntry; }
    QString identity() const { return m_identity; }
    void receive(const QString& method);

private:
    QString m_connectionName;
    QString m_service;
    bool m_registered = false;
    QVariantMap m_metadata;
    QString m_status = QStringLiteral("Stopped");
    QString m_desktopEntry;
    QString m_identity = QStringLiteral("Test Player");
    QStringList m_received;
};
