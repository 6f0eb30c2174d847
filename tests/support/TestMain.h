#pragma once

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// QtTest's key and mouse helpers reach the application through qApp, which
// means a QApplication wherever the widgets module is linked; the test's
// application object must then be one (as QTEST_MAIN chooses, and as the
// program itself runs), not a QGuiApplication seen through the wrong type.
#ifdef QT_WIDGETS_LIB
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QGuiApplication;
#endif

// The QTRY_ checks return as soon as their condition holds; the default of
// five seconds is too short for a CI machine running every test at once.
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 15000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 15000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 15000)

// Points HOME and the XDG folders at a fresh temporary folder before anything
// reads them, so a test never sees or changes the real user's files.
class IsolatedHome {
public:
    IsolatedHome()
    {
        const QString root = m_dir.path();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv(name, folder.toLocal8Bit());
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Like QTEST_MAIN, with an isolated home and a GUI application object (the
// offscreen platform is set by CTest).
#define TESSERMOOR_TEST_MAIN(TestClass)                                                                                \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        IsolatedHome home;                                                                                             \
        TestApplication app(argc, argv);                                                                               \
        TestClass test;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
