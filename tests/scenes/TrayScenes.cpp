// The files module: empty, and holding files with their thumbnails.
#include "tests/scenes/Scene.h"

#include "Tray/FileTrayStore.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>

namespace {

// Where the dropped files come from, for the scene's one run.
QString sourceFolder()
{
    // Static, so the folder lasts until the program ends and the URLs handed out stay valid while
    // the tray is still copying.
    static QTemporaryDir folder;
    return folder.path();
}

QUrl writeSourceFile(const QString& name, const QByteArray& contents)
{
    QFile file(sourceFolder() + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    // The file closes as the function returns, so its contents are flushed before the caller can
    // use the URL.
    return QUrl::fromLocalFile(file.fileName());
}

QUrl writePhoto(const QString& name)
{
    QImage photo(320, 200, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
    sky.setColorAt(1, QColor(0xf5, 0xc2, 0x6b));
    painter.fillRect(photo.rect(), sky);
    painter.setBrush(QColor(0x2e, 0x4a, 0x2a));
    painter.setPen(Qt::NoPen);
    // Much of the ellipse lies outside the 320 by 200 photo: it spans x from -60 to 380 and y from
    // 130 to 290, so only its top shows, as a hill.
    painter.drawEllipse(QRect(-60, 130, 440, 160));
    // Painting must end before the image is saved.
    painter.end();
    const QString path = sourceFolder() + QLatin1Char('/') + name;
    // The format follows from the name's suffix, so the name needs one that Qt can write.
    photo.save(path);
    return QUrl::fromLocalFile(path);
}

// A document's first page: white with lines of text.
QImage pagePicture()
{
    QImage page(80, 80, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::transparent);
    QPainter painter(&page);
    painter.fillRect(QRect(16, 4, 56, 72), Qt::white);
    painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 2));
    // Draws eight lines, at y = 14, 21 and so on to 63. Those at 21, 42 and 63 divide by 3 and
    // stop at x = 50, like the ends of paragraphs.
    for (int y = 14; y < 70; y += 7)
        painter.drawLine(22, y, y % 3 ? 66 : 50, y);
    return page;
}

// shoot() skips an unset `setUp` or `shown`, so the tray stays as it starts.
const SceneRegistration filesEmpty{{
    .name = QStringLiteral("files-empty"),
    .module = IslandModule::Files,
}};

const SceneRegistration filesFilled{{
    .name = QStringLiteral("files-filled"),
    .module = IslandModule::Files,
    .setUp =
        [](SceneStage& stage) {
            stage.services.fileTray().ingest({writePhoto(QStringLiteral("Lake at dusk.jpg")),
                                          writeSourceFile(QStringLiteral("Quarterly report.pdf"), "%PDF"),
                                          writeSourceFile(QStringLiteral("notes.txt"), "milk, eggs")});
            QTest::qWaitFor([&stage] { return !stage.services.fileTray().copying(); }, 15000);
        },
    .shown =
        [](SceneStage& stage) {
            // The report gets its first page; the notes keep their icon.
            stage.platform.thumbnailer.answer(pagePicture());
            // answer() names no file, so which file gets which picture rests on the order of these
            // two calls.
            stage.platform.thumbnailer.answer(QImage());
        },
}};

} // namespace
