/*
 * Sets up a MixerEngine on fakes for the hub's tests. The constructor first gives the fake
 * hardware an output and a playing stream for each application, then builds and starts the engine,
 * so these are in place from its start. Tests work through the public `engine` and look
 * applications up with app().
 */
#pragma once

#include "Audio/MixerEngine.h"
#include "Foundation/Preferences.h"
#include "Alerts/NotchInboxStore.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeLoginItemService.h"
#include "support/FakeNetworkInterfaces.h"
#include "support/FakePointerButtons.h"
#include "support/FakeProcessInfo.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeWorkspace.h"

#include <QTemporaryDir>

#include <memory>

// A mixer engine on a fake audio server whose output "Speakers" is at half
// volume and whose applications all play.
class FakeMixer {
public:
    struct App {
        QString id;
        QString name;
    };

    explicit FakeMixer(const QList<App>& apps)
        : m_preferences(m_dir.filePath(QStringLiteral("engine.conf")))
        , m_inbox(m_notifications)
    {
        m_hardware.addOutput(QStringLiteral("speakers"), QStringLiteral("Speakers"), 0.5f);
        // The process number ties a stream to its application, so both calls must use the same
        // one: the second app gets stream 101 and process 1001.
        for (int i = 0; i < apps.size(); ++i) {
            m_hardware.addStream(StreamIndex(100 + i), 1000 + i, true, apps[i].id);
            m_processes.addApplication(1000 + i, QStringLiteral("/opt/") + apps[i].id + QStringLiteral(".app"),
                                       apps[i].id, apps[i].name);
        }
        engine = std::make_unique<MixerEngine>(MixerEngine::Dependencies{
            &m_hardware, &m_processes, &m_preferences, &m_inbox, &m_workspace, &m_buttons});
        engine->start();
    }
    ~FakeMixer() { engine->stop(); }

    // Gives nullptr when the engine lists no application with exactly this id.
    const AudioApp* app(const QString& id) const
    {
        for (const AudioApp& app : engine->apps())
            if (app.id == id)
                return &app;
        return nullptr;
    }

private:
    // Order matters: m_preferences takes its path from m_dir, and m_inbox is built on
    // m_notifications.
    QTemporaryDir m_dir;
    FakeAudioHardware m_hardware;
    FakeProcessInfo m_processes;
    Preferences m_preferences;
    FakeSystemNotifications m_notifications;
    NotchInboxStore m_inbox;
    FakeLoginItemService m_loginItems;
    FakeWorkspace m_workspace;
    FakePointerButtons m_buttons;

public:
    // Declared last so that it is destroyed first, while the fakes whose addresses it holds still
    // exist.
    std::unique_ptr<MixerEngine> engine;
};
