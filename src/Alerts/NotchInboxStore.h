#pragma once

#include "Foundation/JsonFile.h"
#include "Foundation/KeyedListModel.h"
#include "Alerts/NotchAlert.h"
#include "platform/SystemNotifications.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

// The program's notices: at most 40, newest first, kept in
// <support folder>/Alerts/inbox.json and mirrored as system banners while
// shouldBanner allows. Every part of the program posts its notices here.
// A click on a banner asks, through openAlertsRequested, for the island to
// open on the alerts module. Main thread only.
class NotchInboxStore : public QObject {
    Q_OBJECT
    // The alerts for views, one row per alert, keyed by id.
    Q_PROPERTY(KeyedListModelBase* items READ itemModel CONSTANT)
    Q_PROPERTY(int authorization READ authorization NOTIFY authorizationChanged)
    // The user turned our banners off.
    Q_PROPERTY(bool bannersDenied READ bannersDenied NOTIFY authorizationChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY itemsChanged)

public:
    static constexpr int limit = 40;
    static inline const QString folderName = QStringLiteral("Alerts");
    static inline const QString fileName = QStringLiteral("inbox.json");

    // Banners go through `notifications`, which must outlive the store.
    explicit NotchInboxStore(SystemNotifications& notifications, QObject* parent = nullptr);

    // Loads the inbox, reads the banner authorization and starts listening
    // for banner clicks. Does not ask for permission.
    void start();

    void post(NotchAlert::Kind kind, const QString& title, const QString& body, bool banner);
    // Posts an "audio" alert unless the same text was the last one posted;
    // an absent or empty message forgets the last text.
    void noteCaptureWarning(const std::optional<QString>& message);
    void noteTrayAdded(int count, const QStringList& names);

    Q_INVOKABLE void markRead(const QString& id);
    Q_INVOKABLE void markAllRead();
    Q_INVOKABLE void dismiss(const QString& id);
    Q_INVOKABLE void clearAll();
    // Asks for banner permission at most once per run.
    Q_INVOKABLE void requestAuthorizationIfNeeded();

    const QList<NotchAlert>& items() const { return m_items; }
    KeyedListModel<NotchAlert>* itemModel() const { return m_itemModel; }
    // SystemNotifications::AuthorizationStatus values.
    int authorization() const { return m_authorization; }
    bool bannersDenied() const { return m_authorization == SystemNotifications::denied; }
    int unreadCount() const;

    // Asked before every banner; true until replaced.
    void setShouldBanner(std::function<bool()> shouldBanner);

    std::optional<QString> lastCaptureWarning() const { return m_lastCaptureWarning; }
    void setLastCaptureWarning(const std::optional<QString>& warning) { m_lastCaptureWarning = warning; }

    QString filePath() const;

Q_SIGNALS:
    void itemsChanged();
    void authorizationChanged();
    // The user clicked one of our banners.
    void openAlertsRequested();

private:
    void setItems(QList<NotchAlert> items);
    void setAuthorization(int status);
    void save();
    void deliverSystemBanner(const NotchAlert& alert);
    void refreshAuthorization();

    SystemNotifications& m_notifications;
    JsonListFile<NotchAlert> m_file;
    QList<NotchAlert> m_items;
    KeyedListModel<NotchAlert>* m_itemModel;
    int m_authorization = 0;
    std::function<bool()> m_shouldBanner = [] { return true; };
    std::optional<QString> m_lastCaptureWarning;
    bool m_askedAuth = false;
};
