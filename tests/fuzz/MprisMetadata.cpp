#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "platform/linux/MprisNowPlayingSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServer>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Keys a player's answer holds, so the input reaches them often.
const QStringList keys{QStringLiteral("Metadata"),    QStringLiteral("PlaybackStatus"),
                       QStringLiteral("xesam:title"), QStringLiteral("xesam:artist"),
                       QStringLiteral("xesam:album"), QStringLiteral("mpris:trackid")};

QVariant value(FuzzReader& input, int depth);

// D-Bus strings hold no NUL character; a player cannot send one.
QString text(FuzzReader& input)
{
    return input.text().remove(QChar(0));
}

QString key(FuzzReader& input)
{
    const uint8_t pick = input.byte();
    return pick < 2 * keys.size() ? keys[pick % keys.size()] : text(input);
}

QVariantMap map(FuzzReader& input, int depth)
{
    QVariantMap entries;
    for (int count = input.byte() % 6; count > 0; --count)
        entries.insert(key(input), value(input, depth + 1));
    return entries;
}

// Any value a player could put in its answer, nested a few levels deep.
QVariant value(FuzzReader& input, int depth)
{
    const uint8_t kind = depth > 4 ? input.byte() % 8 : input.byte() % 13;
    switch (kind) {
    case 0:
        return text(input);
    case 1:
        return QStringLiteral("Playing");
    case 2:
        return QVariant::fromValue(int(input.u16()));
    case 3:
        return input.number();
    case 4:
        return bool(input.byte() & 1);
    case 5:
        return input.text().toUtf8(); // ay
    case 6:
        return QVariant::fromValue(
            QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/Track/%1").arg(input.byte())));
    case 7:
        return QVariant::fromValue(QList<int>{input.byte(), input.byte()}); // ai
    case 8: {
        QStringList list;
        for (int count = input.byte() % 4; count > 0; --count)
            list << text(input);
        return list; // as
    }
    case 9:
        return map(input, depth); // a{sv}
    case 10: {
        QVariantList list;
        for (int count = input.byte() % 4; count > 0; --count)
            list << value(input, depth + 1);
        return list; // av
    }
    case 11:
        return QVariant::fromValue(QDBusVariant(value(input, depth + 1))); // v inside v
    default:
        return QVariant::fromValue(QDBusSignature(QStringLiteral("a{sv}")));
    }
}

// A bus of two peers in this process: what one sends, the other receives
// as a player's answer arrives, its containers still to be read.
class PeerBus : public QObject {
    Q_OBJECT

public:
    PeerBus()
        : m_server(QStringLiteral("unix:tmpdir=") + QDir::tempPath())
    {
        connect(&m_server, &QDBusServer::newConnection, this, [this](const QDBusConnection& connection) {
            m_sender = std::make_unique<QDBusConnection>(connection);
        });
        m_receiver = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToPeer(m_server.address(), QStringLiteral("tessermoor-fuzz")));
        m_receiver->connect(QString(), QStringLiteral("/fuzz"), QStringLiteral("app.tessermoor.Fuzz"),
                            QStringLiteral("Answer"), this, SLOT(received(QDBusMessage)));
        const QDeadlineTimer deadline(10000);
        while (!m_sender && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        FUZZ_CHECK(m_sender && m_receiver->isConnected());
        m_busThreadStat = busThreadStat();
    }

    // The arguments as the receiving peer reads them; nothing when the bus
    // refused to send them.
    std::optional<QVariantList> deliver(const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(
            QStringLiteral("/fuzz"), QStringLiteral("app.tessermoor.Fuzz"), QStringLiteral("Answer"));
        message.setArguments(arguments);
        if (!m_sender->send(message))
            return std::nullopt;
        const QDeadlineTimer deadline(10000);
        while (!m_received && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        FUZZ_CHECK(m_received);
        waitForIdleBusThread();
        // Handed over, not kept: what an input allocates is freed before the
        // next one, or libFuzzer runs a whole-heap leak check after each.
        return std::exchange(m_received, std::nullopt);
    }

private Q_SLOTS:
    void received(const QDBusMessage& message) { m_received = message.arguments(); }

private:
    // Qt's D-Bus thread, which reads and writes every connection, as
    // /proc/self/task/<id>/stat.
    static QByteArray busThreadStat()
    {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "QDBusConnection")
                return QStringLiteral("/proc/self/task/%1/stat").arg(task).toLocal8Bit();
        }
        return {};
    }

    // The D-Bus thread posts the message to this thread and only then lets
    // go of its own copies. Were those freed during the next input, libFuzzer
    // would count more allocations than frees in this one and run a
    // whole-heap leak check after nearly every input, at a third of the
    // speed. So this waits (without allocating) until the thread sleeps
    // again, which it does once done with the message.
    void waitForIdleBusThread() const
    {
        for (int attempt = 0; !m_busThreadStat.isEmpty() && attempt < 10000; ++attempt) {
            char stat[512];
            const int file = ::open(m_busThreadStat.constData(), O_RDONLY | O_CLOEXEC);
            const ssize_t size = file < 0 ? -1 : ::read(file, stat, sizeof stat - 1);
            if (file >= 0)
                ::close(file);
            if (size <= 0)
                return;
            stat[size] = '\0';
            const char* state = std::strrchr(stat, ')');
            if (!state || (state[1] == ' ' && state[2] != 'R'))
                return;
            std::this_thread::yield();
        }
    }

    QDBusServer m_server;
    std::unique_ptr<QDBusConnection> m_sender;
    std::unique_ptr<QDBusConnection> m_receiver;
    std::optional<QVariantList> m_received;
    QByteArray m_busThreadStat;
};

} // namespace

// The input describes a player's answer to GetAll (mostly a{sv} with a
// "Metadata" map, but any value at all); it travels over a real D-Bus
// connection and is turned into a track as the Now Playing source does.
int fuzzMprisMetadata(const uint8_t* data, size_t size)
{
    static PeerBus bus;
    FuzzReader input(data, size);
    const QVariant answer = input.byte() % 8 ? QVariant(map(input, 0)) : value(input, 0);
    const std::optional<QVariantList> arguments = bus.deliver({answer});
    if (!arguments)
        return 0;
    const NowPlayingTrack track = MprisNowPlayingSource::trackFromProperties(arguments->value(0));
    FUZZ_CHECK(track.playbackRate == 0.0 || track.playbackRate == 1.0);
    FUZZ_CHECK(track.bundleID.isEmpty());
    (void)MprisNowPlayingSource::trackFromProperties(answer); // as a map, before it is sent
    return 0;
}

#include "MprisMetadata.moc"
