#include "UI/WindowFrameClock.h"

#include <QQuickWindow>

#include <vector>

namespace {

// Much slower than any display: it only keeps an unseen animation going.
constexpr int standInMs = 100;

double animationScale()
{
    bool isNumber = false;
    const double scale = qEnvironmentVariable("TESSERMOOR_ANIMATION_SCALE").toDouble(&isNumber);
    return isNumber && scale > 0 ? scale : 1;
}

} // namespace

WindowFrameClock::WindowFrameClock(QQuickWindow& window, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_scale(animationScale())
{
    m_time.start();
    m_standIn.setInterval(standInMs);
    connect(&m_standIn, &QTimer::timeout, this, &WindowFrameClock::onFrame);
    // Emitted on the main thread whatever the render loop, once per frame.
    connect(&m_window, &QQuickWindow::afterAnimating, this, &WindowFrameClock::onFrame);
    connect(
        &m_window, &QQuickWindow::frameSwapped, this, [this] { m_swapped.fetch_add(1, std::memory_order_relaxed); },
        Qt::DirectConnection);
}

double WindowFrameClock::now() const
{
    return double(m_time.nsecsElapsed()) / 1e9 / m_scale;
}

int WindowFrameClock::start(Frame frame)
{
    m_links.emplace(++m_last, std::move(frame));
    m_standIn.start();
    m_window.update();
    return m_last;
}

void WindowFrameClock::stop(int link)
{
    m_links.erase(link);
    if (m_links.empty())
        m_standIn.stop();
}

void WindowFrameClock::onFrame()
{
    if (m_links.empty())
        return;
    m_standIn.start(); // a frame came: the stand-in waits again
    const double seconds = now();
    std::vector<int> links;
    for (const auto& [link, frame] : m_links)
        links.push_back(link);
    for (int link : links) {
        // A frame may stop other links, or start new ones that wait for the next frame.
        const auto found = m_links.find(link);
        if (found != m_links.end()) {
            const Frame frame = found->second;
            frame(link, seconds);
        }
    }
    if (!m_links.empty())
        m_window.update();
}
