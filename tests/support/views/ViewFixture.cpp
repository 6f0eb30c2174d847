/*
 * Builds the program's stores on a fake platform, loads one QML view onto them in a window of its
 * own and drives it with synthetic mouse and drag events. load() has to succeed before items can
 * be found or clicked. Lookups by name walk the live object tree on each call, and the input
 * helpers turn an item's coordinates into window coordinates and send the events to the window, so
 * normal delivery decides which item gets them.
 */
#include "support/views/ViewFixture.h"

#include <QMimeData>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The QML module is a static plugin, which has to be imported explicitly for its types to be
// registered.
Q_IMPORT_QML_PLUGIN(Tessermoor_UIPlugin)

namespace {

const QString moduleFolder = QStringLiteral("qrc:/qt/qml/Tessermoor/UI/qml/");

// Walks up to the topmost parent, so one hidden ancestor hides the item. Null counts as shown,
// which is why callers check for it first.
bool isShown(const QQuickItem* item)
{
    for (; item; item = item->parentItem())
        if (!item->isVisible())
            return false;
    return true;
}

} // namespace

ViewFixture::ViewFixture()
    : m_platform(std::make_unique<FakePlatform>())
{
    // The preferences file lies in the fixture's temporary folder, so each fixture starts with its
    // own.
    m_services = std::make_unique<AppServices>(m_platform->services(), m_folder.filePath(QStringLiteral("prefs.conf")));
    m_island = std::make_unique<AppController>(storesOf(*m_services), m_desktop);
    m_controller.drops = [this](const QList<QUrl>& urls) { return m_island->dropFiles(urls); };
}

ViewFixture::~ViewFixture()
{
    // The views go before the stores they show.
    m_window.reset();
    // The island's controller holds pointers into the services, so it goes before them; the
    // platform, a member, outlives both.
    m_island.reset();
    m_services.reset();
}

AppController::Stores ViewFixture::storesOf(AppServices& services)
{
    // Designated initializers must keep the order in which the fields of Stores are declared.
    return {.engine = &services.engine(),
            .chrome = &services.chrome(),
            .login = &services.login(),
            .preferences = &services.preferences(),
            .clipboard = &services.clipboard(),
            .fileTray = &services.fileTray(),
            .cloud = &services.cloud(),
            .inbox = &services.inbox(),
            .hub = &services.hub(),
            .relay = &services.relay(),
            .plugins = &services.plugins(),
            .nowPlaying = &services.nowPlaying(),
            .sharing = &services.shareActions(),
            .workspace = services.platform().workspace};
}

QVariantMap ViewFixture::stores()
{
    // The views get the counting controller, not `m_island`, so a test can see what they asked
    // for.
    return AppController::viewProperties(storesOf(*m_services), &m_controller);
}

// Each call replaces the window, so item pointers from an earlier load no longer hold.
bool ViewFixture::load(const QString& view, const QVariantMap& properties, const QSize& size)
{
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_window->setColor(Qt::black);
    // Image providers, import path and initial properties must be in place before setSource(),
    // which creates the view: required properties cannot be supplied afterwards.
    AppController::addImageProviders(*m_window->engine(), storesOf(*m_services));
    m_window->setResizeMode(QQuickView::SizeRootObjectToView);
    m_window->resize(size);
    m_window->setInitialProperties(properties);
    m_window->setSource(QUrl(moduleFolder + view + QStringLiteral(".qml")));
    if (m_window->status() != QQuickView::Ready) {
        for (const QQmlError& error : m_window->errors())
            qWarning().noquote() << error.toString();
        return false;
    }
    m_window->show();
    // False here means that the view loaded but its window was not exposed in time.
    return QTest::qWaitForWindowExposed(m_window.get());
}

QObject* ViewFixture::object(const QString& objectName) const
{
    if (!m_window)
        return nullptr;
    // Items a Repeater or a Loader makes hang off their visual parent, and
    // popups off the window's overlay: walk both trees.
    QObject* first = nullptr;
    QList<QObject*> pending{m_window->contentItem()};
    // An item is often both a QObject child and a visual child of the same parent; this set keeps
    // it from being searched twice.
    QSet<QObject*> seen;
    while (!pending.isEmpty()) {
        QObject* next = pending.takeFirst();
        if (!next || seen.contains(next))
            continue;
        seen.insert(next);
        if (next->objectName() == objectName) {
            // Objects that are not items have no visibility and match at once. A hidden item is
            // only remembered, in case no visible one turns up.
            auto* item = qobject_cast<QQuickItem*>(next);
            if (!item || isShown(item))
                return next;
            if (!first)
                first = next;
        }
        pending += next->children();
        if (auto* item = qobject_cast<QQuickItem*>(next))
            for (QQuickItem* child : item->childItems())
                pending.append(child);
    }
    return first;
}

