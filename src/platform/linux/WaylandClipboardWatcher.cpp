/*
 * Watches the clipboard over a Wayland connection of its own and emits `changed` with a snapshot
 * of each new copy it reads. The constructor connects and asks for the globals; globalsListed then
 * binds a data-control manager and installs the listeners. From there the socket's notifier drives
 * dispatch, which runs them. A selection event picks one type and starts a Transfer, whose own
 * notifier drains a pipe until finishTransfer builds the snapshot. Listeners run inside
 * libwayland's dispatching, so they must end the connection through disconnectLater and not reset
 * it themselves.
 */
#include "platform/linux/WaylandClipboardWatcher.h"

#include "Foundation/Logging.h"

#include "ext-data-control-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

// Both data-control protocols have the same requests and events, in the
// same order and with the same arguments: the wlroots one's generated
// functions and listener serve for either, as they marshal by opcode with
// the signature of the object's own interface. Only the new device's
// interface is named by the caller; that is chosen from the manager bound.

namespace {

const QString hintType = QStringLiteral("x-kde-passwordManagerHint");
const QString uriListType = QStringLiteral("text/uri-list");
const QString pngType = QStringLiteral("image/png");
// The text types in the order they are preferred.
const QStringList preferredTextTypes{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                            QStringLiteral("text/plain"), QStringLiteral("STRING"), QStringLiteral("TEXT")};

// The longest beginning of `bytes` that does not end inside a UTF-8
// sequence.
QByteArray wholeCharacters(QByteArray bytes)
{
    qsizetype end = bytes.size();
    qsizetype back = 0;
    // Steps back over continuation bytes (10xxxxxx) to reach the byte that leads the last
    // sequence; `back` counts them.
    while (end > 0 && back < 4 && (uchar(bytes[end - 1]) & 0xC0) == 0x80) {
        --end;
        ++back;
    }
    if (end > 0) {
        const uchar lead = uchar(bytes[end - 1]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // With the bytes 61 E2 82, one continuation byte follows a lead that needs two, so the cut
        // falls before E2 and 61 remains. With 61 E2 82 AC the sequence is complete and all of it
        // stays.
        if (length > 1 && back + 1 < length)
            bytes.truncate(end - 1);
    }
    return bytes;
}

QList<QUrl> urlListOf(const QByteArray& bytes)
{
    QList<QUrl> urls;
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // In a URI list, lines starting with # are comments. Trimming has also taken off the
        // carriage return that ends each line in this format.
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
        if (url.isValid())
            urls.append(url);
    }
    return urls;
}

} // namespace

// An offer introduced by the compositor, with the types it listed so far.
struct WaylandClipboardWatcher::Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    QStringList types;
};

// Owns the display and every proxy made on it. Resetting it ends the watch, which must not happen
// while events are being dispatched.
struct WaylandClipboardWatcher::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    // Set only until the compositor answers the sync request.
    wl_callback* listed = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    // Belongs to the same protocol as `manager`, whichever of the two was bound.
    const wl_interface* deviceInterface = nullptr;
    QString protocol;
    // The globals offered, by interface name: their names and versions.
    std::map<QString, std::pair<uint32_t, uint32_t>> globals;
    zwlr_data_control_device_v1* device = nullptr;
    std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> offers;
    // Points at a proxy held in `offers` and owns nothing; null when the clipboard is empty.
    zwlr_data_control_offer_v1* selection = nullptr;
    // The first selection event tells what the clipboard held before.
    bool selectionKnown = false;
    std::unique_ptr<QSocketNotifier> notifier;

    void dropOffer(zwlr_data_control_offer_v1* proxy)
    {
        if (!proxy)
            return;
        // The Offer is the listener's data, so its proxy goes right after it, before another event
        // can be dispatched to it.
        offers.erase(proxy);
        zwlr_data_control_offer_v1_destroy(proxy);
    }

    ~Connection()
    {
        // The notifier goes first because disconnecting closes the descriptor it watches. The
        // proxies must go before the display they belong to, and the flush sends their destroy
        // requests while there is still a socket.
        notifier.reset();
        if (!display)
            return;
        for (auto& [proxy, offer] : offers)
            zwlr_data_control_offer_v1_destroy(proxy);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (listed)
            wl_callback_destroy(listed);
        if (registry)
            wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
};

