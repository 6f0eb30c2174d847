#include "UI/IslandPanel.h"

#include "Foundation/Logging.h"
#include "UI/IslandOutline.h"
#include "UI/NotchMetrics.h"
#include "UI/ScreenSpace.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QQmlEngine>
#include <QScreen>

namespace {

const QUrl rootView(QStringLiteral("qrc:/qt/qml/Tessermoor/UI/qml/IslandWindow.qml"));

// Qt's screen coordinates for the island's global points, now.
ScreenSpace currentSpace()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return ScreenSpace(primary ? QRectF(primary->geometry()) : QRectF());
}

// The local files a drag carries.
QList<QUrl> draggedFiles(const QMimeData* data)
{
    QList<QUrl> files;
    if (!data)
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url;
    return files;
}

} // namespace

IslandPanel::IslandPanel()
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    setColor(Qt::transparent);
    setTitle(QStringLiteral("Tessermoor"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

IslandPanel::~IslandPanel() = default;

bool IslandPanel::load(const QVariantMap& properties)
{
    setInitialProperties(properties);
    setSource(rootView);
    if (status() != QQuickView::Ready) {
        for (const QQmlError& error : errors())
            qCWarning(lcUI) << "the island's view does not load:" << error.toString();
        return false;
    }
    m_outline = rootObject()->findChild<IslandOutline*>(QStringLiteral("outline"));
    m_content = rootObject()->findChild<QQuickItem*>(QStringLiteral("content"));
    if (!m_outline || !m_content) {
        qCWarning(lcUI) << "the island's view has no outline or content item";
        return false;
    }
    placeContent();
    return true;
}

void IslandPanel::setFrame(const QRectF& frame)
{
    m_frame = frame;
    const QRect geometry = currentSpace().toLogical(frame).toAlignedRect();
    setGeometry(geometry);
    // The root item takes the new size now rather than when the window
    // system confirms it, so the next frame's outline fits in it.
    if (QQuickItem* root = rootObject())
        root->setSize(geometry.size());
    placeContent();
}

void IslandPanel::showOutline(const QRectF& rect)
{
    const QPainterPath path = NotchMetrics::windowPath(rect, m_frame.height(), m_flushTop);
    if (m_outline)
        m_outline->setPath(path);
    setMask(NotchMetrics::maskRegion(rect, m_frame.height(), m_flushTop));
}

QPainterPath IslandPanel::outlinePath() const
{
    return m_outline ? m_outline->path() : QPainterPath();
}

void IslandPanel::pinContent(const QRectF& rect)
{
    m_pinned = rect;
    placeContent();
}

void IslandPanel::fitContent()
{
    m_pinned.reset();
    placeContent();
}

void IslandPanel::placeContent()
{
    if (!m_content)
        return;
    const QRectF area
        = m_pinned ? ScreenSpace::flippedInWindow(*m_pinned, m_frame.height()) : QRectF(QPointF(0, 0), m_frame.size());
    m_content->setPosition(area.topLeft());
    m_content->setSize(area.size());
}

// A view that takes Escape itself (to clear what was typed, say) keeps it;
// otherwise Escape is the island's.
void IslandPanel::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
    QQuickView::keyPressEvent(event);
    if (event->key() == Qt::Key_Escape && !event->isAccepted()) {
        event->accept();
        Q_EMIT escapePressed();
    }
}

bool IslandPanel::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return fileDragEvent(event);
    default:
        return QQuickView::event(event);
    }
}

// The views inside see every drag first (a drop zone of their own takes
// its drop); the island as a whole opens for any file drag and takes the
// drops they leave.
bool IslandPanel::fileDragEvent(QEvent* event)
{
    if (event->type() == QEvent::DragLeave) {
        const bool handled = QQuickView::event(event);
        if (m_drops.ended)
            m_drops.ended();
        return handled;
    }
    auto* drag = static_cast<QDropEvent*>(event);
    const QList<QUrl> files = draggedFiles(drag->mimeData());
    if (files.isEmpty())
        return QQuickView::event(event);
    if (event->type() != QEvent::Drop) {
        if (m_drops.entered)
            m_drops.entered();
        QQuickView::event(event);
        // Nothing inside wants it here: the island takes it as a copy.
        if (!event->isAccepted()) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        }
        return true;
    }
    QQuickView::event(event);
    if (!event->isAccepted() && m_drops.dropped && m_drops.dropped(files)) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
    }
    if (m_drops.ended)
        m_drops.ended();
    return true;
}
