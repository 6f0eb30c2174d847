#pragma once

#include "UI/ShelfAnimation.h"

#include <QQuickView>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class IslandOutline;

// The island's window: frameless, above other windows, transparent around
// the black outline, which it paints behind the content. Clicks outside the
// outline reach the window below (the window's mask is the outline, so no
// pixel of the content shows outside it either). Frames are global points
// (y upward); outline and content rectangles are the window's own points,
// y upward from its lower-left corner. Main thread only.
class IslandPanel : public QQuickView, public ShelfPanel {
    Q_OBJECT

public:
    IslandPanel();
    ~IslandPanel() override;

    // Loads the root view, handing it these properties (the engine, the
    // chrome, …); false with the errors logged when it does not load.
    bool load(const QVariantMap& properties);

    // The outline hangs from the top edge (over a notch) or floats (under a
    // tray icon). Takes effect with the next outline shown.
    bool flushTop() const { return m_flushTop; }
    void setFlushTop(bool flushTop) { m_flushTop = flushTop; }

    QRectF frame() const override { return m_frame; }
    bool isVisible() const override { return QWindow::isVisible(); }
    void setFrame(const QRectF& frame) override;
    void showOutline(const QRectF& rect) override;
    void pinContent(const QRectF& rect) override;
    void fitContent() override;

    // The outline shown, in the window's logical pixels.
    QPainterPath outlinePath() const;

    // Files dragged onto the island from anywhere (XDND). `entered` runs each
    // time a drag that carries local files enters or moves over the window;
    // `dropped` gets the files of a drop that no view inside took and answers
    // whether it took them; `ended` runs after every drop and when the drag
    // leaves.
    struct FileDrops {
        std::function<void()> entered;
        std::function<bool(const QList<QUrl>&)> dropped;
        std::function<void()> ended;
    };
    void setFileDrops(FileDrops drops) { m_drops = std::move(drops); }
    // Whether the left button was last pressed inside the island (and so
    // its release ends a click or a drag of ours, wherever it happens, a
    // tray file dragged out too); forgets the press.
    bool takeLeftPress();

Q_SIGNALS:
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeContent();
    bool fileDragEvent(QEvent* event);

    QRectF m_frame;
    bool m_flushTop = true;
    IslandOutline* m_outline = nullptr;
    QQuickItem* m_content = nullptr;
    // Where the content is pinned; nothing while it fills the window.
    std::optional<QRectF> m_pinned;
    FileDrops m_drops;
    bool m_leftPressedInside = false;
};