// One offer being read through a pipe.
struct WaylandClipboardWatcher::Transfer {
    // The read end of the pipe, closed with the Transfer.
    int fd = -1;
    QString type;
    QStringList types;
    // The most bytes that are kept; `cut` says that the source sent more.
    qint64 cap = 0;
    QByteArray bytes;
    bool cut = false;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer deadline;

    ~Transfer()
    {
        // The notifier must stop watching the descriptor before it is closed, as its number can be
        // used again.
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

WaylandClipboardWatcher::WaylandClipboardWatcher(QByteArray display, Limits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
{
    if (display.isEmpty())
        display = qgetenv("WAYLAND_DISPLAY");
    // Without a display name there is no connection, and protocol() stays empty.
    if (display.isEmpty())
        return;
    wl_display* connection = wl_display_connect(display.constData());
    if (!connection) {
        qCInfo(lcPlatform) << "no Wayland compositor answers at" << display
                           << "; the clipboard is watched through X11 only";
        return;
    }
    m_connection = std::make_unique<Connection>();
    m_connection->display = connection;
    m_connection->registry = wl_display_get_registry(connection);
    // Static because libwayland keeps the pointer to a listener and does not copy it.
    static const wl_registry_listener registryListener = {
        [](void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
            // An interface announced more than once keeps its last entry, so with two seats the
            // one listed last is used.
            static_cast<Connection*>(data)->globals[QString::fromUtf8(interface)] = {name, version};
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry_add_listener(m_connection->registry, &registryListener, m_connection.get());
    // The answer to this comes after every global the registry lists.
    m_connection->listed = wl_display_sync(connection);
    static const wl_callback_listener listedListener = {
        [](void* data, wl_callback*, uint32_t) { static_cast<WaylandClipboardWatcher*>(data)->globalsListed(); },
    };
    wl_callback_add_listener(m_connection->listed, &listedListener, this);
    m_connection->notifier
        = std::make_unique<QSocketNotifier>(wl_display_get_fd(connection), QSocketNotifier::Read);
    connect(m_connection->notifier.get(), &QSocketNotifier::activated, this, &WaylandClipboardWatcher::dispatch);
    // Requests are only queued until a flush. The notifier waits for the answer, so they have to
    // be sent now.
    wl_display_flush(connection);
}

WaylandClipboardWatcher::~WaylandClipboardWatcher() = default;

QString WaylandClipboardWatcher::protocol() const
{
    return m_connection ? m_connection->protocol : QString();
}

// Reads what the socket holds without waiting and handles every event
// read; a request made on the way is sent at the end.
void WaylandClipboardWatcher::dispatch()
{
    wl_display* display = m_connection->display;
    // A non-zero result means events are already queued and must be handled before more are read;
    // the socket stays readable, so the notifier calls again. A prepared read is ended by
    // wl_display_read_events, even when that fails.
    if (wl_display_prepare_read(display) == 0) {
        if (wl_display_read_events(display) == -1)
            return fail("reading from the compositor failed");
    }
    if (wl_display_dispatch_pending(display) == -1)
        return fail("the compositor's events could not be handled");
    // EAGAIN means the socket is full; what is left stays queued for a later flush.
    if (m_connection && wl_display_flush(display) == -1 && errno != EAGAIN)
        return fail("writing to the compositor failed");
}

void WaylandClipboardWatcher::fail(const char* what)
{
    // The error is read first, as the display goes with the connection. Callers must return at
    // once, since their display pointer is then dead.
    const int error = wl_display_get_error(m_connection->display);
    qCWarning(lcPlatform) << "the Wayland clipboard is no longer watched:" << what << std::strerror(error);
    m_transfer.reset();
    m_connection.reset();
}

// Called while the connection dispatches, which must return before it goes.
void WaylandClipboardWatcher::disconnectLater()
{
    m_transfer.reset();
    // Keeps dispatch from running again before the timer, which fires from the event loop once the
    // current dispatch has returned.
    m_connection->notifier->setEnabled(false);
    QTimer::singleShot(0, this, [this] { m_connection.reset(); });
}

void WaylandClipboardWatcher::globalsListed()
{
    Connection& connection = *m_connection;
    wl_callback_destroy(connection.listed);
    // Cleared so that the Connection's destructor does not destroy the callback a second time.
    connection.listed = nullptr;
    const auto seat = connection.globals.find(QStringLiteral("wl_seat"));
    struct Choice {
        const wl_interface* manager;
        const wl_interface* device;
    };
    // In order of preference: the ext protocol is taken when both are offered.
    const Choice choices[] = {
        {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface},
        {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface},
    };
    for (const Choice& choice : choices) {
        const auto manager = connection.globals.find(QString::fromLatin1(choice.manager->name));
        // A missing seat counts as a missing protocol, since the device is requested for a seat.
        if (manager == connection.globals.end() || seat == connection.globals.end())
            continue;
        // Version 1 of either has everything read here.
        connection.manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(connection.registry, manager->second.first, choice.manager, 1));
        connection.deviceInterface = choice.device;
        connection.protocol = manager->first;
        break;
    }
    if (!connection.manager) {
        qCInfo(lcPlatform) << "the Wayland compositor offers no data-control protocol; the clipboard is watched"
                              " through X11 only";
        disconnectLater();
        Q_EMIT ready();
        return;
    }
    connection.seat
        = static_cast<wl_seat*>(wl_registry_bind(connection.registry, seat->second.first, &wl_seat_interface, 1));
    // The generated get_data_device would name the wlroots device interface, which is wrong for an
    // ext manager, so the request is marshalled by hand. The null argument holds the place of the
    // new object's id, which libwayland fills in.
    connection.device = reinterpret_cast<zwlr_data_control_device_v1*>(
        wl_proxy_marshal_flags(reinterpret_cast<wl_proxy*>(connection.manager),
                               ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, connection.deviceInterface,
                               wl_proxy_get_version(reinterpret_cast<wl_proxy*>(connection.manager)), 0, nullptr,
                               connection.seat));
    static const zwlr_data_control_offer_v1_listener offerListener = {
        [](void* data, zwlr_data_control_offer_v1*, const char* type) {
            static_cast<Offer*>(data)->types.append(QString::fromUtf8(type));
        },
    };
    static const zwlr_data_control_device_v1_listener deviceListener = {
        // data_offer
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<WaylandClipboardWatcher*>(data);
            auto offer = std::make_unique<Offer>();
            offer->proxy = proxy;
            // The listener has to be added here, because the events listing the types follow this
            // one directly. Moving the unique_ptr into the map does not move the Offer, so the
            // address given to the listener stays good.
            zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer.get());
            self->m_connection->offers[proxy] = std::move(offer);
        },
        // selection
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<WaylandClipboardWatcher*>(data);
            // An emptied clipboard comes as a null proxy, which is not in the map and so becomes a
            // null Offer.
            const auto found = self->m_connection->offers.find(proxy);
            self->offerSelected(found == self->m_connection->offers.end() ? nullptr : found->second.get());
        },
        // finished
        [](void* data, zwlr_data_control_device_v1*) {
            auto* self = static_cast<WaylandClipboardWatcher*>(data);
            qCInfo(lcPlatform) << "the compositor ended the clipboard's data control";
            self->disconnectLater();
        },
        // primary_selection: not watched, so its offers are let go at once.
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<WaylandClipboardWatcher*>(data);
            // The current selection's offer is still needed for reading, so it is not let go here.
            if (proxy && proxy != self->m_connection->selection)
                self->m_connection->dropOffer(proxy);
        },
    };
    zwlr_data_control_device_v1_add_listener(connection.device, &deviceListener, this);
    qCInfo(lcPlatform) << "the Wayland clipboard is watched through" << connection.protocol;
    Q_EMIT ready();
}

