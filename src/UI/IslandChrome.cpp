/*
 * Holds the interface flags and the selected module that views bind to. The constructor restores
 * the module from the preferences. The setters check that they are on the main thread and update
 * the field before they emit, so an observer that reads the property back gets the new value.
 */
#include "UI/IslandChrome.h"

#include "Foundation/MainQueue.h"
#include "Foundation/Preferences.h"

const QString IslandChrome::moduleKey = QStringLiteral("islandModule");

IslandChrome::IslandChrome(Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
{
    const std::optional<QString> stored = m_preferences.string(moduleKey);
    // A stored string that names no module falls back to Volume; with nothing stored, the field
    // keeps its initial value, also Volume.
    if (stored)
        m_activeModule = IslandModules::fromRaw(*stored).value_or(IslandModule::Volume);
}

void IslandChrome::setInfoOpen(bool open)
{
    MainQueue::assertMainThread();
    m_infoOpen = open;
    Q_EMIT infoOpenChanged();
}

void IslandChrome::setShelfIdle(bool idle)
{
    MainQueue::assertMainThread();
    m_shelfIdle = idle;
    Q_EMIT shelfIdleChanged();
}

void IslandChrome::setShelfReady(bool ready)
{
    MainQueue::assertMainThread();
    m_shelfReady = ready;
    Q_EMIT shelfReadyChanged();
}

void IslandChrome::setFileDragActive(bool active)
{
    MainQueue::assertMainThread();
    m_fileDragActive = active;
    Q_EMIT fileDragActiveChanged();
}

void IslandChrome::setShareWorldwide(bool worldwide)
{
    MainQueue::assertMainThread();
    // Writing the mode already held ends here, without a signal.
    if (m_shareWorldwide == worldwide)
        return;
    m_shareWorldwide = worldwide;
    Q_EMIT shareWorldwideChanged();
}

void IslandChrome::setActiveModule(IslandModule module)
{
    MainQueue::assertMainThread();
    if (m_activeModule != module) {
        m_activeModule = module;
        m_preferences.setValue(moduleKey, IslandModules::rawValue(module));
    }
    Q_EMIT activeModuleChanged();
}
