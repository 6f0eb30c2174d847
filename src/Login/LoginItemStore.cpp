/*
 * Mirrors the login item service's status into a switch value and turns the outcome of each change
 * into a notice. The value shown is what the service reports afterwards, not what was asked for.
 */
#include "Login/LoginItemStore.h"

#include "Alerts/NotchInboxStore.h"
#include "Foundation/MainQueue.h"
#include "platform/LaunchAtLogin.h"
#include "platform/LoginItemService.h"
#include "platform/PlatformAdvice.h"

LoginItemStore::LoginItemStore(LoginItemService& service, NotchInboxStore& inbox, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_inbox(inbox)
{
}

void LoginItemStore::start()
{
    MainQueue::assertMainThread();
    setLaunchesAtLogin(m_service.status() == LoginItemService::Enabled);
    MainQueue::async(this, [this] { m_acceptToggle = true; });
}

void LoginItemStore::setLaunchAtLogin(bool on)
{
    MainQueue::assertMainThread();
    // The equality test also ends the echo when a view writes back the value it was just notified
    // of.
    if (!m_acceptToggle || on == m_launchesAtLogin)
        return;
    const std::optional<QString> error = LaunchAtLogin::setEnabled(m_service, on);
    // Read back even after an error: turning on with approval pending gives RequiresApproval, so
    // the switch stays false.
    const LoginItemService::Status status = m_service.status();
    setLaunchesAtLogin(status == LoginItemService::Enabled);
    if (error)
        post(PlatformAdvice::loginItemFailed() + QLatin1Char(' ') + *error);
    else if (status == LoginItemService::RequiresApproval)
        post(PlatformAdvice::loginItemNeedsApproval());
    else
        setNotice(std::nullopt);
}

// Repeating the same text emits no noticeChanged, yet still posts to the inbox again.
void LoginItemStore::post(const QString& text)
{
    setNotice(text);
    m_inbox.post(NotchAlert::Kind::System, QStringLiteral("Login Items"), text, true);
}

void LoginItemStore::setLaunchesAtLogin(bool on)
{
    if (on == m_launchesAtLogin)
        return;
    // Stored before the signal, so slots read the new value.
    m_launchesAtLogin = on;
    emit launchesAtLoginChanged();
}

void LoginItemStore::setNotice(const std::optional<QString>& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}
