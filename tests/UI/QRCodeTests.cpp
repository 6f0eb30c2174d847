/*
 * Checks QR codes by reading them back, not by comparing pixels. An image is framed in white and
 * handed to a decoder, and the text that comes out must equal the text that went in. The error
 * correction level is read straight from the modules, because the decoded text does not show it.
 * The last test goes through the image provider, starting from the URL of an image source.
 */
#include "Foundation/ImageSources.h"
#include "UI/QRCode.h"
#include "support/QRDecoder.h"
#include "support/TestMain.h"

#include <QPainter>

namespace {

// `code` on white with a quiet zone of `margin` pixels, as a view shows it.
QImage onWhite(const QImage& code, int margin)
{
    QImage framed(code.width() + 2 * margin, code.height() + 2 * margin, QImage::Format_Grayscale8);
    framed.fill(Qt::white);
    // The temporary painter ends with this statement, so drawing is finished before the image is
    // returned.
    QPainter(&framed).drawImage(margin, margin, code);
    return framed;
}

bool dark(const QImage& code, int modules, int row, int column)
{
    const double size = double(code.width()) / modules;
    // Samples the middle of the module, since modules need not be whole pixels wide: at 4.8 pixels
    // each, column 8 is read at int(8.5 * 4.8) = 40.
    return qGray(code.pixel(int((column + 0.5) * size), int((row + 0.5) * size))) < 128;
}

// The error correction level written in the code's format information
// beside its top-left finder: 0 is M (L 1, Q 3, H 2).
int correctionLevel(const QImage& code)
{
    int finder = 0; // the finder's top row is 7 dark modules
    while (finder < code.width() && qGray(code.pixel(finder, 0)) < 128)
        ++finder;
    // Rounding absorbs a finder edge that falls between pixels: 34 dark pixels of 140 give 28.8,
    // so 29 modules. The image must come without a margin, or the count would start on white.
    const int modules = qRound(code.width() * 7.0 / finder);
    int format = 0;
    // Row 6 is left out because the timing pattern runs there; the row below skips column 6 for
    // the same reason.
    const int columnRows[8] = {0, 1, 2, 3, 4, 5, 7, 8}; // bits 0…7 down column 8
    for (int bit = 0; bit < 8; ++bit)
        format |= int(dark(code, modules, columnRows[bit], 8)) << bit;
    const int rowColumns[7] = {7, 5, 4, 3, 2, 1, 0}; // bits 8…14 along row 8
    for (int bit = 0; bit < 7; ++bit)
        format |= int(dark(code, modules, 8, rowColumns[bit])) << (bit + 8);
    // Undoes the mask the QR standard lays over the 15 bits, then keeps the top two, which hold
    // the level.
    return (format ^ 0x5412) >> 13;
}

} // namespace

class QRCodeTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textRoundTripsAtLevelM_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("extent");
        QTest::newRow("relay link") << QStringLiteral("https://relay.example/c/session-41") << 140;
        QTest::newRow("phone address with key")
            << QStringLiteral("http://192.168.1.20:18787/#k=Zq3xv0Rk7yT2mWc9Lp4eHg") << 120;
        QTest::newRow("UTF-8 bytes") << QStringLiteral("https://share.example/s/Grüße-☕") << 140;
        QTest::newRow("long link, small extent")
            << QStringLiteral("https://share.example/s/") + QString(200, QLatin1Char('a')) << 300;
    }

    void textRoundTripsAtLevelM()
    {
        QFETCH(QString, text);
        QFETCH(int, extent);
        const QImage code = QRCode::image(text, extent);
        QCOMPARE(code.size(), QSize(extent, extent));
        QCOMPARE(QRDecoder::decode(onWhite(code, 16)), QStringList{text});
        QCOMPARE(correctionLevel(code), 0);
    }

    void refusedTextsGiveNoImage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("encodes");
        // 2331 bytes is the most a level M code holds (version 40, 8-bit);
        // a level L code would still take 2332.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("largest") << QString(2331, QLatin1Char('x')) << true;
        QTest::newRow("one byte too many") << QString(2332, QLatin1Char('x')) << false;
        // 1166 characters make 2332 bytes in UTF-8, so a limit that counted characters would let
        // this text through.
        QTest::newRow("two-byte characters past the limit") << QString(1166, QChar(0xE9)) << false;
    }

    void refusedTextsGiveNoImage()
    {
        QFETCH(QString, text);
        QFETCH(bool, encodes);
        const QImage code = QRCode::image(text, QRCode::defaultExtent);
        QCOMPARE(!code.isNull(), encodes);
        if (encodes)
            QCOMPARE(code.width(), QRCode::defaultExtent);
    }

    void providerDrawsAtTheRequestedSize()
    {
        const QString text = QStringLiteral("https://relay.example/c/a b/%2F?x=1");
        const QString id = ImageSources::url(ImageSources::qrCode, text).toString().section(QLatin1Char('/'), 3);
        QRCodeImageProvider provider;
        QSize size;
        QImage code = provider.requestImage(id, &size, QSize(208, 208));
        QCOMPARE(size, QSize(208, 208));
        QCOMPARE(QRDecoder::decode(onWhite(code, 16)), QStringList{text});
        QCOMPARE(provider.requestImage(id, &size, QSize()).width(), QRCode::defaultExtent);
        QVERIFY(provider.requestImage(QString(), &size, QSize()).isNull());
    }
};

TESSERMOOR_TEST_MAIN(QRCodeTests)
#include "QRCodeTests.moc"
