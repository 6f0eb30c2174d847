#include "UI/WindowFrameClock.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// For a screen that reports no rate, or one no display has.
constexpr double usualRate = 60;
constexpr double fastestRate = 1000;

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
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &WindowFrameClock::onTick);
    m_window.installEventFilter(this);
    m_driver.install();
    connect(
        &m_window, &QQuickWindow::frameSwapped, this, [this] { m_swapped.fetch_add(1, std::memory_order_relaxed); },
        Qt::DirectConnection);
}

WindowFrameClock::~WindowFrameClock()
{
    m_driver.uninstall();
}

void WindowFrameClock::AnimationDriver::start()
{
    QAnimationDriver::start();
    if (!m_clock.m_tick.isActive())
        m_clock.scheduleTick();
}

void WindowFrameClock::AnimationDriver::stop()
{
    QAnimationDriver::stop();
    if (!m_clock.isTicking())
        m_clock.m_tick.stop();
}

double WindowFrameClock::refreshRate() const
{
    const QScreen* screen = m_window.screen();
    const double rate = screen ? screen->refreshRate() : 0;
    return rate >= 1 && rate <= fastestRate ? rate : usualRate;
}

double WindowFrameClock::now() const
{
    return double(m_time.nsecsElapsed()) / 1e9 / m_scale;
}

int WindowFrameClock::start(Frame frame)
{
    m_links.emplace(++m_last, std::move(frame));
    if (!m_tick.isActive())
        scheduleTick();
    return m_last;
}

void WindowFrameClock::stop(int link)
{
    m_links.erase(link);
    if (!m_links.empty())
        return;
    if (!m_driver.isRunning())
        m_tick.stop();
    if (std::exchange(m_heldExposure, false) && m_window.isExposed()) {
        // Delivered the next main-loop turn: the link that ended may still
        // be changing the window.
        QCoreApplication::postEvent(&m_window, new QExposeEvent(QRegion(QRect(QPoint(0, 0), m_window.size()))));
    }
}

bool WindowFrameClock::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &m_window || event->type() != QEvent::Expose)
        return false;
    const bool wasExposed = std::exchange(m_exposed, m_window.isExposed());
    if (m_links.empty() || !wasExposed || !m_exposed)
        return false;
    m_heldExposure = true;
    return true;
}

// The first tick a period after the last one, at once when that has passed.
void WindowFrameClock::scheduleTick()
{
    const qint64 wait = m_nextTick - m_time.nsecsElapsed();
    m_tick.start(wait > 0 ? int(std::ceil(double(wait) / 1e6)) : 0);
}

void WindowFrameClock::onTick()
{
    if (!isTicking())
        return;
    // The period counts from when the tick was due, or from now when the
    // timer came late, so a late timer delays the following frames rather
    // than crowding them.
    m_nextTick = std::max(m_nextTick, m_time.nsecsElapsed()) + qint64(1e9 / refreshRate());
    if (m_driver.isRunning())
        m_driver.advance();
    const double seconds = now();
    std::vector<int> links;
    for (const auto& [link, frame] : m_links)
        links.push_back(link);
    for (int link : links) {
        // A frame may stop other links, or start new ones that wait for the next tick.
        const auto found = m_links.find(link);
        if (found != m_links.end()) {
            const Frame frame = found->second;
            frame(link, seconds);
        }
    }
    if (!m_links.empty())
        m_window.update();
    if (isTicking() && !m_tick.isActive())
        scheduleTick();
}
