#pragma once

#include "platform/InstanceChannel.h"

#include <QObject>

// The instance channel on the session bus: the instance owns the name
// `app.tessermoor.Tessermoor` and answers `Request(action, argument)` on
// /app/tessermoor/Tessermoor with an empty string when done, otherwise the
// reason. Under a QCoreApplication, main thread only.
class SessionBusInstance : public QObject, public InstanceChannel {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.tessermoor.Tessermoor")

public:
    static const QString serviceName;
    static const QString objectPath;

    explicit SessionBusInstance(QObject* parent = nullptr);
    ~SessionBusInstance() override;

    Claim claim(Handler handler) override;
    Reply send(const Command& request) override;

public Q_SLOTS:
    Q_SCRIPTABLE QString Request(const QString& action, const QString& argument);

private:
    Handler m_handler;
    bool m_owned = false;
};
