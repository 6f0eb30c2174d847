#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

#include <future>
#include <memory>
#include <mutex>

// Records what the program asked the desktop to open; only the addresses in
// `openable` succeed.
class FakeWorkspace : public Workspace {
public:
    QSet<QString> openable;
    QStringList opened; // every address tried, in order
    QStringList revealed;
    int soundSettingsOpened = 0;
    QHash<QString, QImage> icons; // by file path; set before icons are asked for
    // Icons are asked for on workers; while `iconGate` is set, they wait for
    // it, as a read from a FIFO or a hung mount would.
    std::shared_future<void> iconGate;

    bool openUrl(const QUrl& url) override
    {
        opened << url.toString();
        return openable.contains(url.toString());
    }

    bool revealFile(const QString& path) override
    {
        revealed << path;
        return true;
    }

    void openSoundSettings() override
    {
        ++soundSettingsOpened;
    }

    QImage icon(const QString& path, int extent) override
    {
        {
            const std::lock_guard hold(*m_lock);
            m_iconsAsked << path;
        }
        if (iconGate.valid())
            iconGate.wait();
        const QImage image = icons.value(path);
        return image.isNull() ? image : image.scaled(extent, extent);
    }

    // Every path asked for, in order.
    QStringList iconsAsked() const
    {
        const std::lock_guard hold(*m_lock);
        return m_iconsAsked;
    }

private:
    // Shared, so a fake can be assigned afresh (the mutex itself cannot).
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
    QStringList m_iconsAsked;
};
