#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

// The island's icon in the desktop's system tray (a StatusNotifierItem
// where the desktop has a watcher for them, else an XEmbed tray icon), for
// the tray style: a left click toggles the island, the context menu is the
// one it is handed. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT

public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    bool exists() const { return m_icon != nullptr; }
    // Shows the icon (once) with `glyph`, a Material Icons ligature, and
    // `menu` as its context menu (not owned; it must outlive the icon).
    void ensure(const QString& glyph, QMenu* menu);
    void setGlyph(const QString& glyph);
    void remove();

    // Where the panel hangs from, in Qt's logical pixels: the icon's
    // rectangle where the tray reports it, else the pointer at the last
    // click (StatusNotifierItem hosts report no geometry, and the icon was
    // under the pointer when it was clicked), else nothing.
    std::optional<QRectF> iconGeometry() const;
    std::optional<QPointF> clickPoint() const { return m_clickPoint; }

Q_SIGNALS:
    // A left click (or double click) on the icon.
    void activated();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QString m_glyph;
    std::optional<QPointF> m_clickPoint;
};
