#include "UI/AppController.h"

#include "UI/IslandMetrics.h"

#include "Audio/MixerEngine.h"
#include "Login/LoginItemStore.h"
#include "Clipboard/ClipboardStore.h"
#include "Foundation/ImageSources.h"
#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "Companion/CompanionRelay.h"
#include "Hub/LocalHub.h"
#include "Share/ShareActions.h"
#include "Media/NowPlayingStore.h"
#include "Alerts/NotchInboxStore.h"
#include "Plugins/PluginStore.h"
#include "Tray/FileTrayStore.h"
#include "UI/IconCache.h"
#include "UI/IslandChrome.h"
#include "UI/IslandMover.h"
#include "UI/IslandPanel.h"
#include "UI/MediaArtworkProvider.h"
#include "UI/QRCode.h"
#include "UI/ScreenSpace.h"
#include "UI/IslandMenu.h"
#include "UI/StatusItem.h"
#include "UI/TrayThumbnailProvider.h"
#include "UI/WindowFrameClock.h"
#include "platform/DesktopWindows.h"
#include "platform/SystemTray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QScreen>
#include <QTimer>

namespace {

// A tray icon's click that comes this soon after a click elsewhere closed
// the island was that same click (the tray's panel took the focus first):
// it must not open the island again.
constexpr qint64 sameClickMs = 400;

// How long the first layout waits for the tray's answer at most.
constexpr int traySettleMs = 2000;

} // namespace

// Runs its action when any signal of a store it is connected to arrives:
// the connections are queued, so the action sees the store's new state.
class StoreWatch : public QObject {
    Q_OBJECT

public:
    explicit StoreWatch(std::function<void()> action)
        : m_action(std::move(action))
    {}

public Q_SLOTS:
    void changed() { m_action(); }

private:
    std::function<void()> m_action;
};

AppController::AppController(const Stores& stores, DesktopWindows& desktop, QObject* parent)
    : IslandCommands(parent)
    , m_stores(stores)
    , m_desktop(desktop)
{}

AppController::~AppController()
{
    stop();
    // The mover and the clock refer to the panel: they go first.
    m_mover.reset();
    m_clock.reset();
}

bool AppController::buildViews()
{
    MainQueue::assertMainThread();
    m_panel = std::make_unique<IslandPanel>();
    m_clock = std::make_unique<WindowFrameClock>(*m_panel);
    m_mover = std::make_unique<IslandMover>(*m_panel, *m_clock, *m_stores.chrome);
    connect(m_panel.get(), &IslandPanel::escapePressed, this, &AppController::escape);
    m_panel->setFileDrops({.entered = [this] { handleFileDragEntered(); },
                           .dropped = [this](const QList<QUrl>& files) { return dropFiles(files); },
                           .ended = [this] { fileDragEnded(); }});
    m_statusItem = std::make_unique<StatusItem>();
    // The tray's host waits for the click's answer (some hosts for a few
    // seconds only): it is answered at once, and the island opens on the
    // next turn of the event loop.
    connect(m_statusItem.get(), &StatusItem::activated, this, &AppController::toggleFromStatusItem,
            Qt::QueuedConnection);
    connect(this, &AppController::earGlyphChanged, m_statusItem.get(), [this] { m_statusItem->setGlyph(earGlyph()); });
    // Where the desktop tells of no other program's clicks, a click
    // elsewhere shows only as the panel losing activation, with the pointer
    // outside it.
    connect(m_panel.get(), &QWindow::activeChanged, this, [this] {
        if (!m_watchingReleases && !m_panel->isActive())
            collapseIfOutside();
    });
    addImageProviders(*m_panel->engine(), m_stores);
    if (!m_panel->load(viewProperties(m_stores, this)))
        return false;
    // The window system's window is made now, hidden: the first opening
    // from a tray icon costs no more than the later ones.
    m_panel->create();
    return true;
}

