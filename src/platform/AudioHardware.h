#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <vector>

// The audio server's object model: objects addressed by numeric ids, each
// with properties addressed by (selector, scope, element), where selectors
// and scopes are four-character codes. Statuses are 0 for success.

using AudioObjectID = uint32_t;
using OSStatus = int32_t;

constexpr uint32_t fourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}

namespace AudioCodes {
constexpr AudioObjectID systemObject = 1;

constexpr uint32_t scopeGlobal = fourCC("glob");
constexpr uint32_t scopeOutput = fourCC("outp");
constexpr uint32_t scopeInput = fourCC("inpt");

constexpr uint32_t defaultOutputDevice = fourCC("dOut");
constexpr uint32_t deviceUID = fourCC("uid ");
constexpr uint32_t objectName = fourCC("lnam");
constexpr uint32_t virtualMainVolume = fourCC("vmvc");
constexpr uint32_t volumeScalar = fourCC("volm");
constexpr uint32_t mute = fourCC("mute");
constexpr uint32_t streams = fourCC("stm#");
constexpr uint32_t streamFormat = fourCC("sfmt");
constexpr uint32_t deviceIsAlive = fourCC("livn"); // UInt32: 0 once the device is gone for good
constexpr uint32_t tapUID = fourCC("tuid");
constexpr uint32_t processObjectList = fourCC("prs#");
constexpr uint32_t processPID = fourCC("ppid");
constexpr uint32_t processIsRunningOutput = fourCC("piro");
constexpr uint32_t processBundleID = fourCC("pbid");

constexpr uint32_t formatLinearPCM = fourCC("lpcm");
constexpr uint32_t formatFlagIsFloat = 1u << 0;

// Generic failure statuses the Linux implementation reports.
constexpr OSStatus statusUnknownProperty = OSStatus(fourCC("who?"));
constexpr OSStatus statusBadObject = OSStatus(fourCC("!obj"));
constexpr OSStatus statusBadSize = OSStatus(fourCC("!siz"));
constexpr OSStatus statusUnsupported = OSStatus(fourCC("!op "));
constexpr OSStatus statusServerUnavailable = OSStatus(fourCC("!srv"));
constexpr OSStatus statusTimedOut = OSStatus(fourCC("time"));
} // namespace AudioCodes

struct AudioPropertyAddress {
    uint32_t selector = 0;
    uint32_t scope = AudioCodes::scopeGlobal;
    uint32_t element = 0;
    bool operator==(const AudioPropertyAddress&) const = default;
};

// The 40-byte stream description read from 'sfmt'.
struct AudioStreamBasicDescription {
    double sampleRate = 0;
    uint32_t formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t reserved = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// One interleaved buffer handed to an IO procedure.
struct AudioBuffer {
    uint32_t numberChannels = 0;
    uint32_t dataByteSize = 0;
    void* data = nullptr;
};

struct AudioBufferList {
    uint32_t numberBuffers = 0;
    AudioBuffer* buffers = nullptr;
};

// What a process tap captures and how the tapped processes behave meanwhile.
struct TapDescription {
    std::vector<AudioObjectID> processes; // mixed down to stereo
    QString name;
    bool isPrivate = true;
    int muteBehavior = 2; // 2: the processes' own output is silent while tapped
    QString uuid; // canonical upper-case text, made by the caller
};

// Runs on the audio server's real-time thread: it must not allocate, lock or block.
using AudioDeviceIOBlock = std::function<void(const AudioBufferList& input, AudioBufferList& output)>;
using AudioDeviceIOProcID = uint64_t; // 0 = none
using AudioListenerID = uint64_t; // 0 = not registered
using AudioListenerBlock = std::function<void()>;

class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) = 0;
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size) = 0;
    // Reads at most `size` bytes into `data`; `size` becomes the bytes written.
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t& size,
                                     void* data)
        = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address, uint32_t size,
                                     const void* data)
        = 0;
    // String properties ('uid ', 'lnam', 'tuid', 'pbid'). A success status with
    // no string leaves `value` null.
    virtual OSStatus getStringProperty(AudioObjectID object, const AudioPropertyAddress& address, QString& value) = 0;

    // Listener blocks run on the main thread. The id is 0 when registration failed,
    // with the reason in `status`.
    virtual AudioListenerID addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                                AudioListenerBlock block, OSStatus& status)
        = 0;
    virtual OSStatus removePropertyListener(AudioListenerID listener) = 0;

    virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    // Keys as the tap layer builds them: "name", "uid", "master", "private",
    // "stacked", "tapautostart", "subdevices" (list of {"uid"}), "taps"
    // (list of {"uid", "drift"}).
    virtual OSStatus createAggregateDevice(const QVariantMap& description, AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;
    virtual OSStatus createIOProc(AudioObjectID device, AudioDeviceIOBlock block, AudioDeviceIOProcID& proc) = 0;
    virtual OSStatus destroyIOProc(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
    virtual OSStatus startDevice(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
    virtual OSStatus stopDevice(AudioObjectID device, AudioDeviceIOProcID proc) = 0;

    // Removes process taps left behind by an earlier run that died, so the
    // applications they captured are heard again. Returns how many it removed.
    virtual int removeStaleTaps() = 0;
};