QQuickItem* ViewFixture::item(const QString& objectName) const
{
    // The root wins even while hidden, ahead of a visible item with the same name.
    if (root() && root()->objectName() == objectName)
        return root();
    return qobject_cast<QQuickItem*>(object(objectName));
}

// Depth first, each parent before its children: A holding A1, followed by B, gives A, A1, B.
QList<QQuickItem*> ViewFixture::itemsUnder(QQuickItem* item)
{
    QList<QQuickItem*> found;
    if (!item)
        return found;
    for (QQuickItem* child : item->childItems())
        found << child << itemsUnder(child);
    return found;
}

bool ViewFixture::shows(const QString& objectName) const
{
    const QQuickItem* found = item(objectName);
    return found && isShown(found);
}

QPoint ViewFixture::scenePoint(QQuickItem* item, QPointF point) const
{
    // A negative x stands for the centre, whatever y is: an item of 480 by 420 gives (240, 210).
    if (point.x() < 0)
        point = QPointF(item->width() / 2, item->height() / 2);
    return item->mapToScene(point).toPoint();
}

bool ViewFixture::click(QQuickItem* item, Qt::MouseButton button, QPointF point)
{
    if (!item || !m_window)
        return false;
    QTest::mouseClick(m_window.get(), button, Qt::NoModifier, scenePoint(item, point));
    return true;
}

bool ViewFixture::click(const QString& objectName, Qt::MouseButton button)
{
    QQuickItem* found = item(objectName);
    if (!found)
        qWarning() << "no item" << objectName;
    return click(found, button);
}

bool ViewFixture::pick(const QString& row, const QString& entry)
{
    return click(row, Qt::RightButton) && pickShown(entry);
}

bool ViewFixture::pickShown(const QString& entry)
{
    if (!QTest::qWaitFor([&] { return shows(entry); }, 15000))
        return false;
    // A menu just opened takes clicks once a frame with it has been drawn.
    QSignalSpy drawn(m_window.get(), &QQuickWindow::frameSwapped);
    // Asks for a frame, since an idle scene may draw none and the wait would run out. The spy
    // exists already, so that frame cannot be missed.
    m_window->update();
    return drawn.wait(15000) && click(entry);
}

bool ViewFixture::doubleClick(QQuickItem* item)
{
    if (!item || !m_window)
        return false;
    // Computed once, so both clicks hit the same spot even if the first one moves the item.
    const QPoint at = scenePoint(item, {-1, -1});
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

bool ViewFixture::drag(QQuickItem* item, QPointF from, QPointF to)
{
    if (!item || !m_window)
        return false;
    const QPoint start = scenePoint(item, from);
    const QPoint end = scenePoint(item, to);
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, start);
    constexpr int steps = 8;
    // Intermediate moves let the view see a drag pass its start distance rather than a single
    // jump. From (0, 0) to (80, 40) each step adds (10, 5), and the last lands exactly on `end`.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(m_window.get(), start + (end - start) * i / steps);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, end);
    return true;
}

bool ViewFixture::dropFiles(QQuickItem* item, const QList<QUrl>& urls)
{
    return dragFiles(item, urls, true);
}

void ViewFixture::hoverFiles(QQuickItem* item, const QList<QUrl>& urls)
{
    dragFiles(item, urls, false);
}

// A file drag entering the window at `item`'s centre and moving there, then
// dropped or leaving again; whether a drop was accepted.
bool ViewFixture::dragFiles(QQuickItem* item, const QList<QUrl>& urls, bool drop)
{
    if (!item || !m_window)
        return false;
    // The events only point to this data; sendEvent() delivers them before it returns, so a local
    // object lives long enough.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = scenePoint(item, {-1, -1});
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The enter event comes first because it starts the drag for the window; the moves and the
    // drop build on it.
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &move);
    if (!drop) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_window.get(), &leave);
        return false;
    }
    QDropEvent dropEvent(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &dropEvent);
    // The event carries the answer back: it is accepted only if something in the view took the
    // drop.
    return dropEvent.isAccepted();
}