void AppController::addImageProviders(QQmlEngine& engine, const Stores& stores)
{
    engine.addImageProvider(ImageSources::qrCode, new QRCodeImageProvider);
    if (stores.workspace)
        engine.addImageProvider(ImageSources::appIcon, new AppIconProvider(*stores.workspace));
    if (stores.fileTray)
        engine.addImageProvider(ImageSources::trayThumbnail, new TrayThumbnailProvider(stores.fileTray));
    if (stores.nowPlaying)
        engine.addImageProvider(ImageSources::mediaArtwork,
                                new MediaArtworkProvider(stores.nowPlaying->artworkCache()));
}

QVariantMap AppController::viewProperties(const Stores& stores, IslandCommands* controller)
{
    const auto object = [](QObject* store) { return QVariant::fromValue(store); };
    return {{QStringLiteral("engine"), object(stores.engine)},
            {QStringLiteral("chrome"), object(stores.chrome)},
            {QStringLiteral("login"), object(stores.login)},
            {QStringLiteral("controller"), object(controller)},
            {QStringLiteral("clipboard"), object(stores.clipboard)},
            {QStringLiteral("tray"), object(stores.fileTray)},
            {QStringLiteral("cloud"), object(stores.cloud)},
            {QStringLiteral("inbox"), object(stores.inbox)},
            {QStringLiteral("hub"), object(stores.hub)},
            {QStringLiteral("relay"), object(stores.relay)},
            {QStringLiteral("plugins"), object(stores.plugins)},
            {QStringLiteral("nowPlaying"), object(stores.nowPlaying)},
            {QStringLiteral("sharing"), object(stores.sharing)}};
}

void AppController::subscribe()
{
    using Module = IslandModule;
    const auto activeIs = [chrome = m_stores.chrome](std::initializer_list<Module> modules) {
        return [chrome, list = std::vector<Module>(modules)] {
            return std::find(list.begin(), list.end(), chrome->activeModule()) != list.end();
        };
    };
    // A meter tick (several a second) never changes the island's size.
    watch(m_stores.engine, [] { return true; }, {QByteArrayLiteral("metersChanged")});
    connect(m_stores.engine, &MixerEngine::symbolNameChanged, this, &AppController::earGlyphChanged);
    m_subscriptions.push_back(connect(
        m_stores.chrome, &IslandChrome::activeModuleChanged, this, [this] { layout(true); }, Qt::QueuedConnection));
    // The share module's mode decides which controls show over its list.
    m_subscriptions.push_back(connect(
        m_stores.chrome, &IslandChrome::shareWorldwideChanged, this,
        [this, shareShown = activeIs({Module::Share})] {
            if (shareShown())
                layout(true);
        },
        Qt::QueuedConnection));
    m_subscriptions.push_back(connect(
        m_stores.chrome, &IslandChrome::isExpandedChanged, this, [this] { layout(true); }, Qt::QueuedConnection));
    // The login item's notice shows under every module.
    watch(m_stores.login, [] { return true; });
    watch(m_stores.clipboard, activeIs({Module::Clipboard}));
    // The share module lists the tray's files and the cloud links too.
    watch(m_stores.fileTray, activeIs({Module::Files, Module::Share}));
    watch(m_stores.cloud, activeIs({Module::Share}));
    watch(m_stores.inbox, activeIs({Module::Alerts}));
    watch(m_stores.hub, activeIs({Module::Share, Module::Companion}));
    watch(m_stores.relay, activeIs({Module::Companion}));
    watch(m_stores.plugins, activeIs({Module::Plugins}));
    watch(m_stores.nowPlaying, activeIs({Module::Media}));
    watchDesktop();
}

