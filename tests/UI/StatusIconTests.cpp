#include "UI/StatusIcon.h"
#include "support/TestMain.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <cmath>

namespace {

// Relative luminance of an opaque colour, as contrast ratios use it.
double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon drawn on a panel of `background`, as a tray draws it.
QImage onPanel(const QIcon& icon, int extent, const QColor& background)
{
    QImage panel(extent, extent, QImage::Format_RGB32);
    panel.fill(background);
    QPainter painter(&panel);
    icon.paint(&painter, panel.rect());
    return panel;
}

// What the eye finds of the icon on the panel: the pixels that stand out
// from it by at least 3 : 1, as a share of the pixels the icon covers.
struct Legibility {
    int covered = 0;
    int legible = 0;
};

Legibility legibility(const QIcon& icon, int extent, const QColor& background)
{
    const QImage alone = icon.pixmap(extent, extent).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage panel = onPanel(icon, extent, background);
    Legibility result;
    for (int y = 0; y < extent; ++y)
        for (int x = 0; x < extent; ++x) {
            if (qAlpha(alone.pixel(x, y)) < 128)
                continue;
            ++result.covered;
            if (contrast(panel.pixel(x, y), background.rgb()) >= 3.0)
                ++result.legible;
        }
    return result;
}

} // namespace

// The tray icon: the theme's symbolic speaker by name, following the ear's
// glyph, and pixels that read on any panel.
class StatusIconTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Where the desktop's platform theme looks (the offscreen platform
        // looks nowhere), and the theme the program installs and takes where
        // the desktop names none.
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths()
                                   + QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                               QStringLiteral("icons"), QStandardPaths::LocateDirectory));
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }

    void namesTheThemesSymbolicSpeaker_data()
    {
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("name");
        QTest::newRow("muted") << "volume_off" << "audio-volume-muted-symbolic";
        QTest::newRow("low") << "volume_down" << "audio-volume-low-symbolic";
        QTest::newRow("high") << "volume_up" << "audio-volume-high-symbolic";
    }

    void namesTheThemesSymbolicSpeaker()
    {
        QFETCH(QString, glyph);
        QFETCH(QString, name);
        QCOMPARE(StatusIcon::themeName(glyph), name);
        // The name Qt's StatusNotifierItem publishes as IconName.
        QCOMPARE(StatusIcon::icon(glyph).name(), name);
        QVERIFY2(!QIcon::fromTheme(name).isNull(), "the icon theme the program installs has the speaker");
    }

    // A tray's usual sizes on white, light grey, mid grey, dark and black
    // panels, with the theme's speaker and without any theme.
    void readsOnLightAndDarkPanels_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<int>("extent");
        QTest::addColumn<QColor>("background");
        const QList<QColor> panels{QColor(Qt::white), QColor(0xee, 0xee, 0xec), QColor(0x80, 0x80, 0x80),
                                   QColor(0x2b, 0x2b, 0x2b), QColor(Qt::black)};
        for (const QString& theme : {QStringLiteral("Adwaita"), QStringLiteral("no-such-theme")})
            for (const QString& glyph : {QStringLiteral("volume_up"), QStringLiteral("volume_off")})
                for (const int extent : {16, 22, 32})
                    for (const QColor& panel : panels)
                        QTest::addRow("%s %s %d on %s", qPrintable(theme), qPrintable(glyph), extent,
                                      qPrintable(panel.name()))
                            << theme << glyph << extent << panel;
    }

    void readsOnLightAndDarkPanels()
    {
        QFETCH(QString, theme);
        QFETCH(QString, glyph);
        QFETCH(int, extent);
        QFETCH(QColor, background);
        QIcon::setThemeName(theme);
        const Legibility seen = legibility(StatusIcon::icon(glyph), extent, background);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        // A speaker, not a dot: it covers a good part of its square.
        QVERIFY2(seen.covered >= extent * extent / 8, qPrintable(QString::number(seen.covered)));
        // At least a third of it stands out from the panel by 3 : 1 (its
        // body on dark panels, its outline on light ones).
        QVERIFY2(seen.legible * 3 >= seen.covered,
                 qPrintable(QStringLiteral("%1 of %2 pixels legible").arg(seen.legible).arg(seen.covered)));
    }
};

TESSERMOOR_TEST_MAIN(StatusIconTests)
#include "StatusIconTests.moc"
