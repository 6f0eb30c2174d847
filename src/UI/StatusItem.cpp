/*
 * Keeps at most one tray icon, which exists from ensure() until remove() or destruction. A click
 * on it is stored as a point and then passed on as activated().
 */
#include "UI/StatusItem.h"

#include "UI/StatusIcon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
{}

StatusItem::~StatusItem() = default;

void StatusItem::ensure(const QString& glyph, QMenu* menu)
{
    // A later call changes neither glyph nor menu; setGlyph() does the former.
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_glyph = glyph;
    m_icon->setIcon(StatusIcon::icon(glyph));
    m_icon->setToolTip(QStringLiteral("Tessermoor"));
    m_icon->setContextMenu(menu);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // Stored before the signal, so a handler can already read clickPoint().
        m_clickPoint = QCursor::pos();
        Q_EMIT activated();
    });
    m_icon->show();
}

void StatusItem::setGlyph(const QString& glyph)
{
    if (!m_icon || glyph == m_glyph)
        return;
    m_glyph = glyph;
    m_icon->setIcon(StatusIcon::icon(glyph));
}

void StatusItem::remove()
{
    m_icon.reset();
}

std::optional<QRectF> StatusItem::iconGeometry() const
{
    if (!m_icon)
        return std::nullopt;
    const QRect geometry = m_icon->geometry();
    if (geometry.isEmpty())
        return std::nullopt;
    return QRectF(geometry);
}