// Every signal the store declares (its published changes), but those named
// in `ignored`, relays out the island one main-loop turn later while
// `applies` holds.
void AppController::watch(QObject* store, std::function<bool()> applies, const QList<QByteArray>& ignored)
{
    if (!store)
        return;
    auto watch = std::make_unique<StoreWatch>([this, applies = std::move(applies)] {
        if (applies())
            layout(true);
    });
    const QMetaMethod slot = watch->metaObject()->method(watch->metaObject()->indexOfSlot("changed()"));
    const QMetaObject* type = store->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        if (method.methodType() == QMetaMethod::Signal && !ignored.contains(method.name()))
            m_subscriptions.push_back(connect(store, method, watch.get(), slot, Qt::QueuedConnection));
    }
    m_watches.push_back(std::move(watch));
}

void AppController::watchDesktop()
{
    // A screen change may come with a new panel, and with it a tray; a
    // tray may also come or go by itself.
    const auto relayout = [this] { desktopChanged(); };
    const auto watchScreen = [this, relayout](QScreen* screen) {
        m_subscriptions.push_back(connect(screen, &QScreen::geometryChanged, this, relayout));
        m_subscriptions.push_back(connect(screen, &QScreen::availableGeometryChanged, this, relayout));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    m_subscriptions.push_back(
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [relayout, watchScreen](QScreen* screen) {
            watchScreen(screen);
            relayout();
        }));
    m_subscriptions.push_back(connect(qGuiApp, &QGuiApplication::screenRemoved, this, relayout));
    m_subscriptions.push_back(connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, relayout));
    if (m_systemTray)
        m_subscriptions.push_back(connect(m_systemTray, &SystemTray::changed, this, relayout));
}

void AppController::desktopChanged()
{
    if (m_waitingForTray && m_systemTray->settled())
        m_waitingForTray = false;
    // Asked again by the next layout that needs to know.
    m_hasSystemTray.reset();
    layout(false);
}

// Only the automatic style follows the tray: the others never ask it, so a
// start in notch or tray style spends nothing on the question.
bool AppController::trayAvailable(IslandStyle style)
{
    if (style != IslandStyle::Auto)
        return false;
    if (!m_hasSystemTray)
        m_hasSystemTray = m_systemTray && m_systemTray->available();
    return *m_hasSystemTray;
}

// In the automatic style the first layout waits for the tray's answer
// (at most traySettleMs), so a start under a tray shows no notch first.
void AppController::show()
{
    const IslandStyleSettings settings = IslandStyleSettings::read(*m_stores.preferences);
    if (settings.style == IslandStyle::Auto && m_systemTray) {
        m_systemTray->available();
        if (!m_systemTray->settled()) {
            m_waitingForTray = true;
            QTimer::singleShot(traySettleMs, this, [this] {
                if (std::exchange(m_waitingForTray, false))
                    desktopChanged();
            });
            return;
        }
    }
    desktopChanged();
}

void AppController::stop()
{
    removeMonitors();
    for (const QMetaObject::Connection& connection : m_subscriptions)
        disconnect(connection);
    m_subscriptions.clear();
    m_watches.clear();
    if (m_mover) {
        ShelfAnimation& shelf = m_mover->shelf();
        shelf.end();
        shelf.setHeld(false);
        shelf.setTracksHost(false);
    }
}

void AppController::layout(bool animated)
{
    MainQueue::assertMainThread();
    // Until the tray has answered, whatever changes is laid out with the
    // answer.
    if (!m_panel || m_waitingForTray)
        return;
    const Desktop desktop = Desktop::current();
    if (desktop.screens.isEmpty())
        return; // no screen to show the island on; a screen change lays out again
    const IslandStyleSettings settings = IslandStyleSettings::read(*m_stores.preferences);
    const std::optional<Notch> notch = NotchLocator::locate(desktop.screens, settings, trayAvailable(settings.style));
    if (notch)
        m_statusItem->remove();
    else {
        if (!m_statusMenu)
            m_statusMenu = makeMenu();
        m_statusItem->ensure(earGlyph(), m_statusMenu.get());
    }
    const bool expanded = m_stores.chrome->isExpanded();
    // Only opening and closing animate; content and screen changes apply at once.
    const bool animate = animated && expanded != m_lastExpanded;
    if (!expanded && m_stores.chrome->infoOpen())
        m_stores.chrome->setInfoOpen(false);
    placeIsland(notch, desktop, animate);
    if (expanded)
        installMonitors();
    else
        removeMonitors();
    // Opened: typing and Escape go to the island; closed, back to where
    // they went before.
    if (expanded != m_lastExpanded && m_panel->isVisible())
        m_desktop.setTakesKeyboard(*m_panel, expanded);
    if (expanded && !m_lastExpanded && m_panel->isVisible())
        m_panel->requestActivate();
    m_lastExpanded = expanded;
    Q_EMIT laidOut();
}

