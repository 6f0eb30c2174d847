#pragma once

#include <QObject>
#include <QString>

// The application-wide notification centre: parts of the program that do not
// know each other announce named events here. Main thread only.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    static NotificationCenter& shared();

    void post(const QString& name);

Q_SIGNALS:
    void posted(const QString& name);
};
