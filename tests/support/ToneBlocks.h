#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// What a listener hears of one tone in a recording (float stereo, 48 kHz):
// its amplitude in one channel (the left unless told), block by block,
// through one bin of the discrete Fourier transform at the tone's frequency.
namespace ToneBlocks {

constexpr int sampleRate = 48000;
constexpr size_t blockFrames = sampleRate / 10; // 100 ms

inline double amplitude(const std::vector<float>& stereo, size_t firstFrame, size_t frames, double frequency,
                        size_t channel = 0)
{
    if (frames == 0)
        return 0;
    std::complex<double> sum;
    for (size_t i = 0; i < frames; ++i)
        sum += double(stereo[2 * (firstFrame + i) + channel]) * std::polar(1.0, -2 * M_PI * frequency * double(i) / sampleRate);
    return 2 * std::abs(sum) / double(frames);
}

// The amplitude of every whole 100 ms block.
inline std::vector<double> blocks(const std::vector<float>& stereo, double frequency, size_t channel = 0)
{
    std::vector<double> result;
    for (size_t first = 0; first + blockFrames <= stereo.size() / 2; first += blockFrames)
        result.push_back(amplitude(stereo, first, blockFrames, frequency, channel));
    return result;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Blocks below 70 % of the median: where the tone dropped out.
inline int dips(const std::vector<double>& amplitudes)
{
    const double threshold = 0.7 * median(amplitudes);
    return int(std::count_if(amplitudes.begin(), amplitudes.end(), [threshold](double a) { return a < threshold; }));
}

} // namespace ToneBlocks
