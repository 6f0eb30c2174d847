/*
 * Reports what is playing and passes transport commands to one MPRIS player on the session bus. A
 * request lists the names on the bus, asks each player for two sets of properties, and once the
 * last reply is in lets m_choice pick among those that answered. The player handed out is
 * remembered in m_shown, so a later command can go straight to it instead of starting another
 * survey. bind() has to come first, since no calls are sent until it has found the bus. Replies
 * arrive through the event loop of this object's thread, which is why the shared members need no
 * lock.
 */
#include "platform/linux/MprisNowPlayingSource.h"

#include "Foundation/Logging.h"
#include "platform/linux/DBusFailures.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString playerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// D-Bus wraps property values in a variant of their own; this takes off one layer and passes plain
// values through, so both forms can be read alike.
QVariant unwrapped(const QVariant& value)
{
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

QVariantMap dictionary(const QVariant& value)
{
    // A nested container arrives as a QDBusArgument that is not yet decoded. Its type is checked
    // before the cast, so a player that sends something other than a map yields an empty map and
    // thus empty fields.
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType)
            return qdbus_cast<QVariantMap>(argument);
        return {};
    }
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// Anything that is not text counts as missing.
QString text(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString firstEntry(const QVariant& value)
{
    // Accepts a ready string list, an undecoded array or a single string, so a player that sends
    // its artist as plain text is understood too. ["A", "B"] gives "A", and an empty list gives an
    // empty string.
    QStringList entries;
    if (value.typeId() == QMetaType::QStringList)
        entries = value.toStringList();
    else if (value.canConvert<QDBusArgument>()
             && value.value<QDBusArgument>().currentType() == QDBusArgument::ArrayType)
        entries = qdbus_cast<QStringList>(value.value<QDBusArgument>());
    else
        return text(value);
    return entries.isEmpty() ? QString() : entries.first();
}

QDBusMessage propertiesCall(const QString& service, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, propertiesInterface, method);
    message.setArguments(arguments);
    return message;
}

// An empty name means the command has no MPRIS counterpart; sendCommand() tests for that before it
// calls anyone.
QString methodFor(uint32_t command)
{
    switch (command) {
    case NowPlayingSource::togglePlayPause:
        return QStringLiteral("PlayPause");
    case NowPlayingSource::nextTrack:
        return QStringLiteral("Next");
    case NowPlayingSource::previousTrack:
        return QStringLiteral("Previous");
    default:
        return {};
    }
}

} // namespace

// One round of questions, shared by the callbacks of all its calls and freed with the last of
// them. `players` and `answered` run in parallel and keep their size once asking begins, because
// each callback finds its player by index. `pending` counts the replies still due.
struct MprisNowPlayingSource::Survey {
    std::vector<Player> players;
    std::vector<bool> answered;
    int pending = 0;
    PlayerHandler handler;
};

MprisNowPlayingSource::MprisNowPlayingSource(QObject* parent)
    : QObject(parent)
{}

bool MprisNowPlayingSource::bind()
{
    m_connected = QDBusConnection::sessionBus().isConnected();
    return m_connected;
}

void MprisNowPlayingSource::requestInfo(InfoHandler handler)
{
    // When no player was found m_shown becomes empty, so the next command surveys the bus itself
    // and does not call a player that has left.
    resolve([this, handler = std::move(handler)](std::optional<Player> player) {
        m_shown = player ? player->service : QString();
        handler(player ? std::optional(player->track) : std::nullopt);
    });
}

