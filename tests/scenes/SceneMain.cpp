// tessermoor_scenes: the island in fixed states for screenshots, on every
// store over fake platform services. `tessermoor_scenes --list` prints the
// scenes' names; `tessermoor_scenes NAME FILE.png` shows that scene in the
// real island window and writes a picture of it.
#include "tests/scenes/Scene.h"

#include "Foundation/Preferences.h"
#include "UI/AppController.h"
#include "UI/IslandChrome.h"
#include "UI/IslandPanel.h"
#include "app/AppServices.h"
#include "platform/DesktopWindows.h"
#include "platform/linux/IconThemeFallback.h"
#include "support/FakePlatform.h"
#include "support/TestMain.h"
#include "support/views/ViewFixture.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

std::vector<Scene>& allScenes()
{
    static std::vector<Scene> scenes;
    return scenes;
}

QQuickItem* SceneStage::item(const QString& objectName) const
{
    if (!window)
        return nullptr;
    const QList<QQuickItem*> found = window->contentItem()->findChildren<QQuickItem*>(objectName);
    for (QQuickItem* candidate : found)
        if (candidate->isVisible())
            return candidate;
    return found.value(0);
}

namespace {

// Lets the event loop run for `ms`.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A file's type icon as a desktop shows it: the icon theme's picture for
// its MIME type, else a document glyph on a faint square.
QImage fileTypeIcon(const QString& path, QSizeF pointSize, qreal scale)
{
    QImage canvas((pointSize * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QRectF box(QPointF(0, 0), pointSize);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    for (const QString& name : {type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")}) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) {
            icon.paint(&painter, box.toRect());
            return canvas;
        }
    }
    painter.fillRect(box, QColor(255, 255, 255, 15));
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(qRound(pointSize.height() / 2));
    painter.setFont(font);
    painter.setPen(QColor(235, 235, 245, 153));
    painter.drawText(box, Qt::AlignCenter, QString(QChar(0xe24d)));
    return canvas;
}

int shoot(const Scene& scene, const QString& file)
{
    // As the program does where no desktop names an icon theme.
    IconThemeFallback::apply();
    FakePlatform platform;
    platform.thumbnailer.iconLook = fileTypeIcon;
    QTemporaryDir folder;
    Preferences(folder.filePath(QStringLiteral("prefs.conf")))
        .setValue(QStringLiteral("islandStyle"), QStringLiteral("notch"));
    AppServices services(platform.services(), folder.filePath(QStringLiteral("prefs.conf")));
    SceneStage stage{platform, services};
    services.chrome().setExpanded(true);
    services.chrome().setActiveModule(scene.module);
    if (scene.setUp)
        scene.setUp(stage);

    const AppController::Stores stores = ViewFixture::storesOf(services);
    NoDesktopStates desktop;
    AppController controller(stores, desktop);
    if (!controller.buildViews())
        return 1;
    controller.subscribe();
    // The pointer rests away from the island, so no row shows its hover.
    QCursor::setPos(0, 0);
    controller.show();
    stage.window = &controller.panel();
    settle(1500);
    if (scene.shown) {
        scene.shown(stage);
        settle(800);
    }
    const QImage picture = controller.panel().grabWindow();
    controller.stop();
    services.stop();
    if (picture.isNull() || !picture.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedHome home;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--list")}) {
        for (const Scene& scene : allScenes())
            std::printf("%s\n", qPrintable(scene.name));
        return 0;
    }
    if (arguments.size() == 2) {
        for (const Scene& scene : allScenes())
            if (scene.name == arguments[0])
                return shoot(scene, arguments[1]);
        std::fprintf(stderr, "no scene %s\n", qPrintable(arguments[0]));
        return 2;
    }
    std::fprintf(stderr, "usage: tessermoor_scenes --list | NAME FILE.png\n");
    return 2;
}
