/*
 * Checks the audio path of an app tap at two levels. The lower level feeds hand-built buffer lists
 * to the free function render() and compares samples, peak and gain with worked values; a
 * RenderState carries the gain from one call to the next, so multi-block rows see a continuing
 * ramp. The upper level constructs an AppTap on a FakeAudioHardware, which records what was
 * created and destroyed and can be told to fail at a chosen stage. The speakers have to be
 * registered with the fake before an AppTap is built on them, and the teardown tests read the
 * counters once the tap object is gone.
 */
#include "Audio/AppTap.h"
#include "Foundation/Uuid.h"
#include "support/FakeAudioHardware.h"
#include "support/TestMain.h"

#include <QVariantList>

#include <barrier>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// One interleaved buffer of a synthetic buffer list; `samples` holds frames × channels.
struct Buffer {
    int channels = 1;
    // The frame count is implied: samples.size() / channels. Rows model a short buffer simply by
    // supplying fewer samples.
    std::vector<float> samples;
    // When false, BufferList passes a null data pointer but keeps the byte size, so the size alone
    // does not reveal that the buffer is unusable.
    bool hasData = true;
};
using Buffers = std::vector<Buffer>;

// An AudioBufferList pointing into a Buffers value.
class BufferList {
public:
    // Borrows the sample memory instead of copying it, so render() writes straight into the
    // caller's Buffers. That value must outlive this object, and its vectors must not be resized
    // meanwhile.
    explicit BufferList(Buffers& buffers)
    {
        for (Buffer& buffer : buffers)
            m_buffers.push_back(AudioBuffer{uint32_t(buffer.channels), uint32_t(buffer.samples.size() * sizeof(float)),
                                            buffer.hasData ? buffer.samples.data() : nullptr});
        // Set only after the loop, because push_back may move the array and leave an earlier
        // data() pointer dangling.
        list = AudioBufferList{uint32_t(m_buffers.size()), m_buffers.data()};
    }
    // Points at this object's own m_buffers, so it is valid only as long as this object, and a
    // copied BufferList would still point into the source's array.
    AudioBufferList list;

private:
    std::vector<AudioBuffer> m_buffers;
};

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
// Lies outside the -1…1 range that rendered samples are clipped to, so a sample render() never
// wrote cannot match an expected value.
constexpr float garbage = 9.0f; // what output buffers hold before a render

Buffer filled(int channels, int frames, float value = garbage)
{
    return Buffer{channels, std::vector<float>(size_t(channels * frames), value)};
}

// `count` interleaved channels of `frames` frames where channel c holds (c + 1) / 100.
Buffer numbered(int count, int frames, float offset = 0.0f)
{
    // With the default offset, numbered(16, 1) holds 0.01, 0.02 … 0.16. Distinct values per
    // channel make a swapped or dropped channel visible.
    Buffer buffer = filled(count, frames);
    for (int m = 0; m < frames; ++m)
        for (int c = 0; c < count; ++c)
            buffer.samples[size_t(m * count + c)] = offset + float(c + 1) / 100.0f;
    return buffer;
}

// A block of `frames` frames whose every channel is `sample` under the ramp
// from `start` to `end`.
Buffer ramp(float start, float end, float sample, int frames = 4, int channels = 1)
{
    Buffer out{channels, {}};
    // Uses m + 1, so the first frame has already moved one step and the last frame lands on `end`.
    // For ramp(0.12, 0.04, 1) the step is -0.08 / 4 = -0.02, which gives 0.10, 0.08, 0.06, 0.04.
    for (int m = 0; m < frames; ++m)
        for (int c = 0; c < channels; ++c)
            out.samples.push_back((start + (end - start) / float(frames) * float(m + 1)) * sample);
    return out;
}

// Accepts exactly four characters, since the array of five includes the terminating null; a
// literal of another length does not compile.
constexpr OSStatus code(const char (&text)[5])
{
    return OSStatus(fourCC(text));
}

constexpr AudioObjectID speakersID = 40;

} // namespace

// QTest columns and QFETCH store values as metatypes. The macro specializes a Qt template, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Buffers)
Q_DECLARE_METATYPE(std::vector<Buffers>)

class TapTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with render() by its name. The values streamed into a row must follow the
    // order and exact types of the addColumn calls, which is why gains are written as 1.0f and not
    // 1.0.
    void render_data()
    {
        // `inputs` holds one buffer list per callback; the last one repeats
        // until `blocks` callbacks ran. `expected` is the output of the last.
        QTest::addColumn<std::vector<Buffers>>("inputs");
        // How many leading input buffers belong to something other than the tap and must be
        // skipped.
        QTest::addColumn<int>("tapBufferOffset");
        QTest::addColumn<Buffers>("output");
        // The gain in force before the first callback; `target` is where it should move to. Equal
        // values mean no ramp.
        QTest::addColumn<float>("gain");
        QTest::addColumn<float>("target");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<Buffers>("expected");
        // Largest absolute output sample of the last block, measured after gain, mixing and
        // clipping.
        QTest::addColumn<float>("peak");
        // Gain reached at the end of the last block, which is the starting point of the next one.
        QTest::addColumn<float>("appliedGain");

        const Buffer mono{1, {0.1f, 0.2f, -0.3f, 0.4f}};
        const Buffer stereo{2, {0.2f, 0.4f, -0.2f, 0.6f, 0.0f, 0.0f, 0.5f, 0.5f}};
        const Buffer ones = filled(1, 4, 1.0f);

        QTest::newRow("mono tap into stereo output plays on both channels")
            << std::vector<Buffers>{{mono}} << 0 << Buffers{filled(2, 4)} << 1.0f << 1.0f << 1
            << Buffers{{2, {0.1f, 0.1f, 0.2f, 0.2f, -0.3f, -0.3f, 0.4f, 0.4f}}} << 0.4f << 1.0f;
        // The first frame is (0.2 + 0.4) / 2 = 0.3. The peak is 0.5, from the mix, although the
        // tap itself contains 0.6.
        QTest::newRow("stereo tap into mono output plays the average")
            << std::vector<Buffers>{{stereo}} << 0 << Buffers{filled(1, 4)} << 1.0f << 1.0f << 1
            << Buffers{{1, {0.3f, 0.2f, 0.0f, 0.5f}}} << 0.5f << 1.0f;
        QTest::newRow("two tap channels into four output channels leave 3 and 4 silent")
            << std::vector<Buffers>{{stereo}} << 0 << Buffers{filled(4, 4)} << 1.0f << 1.0f << 1
            << Buffers{{4, {0.2f, 0.4f, 0, 0, -0.2f, 0.6f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0, 0}}} << 0.6f << 1.0f;
        // The interleaved tap is taken apart here: the first buffer gets the left samples of all
        // frames, the second the right ones.
        QTest::newRow("stereo tap into two mono output buffers")
            << std::vector<Buffers>{{stereo}} << 0 << Buffers{filled(1, 4), filled(1, 4)} << 1.0f << 1.0f << 1
            << Buffers{{1, {0.2f, -0.2f, 0.0f, 0.5f}}, {1, {0.4f, 0.6f, 0.0f, 0.5f}}} << 0.6f << 1.0f;
        // Gain already equals target, so it is constant over the block. The peak is 0.4 * 0.5 =
        // 0.2, which shows that it is taken after the gain.
        QTest::newRow("gain is applied") << std::vector<Buffers>{{mono}} << 0 << Buffers{filled(1, 4)} << 0.5f << 0.5f
                                         << 1 << Buffers{{1, {0.05f, 0.1f, -0.15f, 0.2f}}} << 0.2f << 0.5f;
        // The gain may move by 0.08 per block, so it ends at 0.92 instead of 0. Over four frames
        // that is 0.02 each, and the first frame is already at 0.98.
        QTest::newRow("ramp down is spread linearly inside a block")
            << std::vector<Buffers>{{ones}} << 0 << Buffers{filled(1, 4)} << 1.0f << 0.0f << 1
            << Buffers{{1, {0.98f, 0.96f, 0.94f, 0.92f}}} << 0.98f << 0.92f;
        QTest::newRow("ramp up moves at most 0.08 per block")
            << std::vector<Buffers>{{ones}} << 0 << Buffers{filled(1, 4)} << 0.0f << 1.0f << 1
            << Buffers{{1, {0.02f, 0.04f, 0.06f, 0.08f}}} << 0.08f << 0.08f;
        // The distance of 0.04 is below the 0.08 limit, so the block ends exactly on the target,
        // in steps of 0.01.
        QTest::newRow("small change is reached within one block")
            << std::vector<Buffers>{{ones}} << 0 << Buffers{filled(1, 4)} << 0.5f << 0.54f << 1
            << Buffers{ramp(0.5f, 0.54f, 1.0f)} << 0.54f << 0.54f;
        // 1 - 12 * 0.08 = 0.04. The twelfth block runs from 0.12 down to 0.04, and its loudest
        // frame is the first, at 0.10.
        QTest::newRow("ramp is at 0.04 after 12 blocks")
            << std::vector<Buffers>{{ones}} << 0 << Buffers{filled(1, 4)} << 1.0f << 0.0f << 12
            << Buffers{ramp(0.12f, 0.04f, 1.0f)} << 0.1f << 0.04f;
        // Only 0.04 is left, less than a full step, so the ramp must stop at 0 and not overshoot
        // into negative gain. The frames fall by 0.01 each.
        QTest::newRow("ramp reaches 0 at the 13th block")
            << std::vector<Buffers>{{ones}} << 0 << Buffers{filled(1, 4)} << 1.0f << 0.0f << 13
            << Buffers{{1, {0.03f, 0.02f, 0.01f, 0.0f}}} << 0.03f << 0.0f;
        // The peak of 0.5 also shows that the non-finite samples do not reach the peak meter.
        QTest::newRow("NaN and infinite samples are rendered as 0")
            << std::vector<Buffers>{{Buffer{1, {notANumber, infinity, -infinity, 0.5f}}}} << 0 << Buffers{filled(2, 4)}
            << 1.0f << 1.0f << 1 << Buffers{{2, {0, 0, 0, 0, 0, 0, 0.5f, 0.5f}}} << 0.5f << 1.0f;
        QTest::newRow("gained samples are clipped to -1…1")
            << std::vector<Buffers>{{Buffer{1, {1.5f, -2.0f, 0.25f, -1.0f}}}} << 0 << Buffers{filled(1, 4)} << 1.0f
            << 1.0f << 1 << Buffers{{1, {1.0f, -1.0f, 0.25f, -1.0f}}} << 1.0f << 1.0f;
        QTest::newRow("a short tap channel's missing frames are 0")
            << std::vector<Buffers>{{Buffer{1, {0.5f, 0.25f}}}} << 0 << Buffers{filled(1, 4)} << 1.0f << 1.0f << 1
            << Buffers{{1, {0.5f, 0.25f, 0, 0}}} << 0.5f << 1.0f;
        // Interleaved taps played into the same layout take a vectorized
        // path; these rows hold it to the same results, tail frames included.
        QTest::newRow("NaN and infinite samples of a stereo tap are rendered as 0")
            << std::vector<Buffers>{{Buffer{2, {notANumber, 0.5f, infinity, -infinity, 0.25f, notANumber}}}} << 0
            << Buffers{filled(2, 3)} << 1.0f << 1.0f << 1 << Buffers{{2, {0, 0.5f, 0, 0, 0.25f, 0}}} << 0.5f << 1.0f;
        // Three stereo frames make six samples, an awkward count for a loop that handles several
        // samples at once, and clipping is needed in both the first and the last frame.
        QTest::newRow("gained samples of a stereo tap are clipped to -1…1")
            << std::vector<Buffers>{{Buffer{2, {1.5f, -2.0f, 0.5f, -0.5f, 3.0f, -3.0f}}}} << 0 << Buffers{filled(2, 3)}
            << 1.0f << 1.0f << 1 << Buffers{{2, {1.0f, -1.0f, 0.5f, -0.5f, 1.0f, -1.0f}}} << 1.0f << 1.0f;
        // Gain advances per frame, not per sample: 0.08 / 5 = 0.016, and both channels of a frame
        // share the same value.
        QTest::newRow("ramp is spread linearly across a stereo block")
            << std::vector<Buffers>{{filled(2, 5, 1.0f)}} << 0 << Buffers{filled(2, 5)} << 1.0f << 0.0f << 1
            << Buffers{{2, {0.984f, 0.984f, 0.968f, 0.968f, 0.952f, 0.952f, 0.936f, 0.936f, 0.92f, 0.92f}}} << 0.984f
            << 0.92f;
        // The limit turns the target of 1.0 into 0.28 for this block. With samples of 0.5 the peak
        // is 0.28 * 0.5 = 0.14, reached in the last frame.
        QTest::newRow("ramp across a longer stereo block")
            << std::vector<Buffers>{{filled(2, 7, 0.5f)}} << 0 << Buffers{filled(2, 7)} << 0.2f << 1.0f << 1
            << Buffers{ramp(0.2f, 0.28f, 0.5f, 7, 2)} << 0.14f << 0.28f;
        QTest::newRow("a short stereo tap's missing frames are 0")
            << std::vector<Buffers>{{Buffer{2, {0.5f, 0.25f, -0.5f, -0.25f}}}} << 0 << Buffers{filled(2, 4)} << 1.0f
            << 1.0f << 1 << Buffers{{2, {0.5f, 0.25f, -0.5f, -0.25f, 0, 0, 0, 0}}} << 0.5f << 1.0f;
        // Only two of the four tap frames fit. The peak is 0.2, so the louder frames that were not
        // played do not count.
        QTest::newRow("a short output buffer gets only the common part")
            << std::vector<Buffers>{{mono}} << 0 << Buffers{filled(2, 2)} << 1.0f << 1.0f << 1
            << Buffers{{2, {0.1f, 0.1f, 0.2f, 0.2f}}} << 0.2f << 1.0f;
        // The block is two frames long, yet the longer buffer's remaining frames must still be
        // cleared; otherwise the device would play whatever the buffer held before.
        QTest::newRow("the shortest output buffer sets the block length")
            << std::vector<Buffers>{{mono}} << 0 << Buffers{filled(1, 2), filled(1, 4)} << 1.0f << 1.0f << 1
            << Buffers{{1, {0.1f, 0.2f}}, {1, {0.1f, 0.2f, 0, 0}}} << 0.2f << 1.0f;

        // 16 tap channels are used; the 17th and later are ignored, so the
        // output channels beyond 16 stay silent.
        Buffer wide = filled(18, 1, 0.0f);
        for (int c = 0; c < 16; ++c)
            wide.samples[size_t(c)] = float(c + 1) / 100.0f;
        // The limit counts channels across buffers: the first buffer uses up all 16, so the second
        // is ignored. Had its 0.9 been used, both the samples and the peak of 0.16 would differ.
        QTest::newRow("more than 16 tap channels: only the first 16 play")
            << std::vector<Buffers>{{numbered(16, 1), Buffer{2, {0.9f, 0.9f}}}} << 0 << Buffers{filled(18, 1)} << 1.0f
            << 1.0f << 1 << Buffers{wide} << 0.16f << 1.0f;
        // (0.01 + … + 0.16) / 16 = 1.36 / 16 = 0.085. Averaging all 20 channels would give 0.105.
        QTest::newRow("more than 16 tap channels into mono: average of the first 16")
            << std::vector<Buffers>{{numbered(20, 1)}} << 0 << Buffers{filled(1, 1)} << 1.0f << 1.0f << 1
            << Buffers{{1, {0.085f}}} << 0.085f << 1.0f;

        QTest::newRow("blockPeak is the last block's, not a running maximum")
            << std::vector<Buffers>{{Buffer{1, {0.9f}}}, {Buffer{1, {0.2f}}}} << 0 << Buffers{filled(1, 1)} << 1.0f
            << 1.0f << 2 << Buffers{{1, {0.2f}}} << 0.2f << 1.0f;
        // The first callback leaves a peak of 0.9 behind, so the second, with an empty buffer
        // list, has to reset it as well as silence the output.
        QTest::newRow("no tap channels: silence and blockPeak 0")
            << std::vector<Buffers>{{Buffer{1, {0.9f}}}, Buffers{}} << 0 << Buffers{filled(2, 1)} << 1.0f << 1.0f << 2
            << Buffers{{2, {0, 0}}} << 0.0f << 1.0f;
        // The two leading buffers hold 0.9 and 0.7, so reading either of them would show up in the
        // output.
        QTest::newRow("tap buffers are found after tapBufferOffset")
            << std::vector<Buffers>{{filled(2, 4, 0.9f), filled(1, 4, 0.7f), mono}} << 2 << Buffers{filled(2, 4)}
            << 1.0f << 1.0f << 1 << Buffers{{2, {0.1f, 0.1f, 0.2f, 0.2f, -0.3f, -0.3f, 0.4f, 0.4f}}} << 0.4f << 1.0f;
        // The skipped buffers must not count as channels either: mono plays on both outputs only
        // because it is the sole tap channel left.
        QTest::newRow("tap buffers without data or channels are skipped")
            << std::vector<Buffers>{{Buffer{1, {0.9f, 0.9f, 0.9f, 0.9f}, false}, Buffer{0, {}}, mono}} << 0
            << Buffers{filled(2, 4)} << 1.0f << 1.0f << 1
            << Buffers{{2, {0.1f, 0.1f, 0.2f, 0.2f, -0.3f, -0.3f, 0.4f, 0.4f}}} << 0.4f << 1.0f;
    }

    void render()
    {
        QFETCH(std::vector<Buffers>, inputs);
        QFETCH(int, tapBufferOffset);
        QFETCH(Buffers, output);
        QFETCH(float, gain);
        QFETCH(float, target);
        QFETCH(int, blocks);
        QFETCH(Buffers, expected);
        QFETCH(float, peak);
        QFETCH(float, appliedGain);

        // Created once per row, outside the loop, so that the gain continues from block to block.
        RenderState state(gain, tapBufferOffset);
        state.targetGain = target;
        for (int block = 0; block < blocks; ++block) {
            // The index stops at the last entry, so 13 blocks over a single input reuse entry 0
            // each time. `inputs` therefore needs at least one buffer list; a callback without
            // buffers is written as an empty Buffers inside it.
            Buffers input = inputs[size_t(std::min(block, int(inputs.size()) - 1))];
            // Refilled before every callback, so that samples left over from the previous block
            // cannot pass for freshly rendered ones.
            for (Buffer& buffer : output)
                std::fill(buffer.samples.begin(), buffer.samples.end(), garbage);
            BufferList in(input);
            BufferList out(output);
            ::render(in.list, out.list, state);
        }

        // The sizes are compared first because the loops index `expected` with the positions of
        // `output`.
        QCOMPARE(output.size(), expected.size());
        for (size_t b = 0; b < output.size(); ++b) {
            QCOMPARE(output[b].samples.size(), expected[b].samples.size());
            for (size_t i = 0; i < output[b].samples.size(); ++i) {
                if (std::fabs(output[b].samples[i] - expected[b].samples[i]) > 1e-5f)
                    QFAIL(qPrintable(QStringLiteral("buffer %1 sample %2: %3, expected %4")
                                         .arg(b)
                                         .arg(i)
                                         .arg(output[b].samples[i])
                                         .arg(expected[b].samples[i])));
            }
        }
        // These describe the last block only, like `expected`; values after earlier blocks are not
        // checked.
        QVERIFY2(std::fabs(state.blockPeak.load() - peak) < 1e-5f, qPrintable(QString::number(state.blockPeak)));
        QVERIFY2(std::fabs(state.appliedGain.load() - appliedGain) < 1e-5f,
                 qPrintable(QString::number(state.appliedGain)));
    }

    void vectorPathMatchesPerChannelPath_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frames");
        QTest::addColumn<float>("gain");
        QTest::addColumn<float>("target");

        for (const int channels : {1, 2}) {
            // 512 divides evenly into groups of 4 or 8 samples, 515 leaves a remainder, and 7 is
            // so short that leftover frames make up much or all of the block.
            for (const int frames : {512, 515, 7}) {
                const QByteArray row
                    = QByteArray::number(channels) + " channel(s), " + QByteArray::number(frames) + " frames";
                QTest::newRow(row + ", steady") << channels << frames << 0.7f << 0.7f;
                // The ramp rows cover one block each, so the gain moves only by the per-block
                // limit: here from 0.93 to 0.85, and in the row below from 0.013 to 0.093.
                QTest::newRow(row + ", ramp down") << channels << frames << 0.93f << 0.1f;
                QTest::newRow(row + ", ramp up") << channels << frames << 0.013f << 1.0f;
            }
        }
    }

    // An interleaved tap played into the same layout runs as one vector loop;
    // the same samples split into one buffer per channel take the per-channel
    // path. Both must give the same bits and the same peak.
    void vectorPathMatchesPerChannelPath()
    {
        QFETCH(int, channels);
        QFETCH(int, frames);
        QFETCH(float, gain);
        QFETCH(float, target);

        Buffers interleaved{filled(channels, frames)};
        // Parentheses, not braces: this makes `channels` copies of a mono buffer.
        Buffers split(size_t(channels), filled(1, frames));
        // Covers the values that need special handling: non-finite ones, ones beyond the clip
        // range, and the largest finite float.
        const float extremes[] = {notANumber, infinity, -infinity, 3.0f, -1.5f, std::numeric_limits<float>::max()};
        for (int m = 0; m < frames; ++m) {
            for (int c = 0; c < channels; ++c) {
                // Frames 3, 8, 13 and so on take an extreme, the others a sine. Because 5 and 6
                // share no factor, channel 0 picks indices 3, 2, 1, 0, 5, 4 in turn and meets all
                // six within 30 frames. With 7 frames only frame 3 is special: 3.0 on the first
                // channel and -1.5 on the second.
                const float value = m % 5 == 3 ? extremes[(m + c) % 6] : std::sin(float(m * channels + c) * 0.37f);
                interleaved[0].samples[size_t(m * channels + c)] = value;
                split[size_t(c)].samples[size_t(m)] = value;
            }
        }
        // A mono tap is split by playing it into a stereo output and keeping the left channel.
        const int splitOutputChannels = channels == 1 ? 2 : channels;
        Buffers vectorOut{filled(channels, frames)};
        Buffers plainOut{filled(splitOutputChannels, frames)};
        // Each path needs its own state, since rendering advances the applied gain and overwrites
        // the peak.
        RenderState vectorState(gain, 0);
        RenderState plainState(gain, 0);
        vectorState.targetGain = target;
        plainState.targetGain = target;
        // Built once the sample vectors have their final size, as the lists keep raw pointers into
        // them.
        BufferList vectorIn(interleaved), plainIn(split), vectorList(vectorOut), plainList(plainOut);
        ::render(vectorIn.list, vectorList.list, vectorState);
        ::render(plainIn.list, plainList.list, plainState);

        for (int m = 0; m < frames; ++m) {
            for (int c = 0; c < channels; ++c) {
                const float vector = vectorOut[0].samples[size_t(m * channels + c)];
                // Uses the stride of the split output. For mono that is 2, so frame m reads sample
                // 2 * m, the left channel.
                const float plain = plainOut[0].samples[size_t(m * splitOutputChannels + c)];
                // Compares bits, not values: == would accept 0.0 for -0.0 and would reject two
                // identical NaNs.
                QVERIFY2(std::memcmp(&vector, &plain, sizeof vector) == 0,
                         qPrintable(QStringLiteral("frame %1 channel %2: %3, expected %4")
                                        .arg(m)
                                        .arg(c)
                                        .arg(double(vector), 0, 'g', 9)
                                        .arg(double(plain), 0, 'g', 9)));
            }
        }
        QCOMPARE(vectorState.blockPeak.load(), plainState.blockPeak.load());
        QCOMPARE(vectorState.appliedGain.load(), plainState.appliedGain.load());
    }

    // Follows one successful creation from the descriptions handed to the hardware to rendered
    // samples. The tap, the aggregate and the render state must agree with each other, so they are
    // checked together.
    void creationDescribesTapAndAggregateAndRendersThroughTheCallback()
    {
        FakeAudioHardware hardware;
        const OutputDevice device = addSpeakers(hardware);
        // Gives the speakers two input streams of their own, which is what makes the expected
        // tapBufferOffset 2 further down.
        hardware.setIDs(speakersID, {AudioCodes::streams, AudioCodes::scopeInput, 0}, {71, 72});

        // The zeros stand for processes without an audio object; they must be dropped while 7 and
        // 9 keep their order.
        AppTap tap(hardware, {0, 7, 0, 9}, device, 0.5f, QStringLiteral("Music"));

        QCOMPARE(tap.processIDs(), (std::vector<AudioObjectID>{7, 9}));
        QCOMPARE(tap.deviceUID(), QStringLiteral("speakers-uid"));
        QCOMPARE(tap.state().tapBufferOffset, 2);
        const auto taps = hardware.tapDescriptions();
        QCOMPARE(int(taps.size()), 1);
        QCOMPARE(taps[0].processes, (std::vector<AudioObjectID>{7, 9}));
        QCOMPARE(taps[0].name, QStringLiteral("Tessermoor Music"));
        QVERIFY(taps[0].isPrivate);
        QCOMPARE(taps[0].muteBehavior, 2);
        QVERIFY(Uuid::isCanonical(taps[0].uuid));

        const QVariantMap aggregate = hardware.aggregateDescriptions().at(0);
        QCOMPARE(aggregate.value("name").toString(), QStringLiteral("Tessermoor Music"));
        const QString uid = aggregate.value("uid").toString();
        QVERIFY(uid.startsWith(QStringLiteral("app.tessermoor.aggregate.")));
        // 25 is the length of the prefix checked above; everything after it must be a UUID.
        QVERIFY(Uuid::isCanonical(uid.mid(25)));
        QCOMPARE(aggregate.value("master").toString(), QStringLiteral("speakers-uid"));
        QCOMPARE(aggregate.value("private"), QVariant(true));
        QCOMPARE(aggregate.value("stacked"), QVariant(false));
        QCOMPARE(aggregate.value("tapautostart"), QVariant(false));
        QCOMPARE(aggregate.value("subdevices").toList(),
                 (QVariantList{QVariantMap{{QStringLiteral("uid"), QStringLiteral("speakers-uid")}}}));
        // The aggregate refers to the tap by UID, so this has to be the very UUID from the tap's
        // description.
        QCOMPARE(aggregate.value("taps").toList(),
                 (QVariantList{QVariantMap{{QStringLiteral("uid"), taps[0].uuid}, {QStringLiteral("drift"), true}}}));
        // Each of the eight keys is checked above, so this catches an additional key that no other
        // line would notice.
        QCOMPARE(aggregate.size(), 8);

        const auto counts = hardware.counts();
        QCOMPARE(counts.tapsCreated, 1);
        QCOMPARE(counts.aggregatesCreated, 1);
        QCOMPARE(counts.ioProcsCreated, 1);
        QCOMPARE(counts.devicesStarted, 1);

        // The device's own input streams come first; the tap's buffer follows them.
        Buffers input{filled(1, 4, 0.9f), filled(1, 4, 0.9f), filled(2, 4, 0.8f)};
        // The input above mixes 0.9 in the device's buffers with 0.8 in the tap's, so the output
        // tells which one was read.
        Buffers output{filled(2, 4)};
        BufferList in(input);
        BufferList out(output);
        hardware.renderAll(in.list, out.list);
        // 0.8 * 0.5 = 0.4. Halving a float is exact, so the whole vector can be compared without a
        // tolerance.
        QCOMPARE(output[0].samples, std::vector<float>(8, 0.4f));
        QCOMPARE(tap.state().blockPeak.load(), 0.4f);

        // Changes the target on a live tap. The next callback takes one limited step, 0.5 - 0.08 =
        // 0.42, instead of jumping to 0.
        tap.state().targetGain = 0.0f;
        hardware.renderAll(in.list, out.list);
        QCOMPARE(tap.state().appliedGain.load(), 0.42f);
    }

    // Rows follow the order in which creation proceeds. The three numbers say how many objects of
    // each kind exist when the failure strikes, and the test expects the same number to be
    // destroyed.
    void creationFailureTearsDownWhatWasCreated_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("taps");
        QTest::addColumn<int>("aggregates");
        QTest::addColumn<int>("ioProcs");

        QTest::newRow("tap") << "tap"
                             << "Create process tap failed (-50)" << 0 << 0 << 0;
        // A status made of four printable characters is shown as text plus number: the bytes of
        // "!dev" are 0x21646576 = 560227702. A status such as -50 appears as a number only.
        QTest::newRow("aggregate") << "aggregate"
                                   << "Create aggregate device failed (!dev (560227702))" << 1 << 0 << 0;
        // The aggregate count is already 1, because the format is read after the aggregate device
        // has been created.
        QTest::newRow("unreadable format") << "unreadable format"
                                           << "Read stream format failed (who? (2003332927))" << 1 << 1 << 0;
        QTest::newRow("16-bit format") << "16-bit format"
                                       << "This output device is not 32-bit float, so Tessermoor cannot adjust it "
                                          "safely."
                                       << 1 << 1 << 0;
        QTest::newRow("integer format") << "integer format"
                                        << "This output device is not 32-bit float, so Tessermoor cannot adjust it "
                                           "safely."
                                        << 1 << 1 << 0;
        QTest::newRow("callback") << "callback"
                                  << "Create audio callback failed (-10851)" << 1 << 1 << 0;
        // The only row with a callback to remove: it had been registered before starting failed.
        QTest::newRow("start") << "start"
                               << "Start audio failed (stop (1937010544))" << 1 << 1 << 1;
    }

    void creationFailureTearsDownWhatWasCreated()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(int, taps);
        QFETCH(int, aggregates);
        QFETCH(int, ioProcs);

        FakeAudioHardware hardware;
        const OutputDevice device = addSpeakers(hardware);
        // Each branch matches a string from the `failure` column. A row with a misspelled name
        // would leave the hardware working and end in "creation succeeded".
        if (failure == "tap")
            hardware.createTapStatus = -50;
        else if (failure == "aggregate")
            hardware.createAggregateStatus = code("!dev");
        else if (failure == "unreadable format")
            hardware.aggregateFormatReadable = false;
        else if (failure == "16-bit format")
            hardware.aggregateFormat.bitsPerChannel = 16;
        else if (failure == "integer format")
            hardware.aggregateFormat.formatFlags &= ~AudioCodes::formatFlagIsFloat;
        else if (failure == "callback")
            hardware.createIOProcStatus = -10851;
        else if (failure == "start")
            hardware.startStatus = code("stop");

        // A constructor that throws never has its destructor run, so AppTap must undo the finished
        // stages itself before the exception arrives here.
        try {
            AppTap tap(hardware, {7}, device, 0.5f, QStringLiteral("Music"));
            QFAIL("creation succeeded");
        } catch (const AudioTapError& error) {
            QCOMPARE(error.description(), text);
        }
        const auto counts = hardware.counts();
        QCOMPARE(counts.tapsCreated, taps);
        QCOMPARE(counts.tapsDestroyed, taps);
        QCOMPARE(counts.aggregatesCreated, aggregates);
        QCOMPARE(counts.aggregatesDestroyed, aggregates);
        QCOMPARE(counts.ioProcsCreated, ioProcs);
        QCOMPARE(counts.ioProcsDestroyed, ioProcs);
        // Compared with ioProcs on purpose: when starting fails, the device is still expected to
        // be stopped once, and when no callback was created there must be no stop at all.
        QCOMPARE(counts.devicesStopped, ioProcs);
        QCOMPARE(hardware.liveIOProcs(), 0);
    }

    // Once the zeros are dropped no process is left, and creation has to give up before it asks
    // the hardware for anything.
    void onlyZeroProcessIDsCreateNothing()
    {
        FakeAudioHardware hardware;
        const OutputDevice device = addSpeakers(hardware);
        try {
            AppTap tap(hardware, {0, 0}, device, 0.5f, QStringLiteral("Music"));
            QFAIL("creation succeeded");
        } catch (const AudioTapError& error) {
            // This failure does not come from a system call, so the error carries a message and no
            // status code.
            QVERIFY(!error.isStatus());
            QCOMPARE(error.description(), QStringLiteral("No audio process for Music"));
        }
        QVERIFY(hardware.tapDescriptions().empty());
        QVERIFY(hardware.aggregateDescriptions().empty());
        QCOMPARE(hardware.counts().ioProcsCreated, 0);
    }

    // Teardown must happen once however many callers ask for it: eight threads, a further call
    // after them, and finally the destructor.
    void concurrentStopTearsDownOnce()
    {
        FakeAudioHardware hardware;
        const OutputDevice device = addSpeakers(hardware);
        {
            AppTap tap(hardware, {7}, device, 0.5f, QStringLiteral("Music"));
            constexpr int threadCount = 8;
            // Holds every thread until all eight have arrived, so that the stop() calls overlap
            // instead of running one after another as the threads start up.
            std::barrier sync(threadCount);
            std::vector<std::thread> threads;
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back([&] {
                    sync.arrive_and_wait();
                    tap.stop();
                });
            // The threads use `sync` and `tap` by reference, so they must finish before either
            // goes out of scope.
            for (auto& thread : threads)
                thread.join();
            tap.stop();
            // Checked while the tap still exists, which proves that stop() did the work and not
            // the destructor.
            QCOMPARE(hardware.liveIOProcs(), 0);
        }
        // Read after the inner scope, so a second teardown by the destructor would be counted too.
        const auto counts = hardware.counts();
        QCOMPARE(counts.tapsDestroyed, 1);
        QCOMPARE(counts.aggregatesDestroyed, 1);
        QCOMPARE(counts.ioProcsDestroyed, 1);
        QCOMPARE(counts.devicesStopped, 1);
    }

    void destructionStops()
    {
        FakeAudioHardware hardware;
        const OutputDevice device = addSpeakers(hardware);
        {
            AppTap tap(hardware, {7}, device, 0.5f, QStringLiteral("Music"));
            // Makes sure a callback was really running; without this, the zero at the end could
            // hold for a tap that never started.
            QCOMPARE(hardware.liveIOProcs(), 1);
        }
        const auto counts = hardware.counts();
        QCOMPARE(counts.tapsDestroyed, 1);
        QCOMPARE(counts.aggregatesDestroyed, 1);
        QCOMPARE(counts.ioProcsDestroyed, 1);
        QCOMPARE(hardware.liveIOProcs(), 0);
    }

private:
    // Registers the speakers and returns a matching description; ID and UID must be the same in
    // both, as AppTap gets the description while the fake answers for the registered device. Kept
    // out of the slots section because Qt Test runs private slots as tests.
    static OutputDevice addSpeakers(FakeAudioHardware& hardware)
    {
        hardware.addOutputDevice(speakersID, QStringLiteral("speakers-uid"), QStringLiteral("Speakers"));
        hardware.setDefaultOutputDevice(speakersID);
        return OutputDevice{speakersID, QStringLiteral("speakers-uid"), QStringLiteral("Speakers")};
    }
};

// Has to follow the class. The class with Q_OBJECT lives in a .cpp file, so the code moc generates
// for it is included below; leaving that out breaks the link.
TESSERMOOR_TEST_MAIN(TapTests)
#include "TapTests.moc"
