#pragma once

#include "platform/Workspace.h"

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
};
