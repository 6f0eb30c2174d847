#include "support/views/ViewFixture.h"

#include <QMimeData>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Tessermoor_UIPlugin)

namespace {

const QString moduleFolder = QStringLiteral("qrc:/qt/qml/Tessermoor/UI/qml/");

bool isShown(const QQuickItem* item)
{
    for (; item; item = item->parentItem())
        if (!item->isVisible())
            return false;
    return true;
}

// Every item below `item` in the item tree called `objectName`, with the
// QObject children of each (a popup's entries, say).
QList<QQuickItem*> itemsNamed(QQuickItem* item, const QString& objectName)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName)
            found.append(child);
        found += itemsNamed(child, objectName);
        for (QQuickItem* inner : child->findChildren<QQuickItem*>(objectName))
            if (!found.contains(inner))
                found.append(inner);
    }
    return found;
}

} // namespace

ViewFixture::ViewFixture()
    : m_platform(std::make_unique<FakePlatform>())
{
    m_services = std::make_unique<AppServices>(m_platform->services(), m_folder.filePath(QStringLiteral("prefs.conf")));
}

ViewFixture::~ViewFixture()
{
    // The views go before the stores they show.
    m_window.reset();
    m_services.reset();
}

AppController::Stores ViewFixture::storesOf(AppServices& services)
{
    return {.engine = &services.engine(),
            .chrome = &services.chrome(),
            .preferences = &services.preferences(),
            .clipboard = &services.clipboard(),
            .tray = &services.tray(),
            .cloud = &services.cloud(),
            .inbox = &services.inbox(),
            .hub = &services.hub(),
            .relay = &services.relay(),
            .plugins = &services.plugins(),
            .nowPlaying = &services.nowPlaying()};
}

QVariantMap ViewFixture::stores()
{
    return AppController::viewProperties(storesOf(*m_services), &m_controller);
}

bool ViewFixture::load(const QString& view, const QVariantMap& properties, const QSize& size)
{
    m_window = std::make_unique<QQuickView>();
    m_window->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_window->setColor(Qt::black);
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
    return QTest::qWaitForWindowExposed(m_window.get());
}

QObject* ViewFixture::object(const QString& objectName) const
{
    if (!root())
        return nullptr;
    QObject* first = nullptr;
    // Delegates of lists belong to their view, not to an object below the
    // root: the item tree finds them.
    QList<QObject*> candidates = root()->findChildren<QObject*>(objectName);
    for (QQuickItem* found : itemsNamed(root(), objectName))
        if (!candidates.contains(found))
            candidates.append(found);
    for (QObject* found : std::as_const(candidates)) {
        auto* item = qobject_cast<QQuickItem*>(found);
        if (!item || isShown(item))
            return found;
        if (!first)
            first = found;
    }
    return first;
}

QQuickItem* ViewFixture::item(const QString& objectName) const
{
    if (root() && root()->objectName() == objectName)
        return root();
    return qobject_cast<QQuickItem*>(object(objectName));
}

bool ViewFixture::shows(const QString& objectName) const
{
    const QQuickItem* found = item(objectName);
    return found && isShown(found);
}

QPoint ViewFixture::scenePoint(QQuickItem* item, QPointF point) const
{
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

bool ViewFixture::doubleClick(QQuickItem* item)
{
    if (!item || !m_window)
        return false;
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
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(m_window.get(), start + (end - start) * i / steps);
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, end);
    return true;
}

bool ViewFixture::dropFiles(QQuickItem* item, const QList<QUrl>& urls)
{
    if (!item || !m_window)
        return false;
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = scenePoint(item, {-1, -1});
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &drop);
    return drop.isAccepted();
}

void ViewFixture::hoverFiles(QQuickItem* item, const QList<QUrl>& urls)
{
    if (!item || !m_window)
        return;
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = scenePoint(item, {-1, -1});
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &move);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(m_window.get(), &leave);
}