void MprisNowPlayingSource::sendCommand(uint32_t command, CommandDone done)
{
    const QString method = methodFor(command);
    if (method.isEmpty() || !m_connected) {
        // Queued, so that `done` runs after sendCommand() has returned, just as it does when a
        // player is called.
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    // The player whose track is shown is the one the user means; asking the
    // bus again first would only delay the command.
    if (!m_shown.isEmpty()) {
        m_choice.controlled(m_shown);
        callPlayer(m_shown, method, std::move(done));
        return;
    }
    resolve([this, method, done = std::move(done)](std::optional<Player> player) {
        if (!player) {
            done();
            return;
        }
        m_choice.controlled(player->service);
        callPlayer(player->service, method, done);
    });
}

void MprisNowPlayingSource::choose(const QString& playerID)
{
    // Only players that answered the last survey are accepted; an id that has since gone leaves
    // the earlier choice untouched.
    const bool runs = std::any_of(m_players.cbegin(), m_players.cend(),
                                  [&playerID](const NowPlayingPlayer& player) { return player.id == playerID; });
    if (!runs)
        return;
    m_choice.controlled(playerID);
    // With this set, the next command reaches the chosen player without waiting for another
    // requestInfo().
    m_shown = playerID;
}

void MprisNowPlayingSource::callPlayer(const QString& service, const QString& method, CommandDone done)
{
    const auto call = QDBusMessage::createMethodCall(service, objectPath, playerInterface, method);
    // An error or a timeout also comes back as a reply, so `done` is called when the player fails
    // or hangs, at most about 500 ms later.
    watch(QDBusConnection::sessionBus().asyncCall(call, replyTimeoutMs),
          [this, service, method, done = std::move(done)](const QDBusMessage& reply) {
              noteDBusResult(m_failures, lcMedia, service + QLatin1Char(' ') + method, QDBusError(reply));
              done();
          });
}

void MprisNowPlayingSource::resolve(PlayerHandler handler)
{
    if (!m_connected)
        return;
    const auto list = QDBusMessage::createMethodCall(busService, QStringLiteral("/org/freedesktop/DBus"), busService,
                                                     QStringLiteral("ListNames"));
    watch(QDBusConnection::sessionBus().asyncCall(list, replyTimeoutMs),
          [this, handler = std::move(handler)](const QDBusMessage& reply) {
              noteDBusResult(m_failures, lcMedia, QStringLiteral("ListNames"), QDBusError(reply));
              auto survey = std::make_shared<Survey>();
              survey->handler = handler;
              // The type is checked because an error reply carries its message as the first
              // argument, and that text would turn into a list with one name.
              const QStringList names = reply.type() == QDBusMessage::ReplyMessage
                  ? reply.arguments().value(0).toStringList()
                  : QStringList();
              for (const QString& name : names)
                  if (name.startsWith(playerPrefix))
                      survey->players.push_back(Player{name, {}, false, {}});
              // The bus lists names in no particular order; sorting keeps "first" stable.
              std::sort(survey->players.begin(), survey->players.end(),
                        [](const Player& a, const Player& b) { return a.service < b.service; });
              // Without players no reply will ever count down to finish(), so it has to be called
              // here or the handler would wait for ever.
              if (survey->players.empty()) {
                  finish(*survey);
                  return;
              }
              // All questions go out before control returns to the event loop, so the count is
              // complete before a reply can lower it: three players make 6 pending replies, and
              // the first one leaves 5.
              survey->answered.assign(survey->players.size(), false);
              for (std::size_t index = 0; index < survey->players.size(); ++index)
                  askPlayer(survey, index);
          });
}

NowPlayingTrack MprisNowPlayingSource::trackFromProperties(const QVariant& properties)
{
    const QVariantMap fields = dictionary(properties);
    const QVariantMap metadata = dictionary(unwrapped(fields.value(QStringLiteral("Metadata"))));
    NowPlayingTrack track;
    track.title = text(metadata.value(QStringLiteral("xesam:title")));
    track.artist = firstEntry(metadata.value(QStringLiteral("xesam:artist")));
    track.album = text(metadata.value(QStringLiteral("xesam:album")));
    track.artUrl = text(metadata.value(QStringLiteral("mpris:artUrl")));
    const bool playing = text(unwrapped(fields.value(QStringLiteral("PlaybackStatus")))) == QLatin1String("Playing");
    track.playbackRate = playing ? 1.0 : 0.0;
    return track;
}

void MprisNowPlayingSource::askPlayer(const std::shared_ptr<Survey>& survey, std::size_t index)
{
    const QString service = survey->players[index].service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    survey->pending += 2;
    watch(bus.asyncCall(propertiesCall(service, QStringLiteral("GetAll"), {playerInterface}), replyTimeoutMs),
          [this, survey, index, service](const QDBusMessage& reply) {
              noteDBusResult(m_failures, lcMedia, service + QStringLiteral(" GetAll"), QDBusError(reply));
              if (reply.type() == QDBusMessage::ReplyMessage) {
                  Player& player = survey->players[index];
                  // The desktop entry comes in its own reply, which may be here first.
                  const QString bundleID = player.track.bundleID;
                  player.track = trackFromProperties(reply.arguments().value(0));
                  player.track.bundleID = bundleID;
                  // The bus name serves as the id, the same one that described() gives the player
                  // and choose() compares.
                  player.track.playerID = service;
                  player.isPlaying = player.track.playbackRate > 0.0;
                  // Only the reply from the player interface counts as an answer. A player that
                  // tells its identity but not its state is left out of the choice and of
                  // players().
                  survey->answered[index] = true;
              }
              // Errors and timeouts count down too; otherwise one hanging player would keep the
              // whole survey from finishing.
              if (--survey->pending == 0)
                  finish(*survey);
          });
    watch(bus.asyncCall(propertiesCall(service, QStringLiteral("GetAll"), {rootInterface}), replyTimeoutMs),
          [this, survey, index, service](const QDBusMessage& reply) {
              noteDBusResult(m_failures, lcMedia, service + QStringLiteral(" identity"), QDBusError(reply));
              if (reply.type() == QDBusMessage::ReplyMessage) {
                  const QVariantMap fields = dictionary(reply.arguments().value(0));
                  Player& player = survey->players[index];
                  player.track.bundleID = text(unwrapped(fields.value(QStringLiteral("DesktopEntry"))));
                  player.identity = text(unwrapped(fields.value(QStringLiteral("Identity"))));
              }
              if (--survey->pending == 0)
                  finish(*survey);
          });
}

void MprisNowPlayingSource::finish(const Survey& survey)
{
    std::vector<PlayerChoice::Seen> seen;
    std::vector<NowPlayingPlayer> players;
    for (std::size_t index = 0; index < survey.players.size(); ++index) {
        if (!survey.answered[index])
            continue;
        const Player& player = survey.players[index];
        seen.push_back({player.service, player.isPlaying});
        players.push_back(described(player));
    }
    // Replaced before the handler runs, so a handler that asks for players() sees the list its
    // track came from.
    m_players = std::move(players);
    const QString chosen = m_choice.choose(seen);
    for (const Player& player : survey.players) {
        if (player.service == chosen) {
            survey.handler(player);
            return;
        }
    }
    survey.handler(std::nullopt);
}

// The name and icon the media view's switcher shows for a player.
NowPlayingPlayer MprisNowPlayingSource::described(const Player& player)
{
    NowPlayingPlayer described{player.service, player.identity, {}, player.isPlaying};
    // Without an identity the name is cut from the bus name:
    // "org.mpris.MediaPlayer2.player.instance7" gives "player".
    if (described.name.isEmpty())
        described.name = player.service.mid(playerPrefix.size()).section(QLatin1Char('.'), 0, 0);
    if (const auto entry = player.track.bundleID.isEmpty() ? std::nullopt : m_entries.byID(player.track.bundleID))
        described.desktopFile = entry->path;
    return described;
}

void MprisNowPlayingSource::watch(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> onReply)
{
    // As a child of this object the watcher dies with it, and no callback can then reach the
    // captured pointer. deleteLater() waits for the event loop, so the reply can still be read
    // after it.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                     [onReply = std::move(onReply)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         onReply(finished->reply());
                     });
}