void AppController::placeIsland(const std::optional<Notch>& notch, const Desktop& desktop, bool animated)
{
    const bool expanded = m_stores.chrome->isExpanded();
    const bool wasVisible = m_panel->isVisible();
    if (notch) {
        if (!m_panel->flushTop()) {
            m_panel->setFlushTop(true);
            m_mover->shelf().layout();
        }
        m_mover->move(IslandFrames::islandFrame(*notch, expanded, contentHeight()), animated);
    } else {
        if (m_panel->flushTop()) {
            m_panel->setFlushTop(false);
            m_mover->shelf().layout();
        }
        if (!expanded) {
            // Under a tray icon the collapsed island is not shown at all.
            m_mover->forget();
            m_panel->hide();
            return;
        }
        m_mover->move(statusFrame(desktop), animated);
    }
    if (!wasVisible)
        showPanel();
}

QRectF AppController::statusFrame(const Desktop& desktop) const
{
    IslandFrames::StatusAnchor anchor;
    if (const auto icon = m_statusItem->iconGeometry())
        anchor.icon = desktop.space.toPoints(*icon);
    else if (const auto click = m_statusItem->clickPoint())
        anchor.pointer = desktop.space.toPoints(*click);
    const QSizeF size(IslandFrames::statusWidth, contentHeight());
    return IslandFrames::statusFrame(size, anchor, desktop.screens);
}

void AppController::toggleFromStatusItem()
{
    const bool expanded = m_stores.chrome->isExpanded();
    if (!expanded && m_collapsedOutside.isValid() && m_collapsedOutside.elapsed() < sameClickMs)
        return;
    m_stores.chrome->setExpanded(!expanded);
    layout(true);
}

void AppController::toggle()
{
    m_stores.chrome->setExpanded(!m_stores.chrome->isExpanded());
    layout(true);
}

void AppController::open(std::optional<IslandModule> module)
{
    if (module)
        m_stores.chrome->setActiveModule(*module);
    // Already open, a change of module lays the island out by itself.
    if (m_stores.chrome->isExpanded())
        return;
    m_stores.chrome->setExpanded(true);
    layout(true);
}

void AppController::handleFileDragEntered()
{
    m_stores.chrome->setFileDragActive(true);
    if (m_stores.chrome->isExpanded())
        return;
    m_stores.chrome->setExpanded(true);
    layout(true);
}

void AppController::fileDragEnded()
{
    m_stores.chrome->setFileDragActive(false);
}

bool AppController::dropFiles(const QList<QUrl>& urls)
{
    QList<QUrl> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files << url;
    if (files.isEmpty())
        return false;
    m_stores.fileTray->ingest(files);
    m_stores.chrome->setActiveModule(IslandModule::Files);
    handleFileDragEntered();
    return true;
}

void AppController::showPanel()
{
    m_desktop.makeAccessory(*m_panel);
    m_panel->show();
    m_panel->raise();
    // The window was laid out while hidden: the outline fills it.
    m_mover->shelf().layout();
}

// While the island is open, every left-button release anywhere (in a
// window that took the focus meanwhile too) may close it.
void AppController::installMonitors()
{
    if (m_watchingReleases)
        return;
    m_watchingReleases = m_desktop.watchReleases([this] {
        m_stores.chrome->setFileDragActive(false);
        // The release of a press on the island (one that dragged a file
        // out too) is no click elsewhere.
        if (!m_panel->takeLeftPress())
            collapseIfOutside();
    });
}

