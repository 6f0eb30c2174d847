// One frame of the shelf animation's drawing work (the outline path in the
// window's coordinates and the window mask region built from it) against
// building a plain rounded-rectangle path of the same size, measured in the
// same run; prints microseconds per frame and their ratio.
#include "BestTimes.h"
#include "UI/NotchMetrics.h"
#include "UI/ShelfAnimation.h"

#include <QPainterPath>
#include <QRegion>

#include <cstdio>

namespace {

constexpr double windowHeight = 454;

// The outline of every frame of one opening at 120 frames a second, from the
// ear to the expanded panel (in the expanded window's points, y upward).
const std::vector<QRectF>& openingFrames()
{
    static const std::vector<QRectF> frames = [] {
        const QRectF ear(146, 416, 242, 38);
        const QRectF panel(0, 0, 508, windowHeight);
        const int count = int(ShelfAnimation::openingDuration * 120) + 1;
        std::vector<QRectF> rects;
        for (int i = 0; i < count; ++i)
            rects.push_back(lerp(ear, panel, ShelfAnimation::timing.valueAt(double(i) / (count - 1))));
        return rects;
    }();
    return frames;
}

void outlineAndMask(benchmark::State& run)
{
    const std::vector<QRectF>& frames = openingFrames();
    size_t frame = 0;
    for (auto _ : run) {
        const QRectF& rect = frames[frame++ % frames.size()];
        const QPainterPath outline = NotchMetrics::windowPath(rect, windowHeight, true);
        const QRegion mask = NotchMetrics::maskRegion(rect, windowHeight, true);
        benchmark::DoNotOptimize(outline.elementCount());
        benchmark::DoNotOptimize(mask.rectCount());
    }
}

void outlineAlone(benchmark::State& run)
{
    const std::vector<QRectF>& frames = openingFrames();
    size_t frame = 0;
    for (auto _ : run) {
        const QPainterPath outline = NotchMetrics::windowPath(frames[frame++ % frames.size()], windowHeight, true);
        benchmark::DoNotOptimize(outline.elementCount());
    }
}

void roundedRectangle(benchmark::State& run)
{
    const std::vector<QRectF>& frames = openingFrames();
    size_t frame = 0;
    for (auto _ : run) {
        QPainterPath path;
        path.addRoundedRect(frames[frame++ % frames.size()], 32, 32);
        benchmark::DoNotOptimize(path.elementCount());
    }
}

} // namespace

BENCHMARK(outlineAndMask)->Repetitions(9);
BENCHMARK(outlineAlone)->Repetitions(9);
BENCHMARK(roundedRectangle)->Repetitions(9);

int main(int argc, char** argv)
{
    BestTimesReporter reporter;
    runInterleaved(argc, argv, reporter);
    const double frame = reporter.nanoseconds["outlineAndMask"] / 1000;
    const double outline = reporter.nanoseconds["outlineAlone"] / 1000;
    const double baseline = reporter.nanoseconds["roundedRectangle"] / 1000;
    if (baseline <= 0)
        return 1;
    std::printf("rounded-rectangle path: %.3f us (baseline)\n", baseline);
    std::printf("outline path: %.3f us, ratio %.2f\n", outline, outline / baseline);
    std::printf("outline path + mask region: %.3f us per frame, ratio %.2f (target <= 50 us per frame)\n", frame,
                frame / baseline);
    return 0;
}