// A new selection replaces the one before, whose offer is let go, and
// stops a read of it still under way. What the clipboard held when the
// watch began is no copy.
void WaylandClipboardWatcher::offerSelected(Offer* offer)
{
    Connection& connection = *m_connection;
    m_transfer.reset();
    // An offer announced again as the selection is kept, since it is about to be read.
    if (connection.selection && (!offer || connection.selection != offer->proxy))
        connection.dropOffer(connection.selection);
    connection.selection = offer ? offer->proxy : nullptr;
    // The first event yields false here: its offer is remembered but not read. Each later event
    // yields true.
    const bool watching = std::exchange(connection.selectionKnown, true);
    if (!offer || !watching)
        return;
    const QStringList& types = offer->types;
    // The mere presence of the type is enough; its value is not asked for, and no signal is sent.
    if (types.contains(hintType)) {
        qCDebug(lcPlatform) << "a copy marked by a password manager is not read";
        return;
    }
    // One type is read per copy: URLs before a picture, a picture before text. A copy that offers
    // none of these is passed over without a signal.
    if (types.contains(uriListType))
        return startTransfer(uriListType, types);
    if (types.contains(pngType))
        return startTransfer(pngType, types);
    for (const QString& type : preferredTextTypes) {
        if (types.contains(type))
            return startTransfer(type, types);
    }
}

