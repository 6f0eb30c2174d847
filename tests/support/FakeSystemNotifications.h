#pragma once

#include "Foundation/MainQueue.h"
#include "platform/SystemNotifications.h"

#include <QList>
#include <QObject>

// Banners kept in a list; answers arrive one main-loop turn later, as the
// desktop's would.
class FakeSystemNotifications : public QObject, public SystemNotifications {
public:
    struct Banner {
        QString identifier;
        QString title;
        QString body;
    };

    int status = authorized;
    int authorizationRequests = 0;
    QList<Banner> banners;
    std::function<void(const QString&)> didReceive;

    void authorizationStatus(std::function<void(int)> completion) override
    {
        MainQueue::async(this, [this, completion] { completion(status); });
    }
    void requestAuthorization(std::function<void()> completion) override
    {
        ++authorizationRequests;
        MainQueue::async(this, std::move(completion));
    }
    void add(const QString& identifier, const QString& title, const QString& body) override
    {
        banners.append({identifier, title, body});
    }
    void setDidReceive(std::function<void(const QString&)> handler) override { didReceive = std::move(handler); }
    void setServiceChanged(std::function<void()> handler) override { serviceChanged = std::move(handler); }

    // The service starts or stops: the status changes and the store hears.
    void changeService(int newStatus)
    {
        status = newStatus;
        if (serviceChanged)
            serviceChanged();
    }
    std::function<void()> serviceChanged;
};
