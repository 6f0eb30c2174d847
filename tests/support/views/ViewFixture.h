#pragma once

#include "UI/AppController.h"
#include "app/AppServices.h"
#include "platform/DesktopWindows.h"
#include "support/FakePlatform.h"

#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>

// A desktop that keeps no window states (the island's own tests and
// scenes need none).
class NoDesktopStates : public DesktopWindows {
public:
    void makeAccessory(QWindow&) override {}
};

// Stands in for the island's controller in view tests: counts what the
// views ask of it.
class FakeController : public IslandCommands {
    Q_OBJECT

public:
    int earMenus = 0;
    int quits = 0;

    // Dropped files go through the island's own rule (set by the fixture).
    std::function<bool(const QList<QUrl>&)> drops;

    void showEarMenu() override { ++earMenus; }
    void quit() override { ++quits; }
    bool dropFiles(const QList<QUrl>& urls) override { return drops && drops(urls); }
};

// A view test's island: every store of the program on fake platform
// services (not started), a stand-in controller and a window showing one
// view of Tessermoor.UI, with helpers to find its items by objectName and
// to click and drag them. Needs a QGuiApplication (offscreen or a display).
class ViewFixture {
public:
    ViewFixture();
    ~ViewFixture();

    FakePlatform& platform() { return *m_platform; }
    AppServices& services() { return *m_services; }
    FakeController& controller() { return m_controller; }
    // The island's controller on the same stores, for the rules it holds
    // (the heights it asks for, dropped files).
    AppController& island() { return *m_island; }

    // The controller and every store, under the names the root view takes
    // them by ("engine", "chrome", "controller", "clipboard", "tray", …).
    QVariantMap stores();
    // Every store of `services`, as the island's controller takes them.
    static AppController::Stores storesOf(AppServices& services);

    // Shows `view` (a type of Tessermoor.UI such as "NotchRootView" or
    // "VolumeView") with these required properties, `size` large; false,
    // with the errors logged, when it does not load.
    bool load(const QString& view, const QVariantMap& properties, const QSize& size = QSize(480, 420));
    // The root view with every store.
    bool loadRoot(const QSize& size = QSize(480, 420)) { return load(QStringLiteral("NotchRootView"), stores(), size); }

    QQuickView& window() { return *m_window; }
    QQuickItem* root() const { return m_window ? m_window->rootObject() : nullptr; }

    // The first item (or object) below the root with this objectName that
    // is visible, if any is, else the first one; null when none exists.
    QQuickItem* item(const QString& objectName) const;
    QObject* object(const QString& objectName) const;
    // Every item below `item` in the visual tree.
    static QList<QQuickItem*> itemsUnder(QQuickItem* item);
    // Whether an item with this objectName is visible, with every parent.
    bool shows(const QString& objectName) const;

    // Presses and releases at `point` of `item` (its centre by default),
    // through the window as a user's click would arrive.
    bool click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton, QPointF point = {-1, -1});
    bool click(const QString& objectName, Qt::MouseButton button = Qt::LeftButton);
    bool doubleClick(QQuickItem* item);
    // Opens the menu of the row `row` with a right click and picks its
    // entry `entry`; false when either does not show.
    bool pick(const QString& row, const QString& entry);
    // Picks the entry `entry` of the menu that is opening; false when it
    // does not show.
    bool pickShown(const QString& entry);
    // Presses at `from`, moves in steps to `to` and releases, in `item`'s
    // coordinates.
    bool drag(QQuickItem* item, QPointF from, QPointF to);

    // Drags file URLs onto `item`'s centre, as a file manager would, and
    // drops them; whether the drop was accepted.
    bool dropFiles(QQuickItem* item, const QList<QUrl>& urls);
    // Moves a file drag over `item` without dropping, and leaves again.
    void hoverFiles(QQuickItem* item, const QList<QUrl>& urls);

private:
    QPoint scenePoint(QQuickItem* item, QPointF point) const;
    bool dragFiles(QQuickItem* item, const QList<QUrl>& urls, bool drop);

    QTemporaryDir m_folder;
    std::unique_ptr<FakePlatform> m_platform;
    std::unique_ptr<AppServices> m_services;
    NoDesktopStates m_desktop;
    // The island's controller without its window, for the rules the views
    // hand it.
    std::unique_ptr<AppController> m_island;
    FakeController m_controller;
    std::unique_ptr<QQuickView> m_window;
};
