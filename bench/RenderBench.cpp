// render on one 512-frame stereo block against a memset + memcpy of the same
// buffers, measured in the same run; prints ns per frame and their ratio.
#include "Audio/AppTap.h"
#include "BestTimes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Three benchmarks each build their own Block and repeat one operation on it, and main divides the
// times the reporter gathered by the frame count to compare them. The exit code tells only whether
// a baseline was measured: a ratio above 2 is printed but still returns 0.
constexpr int frames = 512;
constexpr int channels = 2;

// The lists point at this object's own buffers, and those at its vectors, so a copied Block would
// still refer to the original.
struct Block {
    Block()
        : input(frames * channels)
        , output(frames * channels)
    {
        for (int i = 0; i < frames * channels; ++i)
            input[size_t(i)] = 0.5f * std::sin(float(i) * 0.01f);
        // One interleaved buffer, sized in bytes: 512 frames x 2 channels x 4 bytes = 4096.
        inputBuffer = AudioBuffer{channels, uint32_t(input.size() * sizeof(float)), input.data()};
        outputBuffer = AudioBuffer{channels, uint32_t(output.size() * sizeof(float)), output.data()};
        inputList = AudioBufferList{1, &inputBuffer};
        outputList = AudioBufferList{1, &outputBuffer};
    }
    std::vector<float> input, output;
    AudioBuffer inputBuffer, outputBuffer;
    AudioBufferList inputList, outputList;
};

// A steady gain: what nearly every callback does.
void renderBlock(benchmark::State& run)
{
    Block block;
    RenderState state(0.5f, 0);
    for (auto _ : run) {
        render(block.inputList, block.outputList, state);
        benchmark::DoNotOptimize(block.output.data());
        benchmark::ClobberMemory();
    }
}

// A gain ramp in every call: the first dozen callbacks after a change.
void renderRampingBlock(benchmark::State& run)
{
    Block block;
    RenderState state(0.5f, 0);
    for (auto _ : run) {
        // The new target is at least 0.4 from the applied gain (0.45 gets 0.9, 0.5 gets 0.1), so
        // there is a ramp left to time.
        state.targetGain.store(state.appliedGain.load() < 0.5f ? 0.9f : 0.1f, std::memory_order_relaxed);
        render(block.inputList, block.outputList, state);
        benchmark::DoNotOptimize(block.output.data());
        benchmark::ClobberMemory();
    }
}

void silenceAndCopyBlock(benchmark::State& run)
{
    Block block;
    const size_t bytes = block.output.size() * sizeof(float);
    for (auto _ : run) {
        std::memset(block.output.data(), 0, bytes);
        // Keeps the compiler from dropping the memset, whose bytes the memcpy overwrites in full.
        benchmark::ClobberMemory();
        std::memcpy(block.output.data(), block.input.data(), bytes);
        benchmark::DoNotOptimize(block.output.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(renderBlock)->Repetitions(9);
BENCHMARK(renderRampingBlock)->Repetitions(9);
BENCHMARK(silenceAndCopyBlock)->Repetitions(9);

int main(int argc, char** argv)
{
    BestTimesReporter reporter;
    runInterleaved(argc, argv, reporter);
    // Times are per block, so 512 ns becomes 1 ns per frame; main looks them up by the benchmark
    // functions' names, which must match.
    const double baselineNs = reporter.nanoseconds["silenceAndCopyBlock"] / frames;
    if (baselineNs <= 0)
        return 1;
    for (const char* name : {"renderBlock", "renderRampingBlock"}) {
        const double renderNs = reporter.nanoseconds[name] / frames;
        std::printf("%s: %.3f ns/frame, memset+memcpy: %.3f ns/frame, ratio %.2f (target <= 2)\n", name, renderNs,
                    baselineNs, renderNs / baselineNs);
    }
    return 0;
}
