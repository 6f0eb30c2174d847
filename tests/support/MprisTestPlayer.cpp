#include "support/MprisTestPlayer.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>

namespace {

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)

public:
    explicit RootAdaptor(MprisTestPlayer* player)
        : QDBusAbstractAdaptor(player)
        , m_player(player)
    {}
    QString identity() const { return m_player->identity(); }
    QString desktopEntry() const { return m_player->desktopEntry(); }

private:
    MprisTestPlayer* m_player;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)

public:
    explicit PlayerAdaptor(MprisTestPlayer* player)
        : QDBusAbstractAdaptor(player)
        , m_player(player)
    {}
    QString playbackStatus() const { return m_player->playbackStatus(); }
    QVariantMap metadata() const { return m_player->metadata(); }

public Q_SLOTS:
    // The slot names are the D-Bus method names, so renaming one changes what clients can call.
    void PlayPause() { m_player->receive(QStringLiteral("PlayPause")); }
    void Next() { m_player->receive(QStringLiteral("Next")); }
    void Previous() { m_player->receive(QStringLiteral("Previous")); }

private:
    MprisTestPlayer* m_player;
};

} // namespace

MprisTestPlayer::MprisTestPlayer(const QString& name, QObject* parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("mpris-test-player-") + name)
    , m_service(QStringLiteral("org.mpris.MediaPlayer2.") + name)
{
    new RootAdaptor(this);
    new PlayerAdaptor(this);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // The object goes up before the name, so a client that sees the name appear finds the object
    // in place. The first step that fails leaves m_registered false.
    m_registered = bus.isConnected()
        && bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), this, QDBusConnection::ExportAdaptors)
        && bus.registerService(m_service);
}

MprisTestPlayer::~MprisTestPlayer()
{
    // Looks up the connection opened by the constructor through its name.
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(m_service);
    bus.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void MprisTestPlayer::setTrack(const QString& title, const QStringList& artists, const QString& album,
                               const QString& artUrl)
{
    // The whole map is replaced, so artwork of an earlier track does not linger. The track id is
    // wrapped as an object path because a plain string would travel as another D-Bus type.
    m_metadata = {
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath("/org/tessermoor/test/track"))},
        {QStringLiteral("xesam:title"), title},
        {QStringLiteral("xesam:artist"), artists},
        {QStringLiteral("xesam:album"), album},
    };
    if (!artUrl.isEmpty())
        m_metadata.insert(QStringLiteral("mpris:artUrl"), artUrl);
}

void MprisTestPlayer::receive(const QString& method)
{
    m_received.append(method);
    // "Stopped" and "Paused" both become "Playing", and "Playing" becomes "Paused". Next and
    // Previous are only recorded.
    if (method == QLatin1String("PlayPause"))
        m_status = m_status == QLatin1String("Playing") ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

#include "MprisTestPlayer.moc"
