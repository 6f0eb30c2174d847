#pragma once

#include "UI/IslandModule.h"

#include <QObject>

class Preferences;

// The island's shared interface state. The selected module survives restarts
// under the preference "islandModule". Main thread only.
//
// Every write notifies its observers, even one of the value already held: a
// banner click that selects the alerts module while it is active must still
// bring the island to it. The module is stored only when it changes.
class IslandChrome : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool infoOpen READ infoOpen WRITE setInfoOpen NOTIFY infoOpenChanged)
    Q_PROPERTY(bool shelfIdle READ shelfIdle WRITE setShelfIdle NOTIFY shelfIdleChanged)
    Q_PROPERTY(bool shelfReady READ shelfReady WRITE setShelfReady NOTIFY shelfReadyChanged)
    Q_PROPERTY(bool fileDragActive READ fileDragActive WRITE setFileDragActive NOTIFY fileDragActiveChanged)
    // The share module's mode: worldwide links, or Wi-Fi ones. Not stored:
    // the share view starts worldwide each time it is built.
    Q_PROPERTY(bool shareWorldwide READ shareWorldwide WRITE setShareWorldwide NOTIFY shareWorldwideChanged)
    Q_PROPERTY(
        IslandModules::IslandModule activeModule READ activeModule WRITE setActiveModule NOTIFY activeModuleChanged)

public:
    // Reads the stored module from `preferences`, which must outlive this object.
    explicit IslandChrome(Preferences& preferences, QObject* parent = nullptr);

    static const QString moduleKey; // "islandModule"

    bool infoOpen() const { return m_infoOpen; }
    bool shelfIdle() const { return m_shelfIdle; }
    bool shelfReady() const { return m_shelfReady; }
    bool fileDragActive() const { return m_fileDragActive; }
    bool shareWorldwide() const { return m_shareWorldwide; }
    IslandModule activeModule() const { return m_activeModule; }

    void setInfoOpen(bool open);
    void setShelfIdle(bool idle);
    void setShelfReady(bool ready);
    void setFileDragActive(bool active);
    void setShareWorldwide(bool worldwide);
    // Notifies always; stores the module's raw value only when it changes.
    void setActiveModule(IslandModule module);

Q_SIGNALS:
    void infoOpenChanged();
    void shelfIdleChanged();
    void shelfReadyChanged();
    void fileDragActiveChanged();
    void shareWorldwideChanged();
    void activeModuleChanged();

private:
    Preferences& m_preferences;
    bool m_infoOpen = false;
    bool m_shelfIdle = true;
    bool m_shelfReady = false;
    bool m_fileDragActive = false;
    bool m_shareWorldwide = true;
    IslandModule m_activeModule = IslandModule::Volume;
};
