#include "UI/StatusItem.h"

#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

constexpr int iconSize = 64;

// A white symbol on a transparent square, as tray icons on dark panels are.
QIcon symbolIcon(const QString& glyph)
{
    QPixmap pixmap(iconSize, iconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(iconSize * 3 / 4);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
{}

StatusItem::~StatusItem() = default;

void StatusItem::ensure(const QString& glyph, QMenu* menu)
{
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_glyph = glyph;
    m_icon->setIcon(symbolIcon(glyph));
    m_icon->setToolTip(QStringLiteral("Tessermoor"));
    m_icon->setContextMenu(menu);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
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
    m_icon->setIcon(symbolIcon(glyph));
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
