#include "fuzz/FuzzTargets.h"
#include "support/TestMain.h"

#include <QDirIterator>

// Every input kept for the fuzz targets, fed through the same entries in the
// normal build: the hand-written seeds, and each input that once broke a
// promise (tests/fuzz/regressions/<target>/). An entry aborts on a broken
// promise, and sanitizer builds stop at memory errors.
class FuzzRegressionTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedInputs_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        const QString root = qEnvironmentVariable("TESSERMOOR_SOURCE_DIR") + QStringLiteral("/tests/fuzz/");
        for (int target = 0; target < int(std::size(fuzzTargets)); ++target) {
            const QLatin1String name(fuzzTargets[target].name);
            int seeds = 0;
            for (const QLatin1String kind : {QLatin1String("corpus/"), QLatin1String("regressions/")}) {
                QDirIterator files(root + kind + name, QDir::Files);
                while (files.hasNext()) {
                    const QString path = files.next();
                    seeds += kind.startsWith(QLatin1Char('c'));
                    QTest::newRow(qPrintable(name + QLatin1Char(':') + kind + files.fileName())) << target << path;
                }
            }
            // A target without seeds, or a wrong source folder, would pass unseen.
            QVERIFY2(seeds > 0, qPrintable(root + QLatin1String("corpus/") + name));
        }
    }

    void storedInputs()
    {
        QFETCH(int, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        QCOMPARE(fuzzTargets[target].entry(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size())),
                 0);
    }
};

TESSERMOOR_TEST_MAIN(FuzzRegressionTests)
#include "RegressionTests.moc"
