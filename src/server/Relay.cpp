/*
 * Carries state from a desktop to its phone and commands back, with the record store between them.
 * A desktop's sync stores its state and takes the waiting commands; with none to take, it may be
 * parked in m_held under its session until its timer or wake() answers it. The phone shows its
 * key, then reads the stored state or appends a command, after which announce() wakes the syncs
 * parked here and tells the other instances. Commands leave the store only to answer a sync, so a
 * change has to be written before it is announced.
 */
#include "server/Relay.h"

#include "server/Secrets.h"
#include "server/ServerLogging.h"
#include "server/ShareServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString wakeChannel = QStringLiteral("tessermoor_relay");

// The local hub's phone page, byte for byte: it finds its API beside its
// own address.
const QByteArray& phonePage()
{
    static const QByteArray page = [] {
        QFile file(QStringLiteral(":/server/phone/index.html"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Whether the last pushed state shows the target muted: an app by id, or
// the system for an empty id.
std::optional<bool> pushedMute(const QByteArray& state, const QString& id)
{
    // An empty or unreadable state parses to an empty object, so the target counts as not shown
    // rather than as unmuted; phoneCommand() treats the two differently.
    const QJsonObject object = QJsonDocument::fromJson(state).object();
    if (id.isEmpty())
        return object.contains(QStringLiteral("systemMuted"))
            ? std::optional<bool>(object.value(QStringLiteral("systemMuted")).toBool())
            : std::nullopt;
    for (const QJsonValue& app : object.value(QStringLiteral("apps")).toArray())
        if (app.toObject().value(QStringLiteral("id")).toString() == id)
            return app.toObject().value(QStringLiteral("muted")).toBool();
    return std::nullopt;
}

} // namespace

Relay::Relay(ShareServer& server)
    : m_server(server)
{
    m_server.records().listen(wakeChannel);
    connect(&m_server.records(), &RecordStore::notified, this, [this](const QString& channel, const QString& payload) {
        if (channel == wakeChannel)
            wake(payload);
    });
}

Relay::~Relay() = default;

int Relay::heldSyncs() const
{
    int count = 0;
    for (const auto& list : m_held)
        count += int(list.size());
    return count;
}

ServiceAnswer Relay::createSession(const TokenRecord& owner)
{
    // The key goes out only in the returned address, behind the #, a part browsers do not send to
    // a server. The record gets its digest, so a lost address cannot be rebuilt from the store.
    const QString key = Secrets::randomToken();
    SessionRecord session;
    session.id = Secrets::newId();
    session.route = Secrets::randomToken();
    session.owner = owner.id;
    session.keyDigest = Secrets::digest(key.toLatin1());
    // Counts as a first sync: left at zero, the session would look idle to endSessionsIdleSince()
    // before its desktop has synced once.
    session.lastSync = m_server.now();
    if (!m_server.records().insertSession(session))
        return ServiceAnswer::error(500, QStringLiteral("The server could not start a session."));
    // publicUrl has to end in a slash, as "c/" is joined to it directly.
    const QString url
        = m_server.config().publicUrl.toString() + QStringLiteral("c/") + session.route + QStringLiteral("#k=") + key;
    qCInfo(lcServer) << "opened a relay session";
    return ServiceAnswer::json(200, compact({{QStringLiteral("id"), session.id}, {QStringLiteral("url"), url}}));
}

void Relay::sync(const TokenRecord& owner, const QString& id, const QByteArray& body,
                 std::function<void(ServiceAnswer)> reply)
{
    const auto session = m_server.records().sessionById(id);
    if (!session && m_server.records().down())
        return reply(ShareServer::unavailable()); // not a reason for a new session
    if (!session || session->owner != owner.id)
        return reply(ServiceAnswer::error(404, QStringLiteral("Unknown session")));
    QByteArray compactState;
    // Entries are made only after a body parsed as an object, so equal bytes need no second check.
    // The compact form is copied out, since the cache may drop entries on an insert, even the new
    // one if it costs more than the whole limit.
    if (const auto* last = m_lastPushed.object(id); last && last->first == body) {
        compactState = last->second;
    } else {
        const QJsonDocument state = QJsonDocument::fromJson(body);
        if (!state.isObject())
            return reply(ServiceAnswer::error(400, QStringLiteral("The state must be a JSON object.")));
        compactState = state.toJson(QJsonDocument::Compact);
        m_lastPushed.insert(id, new std::pair(body, compactState), body.size() + compactState.size());
    }
    const qint64 now = m_server.now();
    auto commands = m_server.records().sync(*session, compactState, now);
    if (!commands) {
        // The transaction failed (a lost connection): step by step, as
        // each statement can then reconnect and try again.
        m_server.records().storeState(id, compactState, now);
        // Taken after storeState(), which forgets the commands delivered earlier and would forget
        // these as well if the order were turned round.
        commands = m_server.records().takeCommands(id);
    }
    // lastStatus is from the record read at the start. With phoneRecentMs at 5000, a status asked
    // for 3000 ms ago counts as watching, and the sync is answered at once even without commands.
    const bool phoneWatching = now - session->lastStatus < m_server.config().phoneRecentMs;
    if (!commands->isEmpty() || phoneWatching || m_server.config().holdMs <= 0)
        return reply(commandsAnswer(*commands));
    auto held = std::make_shared<Held>();
    held->reply = std::move(reply);
    held->timer = std::make_unique<QTimer>();
    held->timer->setSingleShot(true);
    // The timer belongs to Held, so a strong pointer in its handler would form a cycle and neither
    // would be freed. Once locked, the pointer keeps Held alive after it leaves m_held, until the
    // reply is given.
    std::weak_ptr<Held> weak = held;
    connect(held->timer.get(), &QTimer::timeout, this, [this, id, weak] {
        const auto it = weak.lock();
        if (!it)
            return;
        m_held[id].removeOne(it);
        if (m_held[id].isEmpty())
            m_held.remove(id);
        // The store is asked again, as a command may have come in during the wait without a wake
        // reaching this instance.
        it->reply(commandsAnswer(m_server.records().takeCommands(id)));
    });
    held->timer->start(m_server.config().holdMs);
    m_held[id].append(held);
}

ServiceAnswer Relay::commandsAnswer(const QList<QByteArray>& commands)
{
    // Each was kept as the compact JSON of an object: it goes out as it is.
    return ServiceAnswer::json(200, "{\"commands\":[" + commands.join(',') + "]}");
}

void Relay::wake(const QString& sessionId)
{
    // The list is taken out first, so a reply that leads to a new sync cannot change what is being
    // walked. With several syncs held, the first gets the waiting commands and the others empty
    // lists, since takeCommands() removes what it hands out.
    const QList<std::shared_ptr<Held>> held = m_held.take(sessionId);
    for (const auto& one : held) {
        one->timer->stop();
        one->reply(commandsAnswer(m_server.records().takeCommands(sessionId)));
    }
}

void Relay::announce(const QString& sessionId)
{
    // With nothing held here no command is taken, which leaves them for the instance that holds
    // the sync and hears the notification.
    wake(sessionId);
    m_server.records().notify(wakeChannel, sessionId);
}

ServiceAnswer Relay::endSession(const TokenRecord& owner, const QString& id)
{
    const auto session = m_server.records().sessionById(id);
    if (!session || session->owner != owner.id)
        return ServiceAnswer::error(404, QStringLiteral("Unknown session"));
    m_server.records().deleteSession(id);
    m_lastPushed.remove(id);
    wake(id);
    return ServiceAnswer::json(200, compact({{QStringLiteral("ok"), true}}));
}

ServiceAnswer Relay::phone(const ServiceRequest& request, const QStringList& pieces)
{
    // pieces: "c", route[, "api", call] — or "c", route, "" for the page with a slash.
    const auto session = m_server.records().sessionByRoute(pieces.value(1));
    if (!session)
        return ServiceAnswer::error(404, QStringLiteral("This companion link has ended."));
    // The page is served without a key: the part behind the # does not reach the server, so the
    // key is asked for only in phoneApi(), as a header.
    if (pieces.size() == 2 || (pieces.size() == 3 && pieces[2].isEmpty())
        || (pieces.size() == 3 && pieces[2] == QLatin1String("index.html"))) {
        if (request.method != QLatin1String("GET"))
            return ServiceAnswer::error(405, QStringLiteral("Not allowed"));
        ServiceAnswer page;
        page.contentType = "text/html; charset=utf-8";
        page.body = phonePage();
        page.headers = {"X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer"};
        return page;
    }
    if (pieces.size() == 4 && pieces[2] == QLatin1String("api"))
        return phoneApi(request, *session, pieces[3]);
    return ServiceAnswer::error(404, QStringLiteral("Not found"));
}

ServiceAnswer Relay::phoneApi(const ServiceRequest& request, const SessionRecord& session, const QString& call)
{
    const QByteArray key = request.header(QStringLiteral("x-tessermoor-key")).toLatin1();
    if (key.isEmpty() || !Secrets::sameSecret(Secrets::digest(key).toLatin1(), session.keyDigest.toLatin1()))
        return ServiceAnswer::error(401, QStringLiteral("Unauthorized"));
    if (call == QLatin1String("status") && request.method == QLatin1String("GET")) {
        // Noted before the announcement: the desktop's next sync, perhaps on another instance,
        // must read the new time or it would be held again.
        m_server.records().noteStatus(session.id, m_server.now());
        // A desktop waiting in a held sync starts pushing at full speed again.
        announce(session.id);
        return ServiceAnswer::json(200, session.state.isEmpty() ? QByteArray("{\"system\":1,\"apps\":[]}")
                                                                : session.state);
    }
    if ((call == QLatin1String("volume") || call == QLatin1String("mute")) && request.method == QLatin1String("POST"))
        return phoneCommand(session, call, request.body);
    return ServiceAnswer::error(404, QStringLiteral("Not found"));
}

ServiceAnswer Relay::phoneCommand(const SessionRecord& session, const QString& call, const QByteArray& body)
{
    const QJsonObject fields = QJsonDocument::fromJson(body).object();
    const QString id = fields.value(QStringLiteral("id")).toString();
    QJsonObject command{{QStringLiteral("type"), call}};
    if (call == QLatin1String("volume")) {
        // The value must be a JSON number; one outside 0 to 1 is brought to the nearer end, so 1.4
        // is sent as 1.0 and -0.2 as 0.0.
        if (!id.isEmpty() && fields.value(QStringLiteral("volume")).isDouble()) {
            command.insert(QStringLiteral("id"), id);
            command.insert(QStringLiteral("volume"), std::clamp(fields.value(QStringLiteral("volume")).toDouble(), 0.0, 1.0));
        } else if (id.isEmpty() && fields.value(QStringLiteral("system")).isDouble()) {
            command.insert(QStringLiteral("system"), std::clamp(fields.value(QStringLiteral("system")).toDouble(), 0.0, 1.0));
        } else {
            return ServiceAnswer::error(400, QStringLiteral("Send an id and a volume, or a system volume."));
        }
    } else {
        if (id.isEmpty() && !fields.contains(QStringLiteral("system")))
            return ServiceAnswer::error(400, QStringLiteral("Send an id, or system."));
        if (id.isEmpty())
            command.insert(QStringLiteral("system"), true);
        else
            command.insert(QStringLiteral("id"), id);
        // The phone may say which state it wants: a toggle goes only when
        // the desktop's last word (and the toggles already waiting) differ,
        // so a retried tap never flips the mute twice.
        const QJsonValue wanted = fields.value(QStringLiteral("muted"));
        if (wanted.isBool()) {
            if (const auto shown = pushedMute(session.state, id)) {
                bool effective = *shown;
                // Each pending toggle for the target flips the shown value. Shown unmuted with one
                // toggle pending gives muted: a request for muted then adds nothing, while one for
                // unmuted adds a second toggle. A system command has no id, which reads as the
                // empty id of a system request.
                for (const QByteArray& waiting : m_server.records().pendingCommands(session.id)) {
                    const QJsonObject other = QJsonDocument::fromJson(waiting).object();
                    if (other.value(QStringLiteral("type")).toString() == QLatin1String("mute")
                        && other.value(QStringLiteral("id")).toString() == id)
                        effective = !effective;
                }
                if (effective == wanted.toBool())
                    return ServiceAnswer::json(200, compact({{QStringLiteral("ok"), true}}));
            }
        }
    }
    // Appended before announce(), as the wake answers held syncs from what the store has by then.
    if (!m_server.records().appendCommand(session.id, compact(command)))
        return ServiceAnswer::error(500, QStringLiteral("The server could not keep the command."));
    announce(session.id);
    return ServiceAnswer::json(200, compact({{QStringLiteral("ok"), true}}));
}
