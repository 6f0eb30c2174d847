#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

// A desktop thumbnailer service (org.freedesktop.thumbnails.Thumbnailer1) on a
// bus connection of its own: for every file it is asked about it writes a
// picture filled with `colour` into the freedesktop cache of $XDG_CACHE_HOME,
// then reports the request ready and finished, as tumbler does.
class FakeThumbnailService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.thumbnails.Thumbnailer1")

public:
    // Connects to the session bus at `address`; start() makes it answer.
    explicit FakeThumbnailService(const QString& address, QColor colour);
    ~FakeThumbnailService() override;

    bool start();
    void stop();

    QStringList askedUris; // every file asked about, in order
    QStringList askedFlavors;

public Q_SLOTS:
    Q_SCRIPTABLE uint Queue(const QStringList& uris, const QStringList& mimeTypes, const QString& flavor,
                            const QString& scheduler, uint handleToUnqueue);

Q_SIGNALS:
    Q_SCRIPTABLE void Ready(uint handle, const QStringList& uris);
    Q_SCRIPTABLE void Finished(uint handle);

private:
    QDBusConnection m_bus;
    QColor m_colour;
    uint m_lastHandle = 0;
};
