#pragma once

#include <QString>

#include <functional>

// The desktop's notification banners.
class SystemNotifications {
public:
    enum AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2 };

    virtual ~SystemNotifications() = default;

    // Answers with an AuthorizationStatus value, later, on the main thread.
    virtual void authorizationStatus(std::function<void(int)> completion) = 0;
    // Asks the user for permission where the desktop has such a thing;
    // `completion` runs on the main thread once answered.
    virtual void requestAuthorization(std::function<void()> completion) = 0;
    // Shows a banner now; failures are not reported.
    virtual void add(const QString& identifier, const QString& title, const QString& body) = 0;
    // Called on the main thread with a banner's identifier when the user
    // clicks it.
    virtual void setDidReceive(std::function<void(const QString& identifier)> handler) = 0;
    // Called on the main thread when the desktop's notification service
    // starts or goes away, so the authorization may have changed.
    virtual void setServiceChanged(std::function<void()> handler) = 0;
};
