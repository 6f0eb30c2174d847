#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

// Records what the program asked the desktop to open; only the addresses in
// `openable` (and the sound settings, when `hasSoundSettings`) succeed.
class FakeWorkspace : public Workspace {
public:
    QSet<QString> openable;
    bool hasSoundSettings = true;
    QStringList opened; // every address tried, in order
    QStringList revealed;
    int soundSettingsOpened = 0;
    QHash<QString, QImage> icons; // by file path
    QStringList iconsAsked; // every path asked for, in order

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

    bool openSoundSettings() override
    {
        if (hasSoundSettings)
            ++soundSettingsOpened;
        return hasSoundSettings;
    }

    QImage icon(const QString& path, int extent) override
    {
        iconsAsked << path;
        const QImage image = icons.value(path);
        return image.isNull() ? image : image.scaled(extent, extent);
    }
};
