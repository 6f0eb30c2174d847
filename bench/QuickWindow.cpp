// The baseline of bench/idle and bench/opening: the smallest Qt Quick
// program with a window, a frameless QQuickView showing one black rectangle
// with a line of text.
//   bench_quick_window [--animate N]
// With --animate it grows the rectangle N times over 0.24 s, redrawing on
// every frame the window animates, and prints "window: F frames in T s at
// R Hz, CPU C ms" for each (C: the process's CPU time meanwhile), then exits.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

constexpr double duration = 0.24;
constexpr int pauseMs = 400;

// CPU time of this process, all threads, in milliseconds.
double processCpuMs()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
}

// Grows `item` over `duration` on the window's frames, `runs` times.
class Grower : public QObject {
public:
    Grower(QQuickView& view, QQuickItem& item, int runs)
        : m_view(view)
        , m_item(item)
        , m_runs(runs)
    {
        connect(&view, &QQuickWindow::afterAnimating, this, &Grower::frame);
        connect(
            &view, &QQuickWindow::frameSwapped, this, [this] { m_swapped.fetch_add(1); }, Qt::DirectConnection);
        QTimer::singleShot(pauseMs, this, &Grower::begin);
    }

private:
    void begin()
    {
        m_swappedBefore = m_swapped.load();
        m_cpuBefore = processCpuMs();
        m_clock.start();
        m_running = true;
        m_view.update();
    }

    void frame()
    {
        if (!m_running)
            return;
        const double t = double(m_clock.nsecsElapsed()) / 1e9;
        m_item.setWidth(200 + 308 * std::min(t / duration, 1.0));
        if (t < duration) {
            m_view.update();
            return;
        }
        m_running = false;
        std::printf("window: %d frames in %.3f s at %.1f Hz, CPU %.1f ms\n", m_swapped.load() - m_swappedBefore, t,
                    m_view.screen()->refreshRate(), processCpuMs() - m_cpuBefore);
        std::fflush(stdout);
        if (--m_runs > 0)
            QTimer::singleShot(pauseMs, this, &Grower::begin);
        else
            QCoreApplication::quit();
    }

    QQuickView& m_view;
    QQuickItem& m_item;
    int m_runs;
    std::atomic<int> m_swapped{0}; // counted on the render thread
    int m_swappedBefore = 0;
    double m_cpuBefore = 0;
    bool m_running = false;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    QQuickView view;
    view.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    view.setColor(Qt::transparent);
    view.setTitle(QStringLiteral("Quick window"));
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\n"
                      "Item { Rectangle { objectName: \"shape\"; color: \"black\"; radius: 8; width: 200; height: 32\n"
                      "  Text { anchors.centerIn: parent; text: \"Quick window\"; color: \"white\" } } }\n",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root)
        return 1;
    view.setContent(QUrl(), &component, root);
    view.setGeometry(386, 0, 508, 32);
    root->setSize(QSizeF(508, 32));
    view.show();
    std::unique_ptr<Grower> grower;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--animate")); at > 0 && at + 1 < arguments.size())
        grower = std::make_unique<Grower>(view, *root->findChild<QQuickItem*>(QStringLiteral("shape")),
                                          std::max(arguments[at + 1].toInt(), 1));
    return QGuiApplication::exec();
}