void AppController::removeMonitors()
{
    if (!std::exchange(m_watchingReleases, false))
        return;
    m_desktop.stopWatchingReleases();
}

void AppController::collapseIfOutside()
{
    if (!m_stores.chrome->isExpanded() || m_stores.chrome->fileDragActive())
        return;
    const QPoint pointer = QCursor::pos();
    // Inside the panel, or in a menu or another window of ours, the click was ours.
    for (const QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->geometry().contains(pointer))
            return;
    m_stores.chrome->setInfoOpen(false);
    m_stores.chrome->setExpanded(false);
    m_collapsedOutside.start();
    layout(true);
}

void AppController::escape()
{
    if (m_stores.chrome->infoOpen()) {
        m_stores.chrome->setInfoOpen(false);
        return;
    }
    m_stores.chrome->setExpanded(false);
    layout(true);
}

double AppController::contentHeight() const
{
    const MixerEngine& engine = *m_stores.engine;
    const bool notice = m_stores.login->notice().has_value();
    switch (m_stores.chrome->activeModule()) {
    case IslandModule::Volume:
        return ContentHeight::volume(int(engine.apps().size()), engine.captureWarning().has_value(), notice);
    case IslandModule::Clipboard:
        return ContentHeight::clipboard(int(m_stores.clipboard->shownItems().size()), notice);
    case IslandModule::Files:
        return ContentHeight::files(int(m_stores.fileTray->items().size()), notice);
    case IslandModule::Media:
        return ContentHeight::media(notice, m_stores.nowPlaying->playerModel()->count() > 1);
    case IslandModule::Share:
        return ContentHeight::share(
            int(m_stores.fileTray->items().size() + m_stores.cloud->links().size() + m_stores.hub->shareLinks().size()),
            notice,
            !m_stores.cloud->lastError().value_or(QString()).isEmpty()
                || !m_stores.hub->lastError().value_or(QString()).isEmpty(),
            m_stores.chrome->shareWorldwide());
    case IslandModule::Companion:
        return ContentHeight::companion(notice);
    case IslandModule::Alerts:
        return ContentHeight::alerts(int(m_stores.inbox->items().size()), notice);
    case IslandModule::Plugins:
        return ContentHeight::plugins(int(m_stores.plugins->plugins().size()), notice,
                                      int(m_stores.plugins->unreadable().size()));
    }
    return IslandSizes::earHeight;
}

QString AppController::earGlyph() const
{
    const QString symbol = m_stores.engine->symbolName();
    if (symbol == QLatin1String("speaker.slash.fill"))
        return QStringLiteral("volume_off");
    if (symbol == QLatin1String("speaker.wave.1.fill"))
        return QStringLiteral("volume_down");
    return QStringLiteral("volume_up");
}

// The ear's and the tray icon's context menu (one each: a menu the tray
// exports cannot pop up as the ear's).
std::unique_ptr<QMenu> AppController::makeMenu()
{
    auto menu = std::make_unique<QMenu>();
    IslandMenu::style(*menu);
    QAction* login = menu->addAction(QString());
    connect(login, &QAction::triggered, this,
            [this] { m_stores.login->setLaunchAtLogin(!m_stores.login->launchesAtLogin()); });
    const auto name
        = [this] { return m_stores.login->launchesAtLogin() ? tr("Don’t Open at Login") : tr("Open at Login"); };
    login->setText(name());
    connect(menu.get(), &QMenu::aboutToShow, this, [login, name] { login->setText(name()); });
    menu->addSeparator();
    connect(menu->addAction(tr("Quit Tessermoor")), &QAction::triggered, this, &AppController::quitRequested);
    return menu;
}

void AppController::showEarMenu()
{
    if (!m_earMenu)
        m_earMenu = makeMenu();
    m_earMenu->popup(QCursor::pos());
}

#include "AppController.moc"
