#pragma once

#include <QObject>
#include <QString>

#include <optional>

class LoginItemService;
class NotchInboxStore;

// Whether the program opens at login: the footer's switch and the ear's
// menu. A change that needs the user's attention is the notice under the
// footer, and is posted to the inbox. Main thread only.
class LoginItemStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)

public:
    LoginItemStore(LoginItemService& service, NotchInboxStore& inbox, QObject* parent = nullptr);

    // Reads the service's status; the switch is taken from the next turn of
    // the main loop on, so a value a view sets while it is built goes nowhere.
    void start();

    bool launchesAtLogin() const { return m_launchesAtLogin; }
    const std::optional<QString>& notice() const { return m_notice; }

    // Registers or removes the login item, unless `on` is what it is already.
    Q_INVOKABLE void setLaunchAtLogin(bool on);

Q_SIGNALS:
    void launchesAtLoginChanged();
    void noticeChanged();

private:
    QString noticeText() const { return m_notice.value_or(QString()); }
    void setLaunchesAtLogin(bool on);
    void setNotice(const std::optional<QString>& notice);
    void post(const QString& text);

    LoginItemService& m_service;
    NotchInboxStore& m_inbox;
    bool m_acceptToggle = false;
    bool m_launchesAtLogin = false;
    std::optional<QString> m_notice;
};
