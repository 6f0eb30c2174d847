/*
 * Keeps the inbox newest first and mirrors it to a list model and a file. Changes are made to a
 * copy of the list and handed to setItems(), which updates the model and signals if something
 * differs; save() then writes the whole list. For that reason start() belongs before the first
 * change: an earlier post() would replace the stored alerts with its own short list. Replies from
 * the notification service come through callbacks that do nothing once the store is gone.
 */
#include "Alerts/NotchInboxStore.h"

#include "Foundation/Logging.h"
#include "Foundation/Paths.h"
#include "Foundation/Uuid.h"
#include "platform/SystemNotifications.h"

#include <QPointer>

#include <algorithm>

namespace {

// Four names a, b, c, d give "a, b, c" and an ellipsis; an empty list gives the fixed sentence.
QString trayBody(const QStringList& names)
{
    QString body = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() > 3)
        body += QChar(0x2026);
    return body.isEmpty() ? QStringLiteral("Ready in the Files tab.") : body;
}

} // namespace

NotchInboxStore::NotchInboxStore(SystemNotifications& notifications, QObject* parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_file(lcNotifications, limit)
    , m_itemModel(new KeyedListModel<NotchAlert>(&NotchAlert::id, this))
{
    m_itemModel->addRole("id", &NotchAlert::id);
    m_itemModel->addRole("kind", &NotchAlert::kind);
    m_itemModel->addRole("title", &NotchAlert::title);
    m_itemModel->addRole("body", &NotchAlert::body);
    m_itemModel->addRole("createdAt", &NotchAlert::createdAt);
    m_itemModel->addRole("isRead", &NotchAlert::isRead);
}

QString NotchInboxStore::filePath() const
{
    return Paths::storeFolder(folderName) + QLatin1Char('/') + fileName;
}

void NotchInboxStore::start()
{
    setItems(m_file.load(filePath()));
    refreshAuthorization();
    // The service is held by reference and may outlive the store, so the callback checks a
    // QPointer instead of capturing `this` alone.
    m_notifications.setDidReceive([store = QPointer(this)](const QString&) {
        if (store)
            Q_EMIT store->openAlertsRequested();
    });
    // A changed service may answer differently, so the permission is asked for again.
    m_notifications.setServiceChanged([store = QPointer(this)] {
        if (store)
            store->refreshAuthorization();
    });
}

void NotchInboxStore::post(NotchAlert::Kind kind, const QString& title, const QString& body, bool banner)
{
    const NotchAlert alert{Uuid::create(), kind, title, body, QDateTime::currentDateTimeUtc(), false};
    QList<NotchAlert> items = m_items;
    items.prepend(alert);
    // New alerts go in front, so trimming from the back drops the oldest.
    while (items.size() > limit)
        items.removeLast();
    setItems(std::move(items));
    save();
    // The banner needs both the caller's wish and the predicate's consent; the inbox entry is made
    // and saved either way.
    if (banner && m_shouldBanner())
        deliverSystemBanner(alert);
}

void NotchInboxStore::noteCaptureWarning(const std::optional<QString>& message)
{
    if (!message || message->isEmpty()) {
        // Forgetting the message lets the same warning be posted again when it returns. The calls
        // "A", "A", nothing, "A" make two alerts.
        m_lastCaptureWarning.reset();
        return;
    }
    if (message == m_lastCaptureWarning)
        return;
    // Recorded before post(), whose signal could lead a listener back here with the same message.
    m_lastCaptureWarning = message;
    post(NotchAlert::Kind::Audio, QStringLiteral("Audio permission"), *message, true);
}

// The count alone decides the title and the names alone the body, so the two need not agree in
// number.
void NotchInboxStore::noteTrayAdded(int count, const QStringList& names)
{
    if (count < 1)
        return;
    const QString title = count == 1 ? QStringLiteral("File added to tray")
                                     : QString::number(count) + QStringLiteral(" files added to tray");
    post(NotchAlert::Kind::Tray, title, trayBody(names), true);
}

void NotchInboxStore::markRead(const QString& id)
{
    const auto found
        = std::find_if(m_items.cbegin(), m_items.cend(), [&](const NotchAlert& alert) { return alert.id == id; });
    if (found == m_items.cend() || found->isRead)
        return;
    QList<NotchAlert> items = m_items;
    // The iterator points into m_items, so its offset is used to reach the same alert in the copy.
    items[found - m_items.cbegin()].isRead = true;
    setItems(std::move(items));
    save();
}

void NotchInboxStore::markAllRead()
{
    if (unreadCount() == 0)
        return;
    QList<NotchAlert> items = m_items;
    for (NotchAlert& alert : items)
        alert.isRead = true;
    setItems(std::move(items));
    save();
}

void NotchInboxStore::dismiss(const QString& id)
{
    QList<NotchAlert> items = m_items;
    // An unknown id leaves the list equal, so nothing is signalled, though the file is still
    // written.
    items.removeIf([&](const NotchAlert& alert) { return alert.id == id; });
    setItems(std::move(items));
    save();
}

void NotchInboxStore::clearAll()
{
    setItems({});
    save();
}

void NotchInboxStore::requestAuthorizationIfNeeded()
{
    if (m_askedAuth)
        return;
    // Set before the request goes out, so a second banner does not ask again while the first
    // answer is pending. It is not reset here, so each store asks at most once.
    m_askedAuth = true;
    QPointer<NotchInboxStore> self(this);
    m_notifications.requestAuthorization([self] {
        if (self)
            self->refreshAuthorization();
    });
}

QString NotchInboxStore::whenText(const QDateTime& createdAt) const
{
    return NotchAlert::whenText(createdAt, QDateTime::currentDateTimeUtc());
}

int NotchInboxStore::unreadCount() const
{
    return int(std::count_if(m_items.cbegin(), m_items.cend(), [](const NotchAlert& alert) { return !alert.isRead; }));
}

void NotchInboxStore::setShouldBanner(std::function<bool()> shouldBanner)
{
    // An empty predicate means banners are always wanted, as at start.
    m_shouldBanner = shouldBanner ? std::move(shouldBanner) : [] { return true; };
}

void NotchInboxStore::setItems(QList<NotchAlert> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    // The model is filled before the signal, so listeners that read it find the new rows.
    m_itemModel->setRows(m_items);
    Q_EMIT itemsChanged();
}

void NotchInboxStore::setAuthorization(int status)
{
    if (status == m_authorization)
        return;
    m_authorization = status;
    Q_EMIT authorizationChanged();
}

void NotchInboxStore::save()
{
    m_file.save(filePath(), m_items);
}

void NotchInboxStore::deliverSystemBanner(const NotchAlert& alert)
{
    requestAuthorizationIfNeeded();
    m_notifications.add(alert.id, alert.title, alert.body);
}

void NotchInboxStore::refreshAuthorization()
{
    // The answer may come after the store is destroyed. setAuthorization() signals only if the
    // status differs from the last one.
    QPointer<NotchInboxStore> self(this);
    m_notifications.authorizationStatus([self](int status) {
        if (self)
            self->setAuthorization(status);
    });
}
