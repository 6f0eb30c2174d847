#pragma once

#include "UI/IslandCommands.h"
#include "UI/IslandFrames.h"
#include "UI/IslandModule.h"
#include "UI/NotchLocator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClipboardStore;
class CloudShare;
class CompanionRelay;
class DesktopWindows;
class FileTrayStore;
class IslandChrome;
class IslandMover;
class IslandPanel;
class LocalHub;
class LoginItemStore;
class MixerEngine;
class NotchInboxStore;
class NowPlayingStore;
class PluginStore;
class Preferences;
class QMenu;
class ShareActions;
class QQmlEngine;
class StatusItem;
class SystemTray;
class WindowFrameClock;
class Workspace;
struct Desktop;

// Owns the island's window and keeps it in step with the state: where it
// is, how big, whether it shows and whether a change animates. Whether the
// island is open is the chrome's `isExpanded`; whoever changes it (the ear,
// Escape, a click elsewhere, a request from another start) leaves the rest
// to layout(). Main thread only.
class AppController : public IslandCommands {
    Q_OBJECT
    // The ear's icon: a Material Icons ligature for the engine's symbol.
    Q_PROPERTY(QString earGlyph READ earGlyph NOTIFY earGlyphChanged)

public:
    // What the island shows and sizes itself by; all must outlive the controller.
    struct Stores {
        MixerEngine* engine = nullptr;
        IslandChrome* chrome = nullptr;
        LoginItemStore* login = nullptr;
        Preferences* preferences = nullptr;
        ClipboardStore* clipboard = nullptr;
        FileTrayStore* fileTray = nullptr;
        CloudShare* cloud = nullptr;
        NotchInboxStore* inbox = nullptr;
        LocalHub* hub = nullptr;
        CompanionRelay* relay = nullptr;
        PluginStore* plugins = nullptr;
        NowPlayingStore* nowPlaying = nullptr;
        ShareActions* sharing = nullptr;
        // Where application icons come from.
        Workspace* workspace = nullptr;
    };

    AppController(const Stores& stores, DesktopWindows& desktop, QObject* parent = nullptr);

    // What the root view is handed: the controller and every store, by the
    // names it takes them.
    static QVariantMap viewProperties(const Stores& stores, IslandCommands* controller);
    // The image providers views load pictures through.
    static void addImageProviders(QQmlEngine& engine, const Stores& stores);
    ~AppController() override;

    // The desktop's tray (for islandStyle "auto"), asked at start-up, on
    // each screen change and whenever it says it changed; not owned. None
    // is assumed until told otherwise.
    void setSystemTray(SystemTray* tray) { m_systemTray = tray; }

    // Start-up, in this order: the window and its views; the subscriptions
    // to the stores (delivered one main-loop turn later, and only for the
    // active module's store) and to screen changes; once the services run,
    // show() lays the island out at once and shows it.
    bool buildViews();
    void subscribe();
    void show();
    // Ends the outline's animation and every subscription.
    void stop();

    // Brings the window in line with the state; animated only when the
    // island opens or closes.
    void layout(bool animated);
    // The height the open island's content asks for.
    double contentHeight() const;

    IslandPanel& panel() { return *m_panel; }
    QString earGlyph() const;

    void showEarMenu() override;
    void quit() override { Q_EMIT quitRequested(); }

    // A file drag over the island: opens it, and keeps it open while the
    // drag lasts (a click elsewhere does not close it meanwhile).
    Q_INVOKABLE void handleFileDragEntered();
    Q_INVOKABLE void fileDragEnded();
    // Files dropped on the island go to the tray, shown in the files
    // module; false when none of `urls` is a local file.
    bool dropFiles(const QList<QUrl>& urls) override;

    // The tray icon's left click.
    void toggleFromStatusItem();
    // Requests from a later start of the program: a shortcut's `--toggle`,
    // `--open <module>`, or a second plain start (which opens the island).
    void toggle();
    void open(std::optional<IslandModule> module = std::nullopt);

Q_SIGNALS:
    void earGlyphChanged();
    // "Quit Tessermoor" was chosen.
    void quitRequested();
    // layout() has brought the window in line with the state.
    void laidOut();

private:
    void placeIsland(const std::optional<Notch>& notch, const Desktop& desktop, bool animated);
    QRectF statusFrame(const Desktop& desktop) const;
    std::unique_ptr<QMenu> makeMenu();
    void showPanel();
    void escape();
    // The watch for clicks in other programs, while the island is open.
    void installMonitors();
    void removeMonitors();
    // A click outside every window of ours closes the island (not while a
    // file is dragged onto it).
    void collapseIfOutside();
    void watch(QObject* store, std::function<bool()> applies, const QList<QByteArray>& ignored = {});
    void watchDesktop();
    // A screen or the tray changed: the style may be another now.
    void desktopChanged();
    // Whether a tray shows icons, for a layout in `style`.
    bool trayAvailable(IslandStyle style);

    Stores m_stores;
    DesktopWindows& m_desktop;
    SystemTray* m_systemTray = nullptr;
    // Unknown until a layout in the automatic style asks.
    std::optional<bool> m_hasSystemTray;
    std::unique_ptr<IslandPanel> m_panel;
    std::unique_ptr<WindowFrameClock> m_clock;
    std::unique_ptr<IslandMover> m_mover;
    std::unique_ptr<QMenu> m_earMenu;
    std::unique_ptr<QMenu> m_statusMenu;
    std::unique_ptr<StatusItem> m_statusItem;
    // Since a click elsewhere last closed the island.
    QElapsedTimer m_collapsedOutside;
    std::vector<QMetaObject::Connection> m_subscriptions;
    std::vector<std::unique_ptr<QObject>> m_watches;
    bool m_lastExpanded = false;
    bool m_watchingReleases = false;
    // The first layout waits for the tray's first answer.
    bool m_waitingForTray = false;
};