void WaylandClipboardWatcher::startTransfer(const QString& type, const QStringList& types)
{
    int fds[2];
    // transferReadable reads until the pipe is empty, so the read end must not block, or a slow
    // source would hold up this thread.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "no pipe for a Wayland clipboard read:" << std::strerror(errno);
        return;
    }
    // Flushed at once so that the source can start writing. Our own write end must then be closed:
    // while it is open, the read never reports the end of the data.
    zwlr_data_control_offer_v1_receive(m_connection->selection, type.toUtf8().constData(), fds[1]);
    // The request carries a copy of the descriptor; the source writes to
    // that one.
    wl_display_flush(m_connection->display);
    ::close(fds[1]);
    auto transfer = std::make_unique<Transfer>();
    transfer->fd = fds[0];
    transfer->type = type;
    transfer->types = types;
    // URL lists share the limit for text.
    transfer->cap = type == pngType ? m_limits.maxImageBytes : m_limits.maxTextBytes;
    transfer->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    connect(transfer->notifier.get(), &QSocketNotifier::activated, this, &WaylandClipboardWatcher::transferReadable);
    transfer->deadline.setSingleShot(true);
    connect(&transfer->deadline, &QTimer::timeout, this, [this] {
        qCWarning(lcPlatform) << "the owner of a Wayland clipboard copy did not send it in time; it is not kept";
        m_transfer.reset();
    });
    // Runs once for the whole read and is not restarted when data arrives, so a source that
    // trickles bytes is stopped too.
    transfer->deadline.start(m_limits.timeLimitMs);
    m_transfer = std::move(transfer);
}

void WaylandClipboardWatcher::transferReadable()
{
    // The notifier belongs to the Transfer, so this runs only while there is one.
    Transfer& transfer = *m_transfer;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(transfer.fd, buffer, sizeof buffer);
        if (count > 0) {
            // With a cap of 100000 and 65536 bytes held, a further read of 65536 has room for
            // 34464; those are added and the copy counts as cut. Data of exactly 100000 bytes is
            // not cut, because the next read returns 0.
            const qint64 room = transfer.cap - transfer.bytes.size();
            transfer.bytes.append(buffer, qsizetype(std::min<qint64>(count, room)));
            if (count > room) {
                transfer.cut = true;
                // finishTransfer destroys the Transfer, so `transfer` must not be used after it.
                return finishTransfer();
            }
            continue;
        }
        if (count == 0)
            return finishTransfer();
        if (errno == EINTR)
            continue;
        // EAGAIN only means that the pipe is empty for now; the notifier calls again when more
        // arrives.
        if (errno != EAGAIN) {
            qCWarning(lcPlatform) << "a Wayland clipboard copy could not be read:" << std::strerror(errno);
            m_transfer.reset();
        }
        return;
    }
}

// Done at the end of the data or at the cap: the rest is not read, and the
// pipe is closed.
void WaylandClipboardWatcher::finishTransfer()
{
    // Taken out of the member first, so no transfer is under way any more when `changed` is
    // emitted, and the pipe closes on every return.
    const std::unique_ptr<Transfer> transfer = std::move(m_transfer);
    PasteboardSnapshot snapshot;
    snapshot.types = transfer->types;
    if (transfer->type == uriListType) {
        snapshot.urls = urlListOf(transfer->bytes);
    } else if (transfer->type == pngType) {
        // Part of a picture is of no use, while text that was cut is still passed on and marked
        // with textCut.
        if (transfer->cut) {
            qCWarning(lcPlatform) << "a copied picture is larger than" << transfer->cap << "bytes; it is not kept";
            return;
        }
        snapshot.imageBytes = transfer->bytes;
    } else {
        // The cap counts bytes and can fall inside a character, which would decode to a
        // replacement character at the end.
        const QByteArray bytes = transfer->cut ? wholeCharacters(transfer->bytes) : transfer->bytes;
        snapshot.text = QString::fromUtf8(bytes);
        snapshot.textCut = transfer->cut;
    }
    Q_EMIT changed(snapshot);
}
