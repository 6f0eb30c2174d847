#include "Audio/MixerEngine.h"

#include "Audio/ProcessCatalog.h"
#include "Foundation/ImageSources.h"
#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Preferences.h"
#include "Foundation/SerialQueue.h"
#include "Alerts/NotchInboxStore.h"
#include "platform/LaunchAtLogin.h"
#include "platform/LoginItemService.h"
#include "platform/PlatformAdvice.h"
#include "platform/PointerButtons.h"
#include "platform/ProcessInfo.h"
#include "platform/Workspace.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

constexpr float tapBelow = 0.98f;
constexpr float fullAbove = 0.995f;
constexpr float audibleAbove = 0.001f;
constexpr float heardAbove = 0.0008f;
constexpr qint64 recentMs = 8000;
constexpr qint64 silenceMs = 8000;
constexpr qint64 serverGoneWindowMs = 2000;
constexpr int maxRebuilds = 2; // a rebuild is allowed while the count is at most this
constexpr float meterDecay = 0.72f;

float clampUnit(float value)
{
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

} // namespace

// Every tap the engine created and has not yet seen stopped, so `stop` can
// reach taps whose creation result is still on its way to the main thread.
struct MixerEngine::LiveTaps {
    std::mutex mutex;
    bool closed = false;
    std::vector<std::weak_ptr<AppTap>> taps;

    // False once the engine stopped: the caller must stop the tap itself.
    bool add(const std::shared_ptr<AppTap>& tap)
    {
        std::lock_guard lock(mutex);
        if (closed)
            return false;
        std::erase_if(taps, [](const std::weak_ptr<AppTap>& weak) { return weak.expired(); });
        taps.push_back(tap);
        return true;
    }

    std::vector<std::shared_ptr<AppTap>> close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        std::vector<std::shared_ptr<AppTap>> live;
        for (const auto& weak : taps)
            if (auto tap = weak.lock())
                live.push_back(std::move(tap));
        taps.clear();
        return live;
    }
};

// What the output device should be told, waiting for the audio-control
// queue to write it. A dragged slider sends levels faster than a stalled
// server takes them: what arrives while a write waits joins it, so the queue
// never falls behind by more than one write, and the last word wins.
struct MixerEngine::SystemOutputWrite {
    std::mutex mutex;
    bool queued = false;
    OutputDevice device;
    std::optional<float> volume;
    std::optional<bool> muted;
};

MixerEngine::MixerEngine(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_store(*m_deps.preferences)
    , m_liveTaps(std::make_shared<LiveTaps>())
    , m_systemOutputWrite(std::make_shared<SystemOutputWrite>())
    , m_appModel(new KeyedListModel<AppRow>([](const AppRow& row) { return row.app.id; }, this))
{
    m_appModel->addRole("id", [](const AppRow& row) { return row.app.id; });
    m_appModel->addRole("name", [](const AppRow& row) { return row.app.name; });
    // Empty for an application without a desktop entry.
    m_appModel->addRole("iconSource", [](const AppRow& row) {
        return row.app.iconPath ? ImageSources::url(ImageSources::appIcon, *row.app.iconPath) : QUrl();
    });
    m_appModel->addRole("isPlaying", [](const AppRow& row) { return row.app.isPlaying; });
    m_appModel->addRole("volume", [](const AppRow& row) { return row.app.volume; });
    m_appModel->addRole("isMuted", [](const AppRow& row) { return row.app.isMuted; });
    m_meterRole = m_appModel->addRole("meter", &AppRow::meter);
    if (!m_deps.audioQueue)
        m_ownQueue = std::make_unique<SerialQueue>(QStringLiteral("app.tessermoor.audio-control"));
    m_audioQueue = m_deps.audioQueue ? m_deps.audioQueue : m_ownQueue.get();
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

MixerEngine::~MixerEngine()
{
    // An engine dropped without stop() must still leave every application audible.
    stop();
}

qint64 MixerEngine::now() const
{
    if (m_deps.clock)
        return m_deps.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// --- lifecycle ---

void MixerEngine::start()
{
    MainQueue::assertMainThread();
    if (m_started)
        return;
    m_started = true;
    // Taps a killed run left behind go first: every tap is created on the same
    // queue, after this. A stalled server then holds up only the queue.
    m_audioQueue->async([hardware = m_deps.hardware] {
        if (const int removed = hardware->removeStaleTaps())
            qCInfo(lcAudio) << "removed" << removed << "taps left behind by an earlier run";
    });
    setLaunchesAtLogin(m_deps.loginItems->status() == LoginItemService::Enabled);
    MainQueue::async(this, [this] { m_acceptLoginToggle = true; });
    installListeners();
    readSystemOutput();
    refreshApps();
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &MixerEngine::refreshApps);
    m_refreshTimer->start(1000);
    m_meterTimer = new QTimer(this);
    m_meterTimer->setTimerType(Qt::PreciseTimer);
    connect(m_meterTimer, &QTimer::timeout, this, &MixerEngine::pullMeters);
    m_meterTimer->start(1000 / 12);
}

void MixerEngine::stop()
{
    MainQueue::assertMainThread();
    if (m_stopped)
        return;
    m_stopped = true;
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
    delete m_meterTimer;
    m_meterTimer = nullptr;
    removeListeners();
    std::vector<std::shared_ptr<AppTap>> taps = m_liveTaps->close();
    for (auto& [id, session] : m_sessions)
        taps.push_back(std::move(session.tap));
    m_sessions.clear();
    m_pending.clear();
    m_audioQueue->sync([&taps] {
        for (const auto& tap : taps)
            tap->stop();
    });
}

void MixerEngine::waitForAudioQueue()
{
    m_audioQueue->sync([] {});
}

// --- listeners and the system output ---

void MixerEngine::installListeners()
{
    QPointer<MixerEngine> self(this);
    OSStatus status = 0;
    m_deviceListener = m_deps.hardware->addPropertyListener(
        AudioCodes::systemObject, {AudioCodes::defaultOutputDevice, AudioCodes::scopeGlobal, 0},
        [self] {
            if (!self)
                return;
            MainQueue::async(self, [self] {
                self->readSystemOutput();
                self->reconcile();
            });
        },
        status);
    if (status != 0)
        m_deviceListener = 0;
}

void MixerEngine::removeListeners()
{
    if (m_deviceListener != 0)
        m_deps.hardware->removePropertyListener(m_deviceListener);
    m_deviceListener = 0;
    if (m_volumeListenerDevice != 0 && m_volumeListener != 0)
        m_deps.hardware->removePropertyListener(m_volumeListener);
    m_volumeListener = 0;
    m_volumeListenerDevice = 0;
}

void MixerEngine::readSystemOutput()
{
    const auto device = currentOutput();
    if (!device)
        return;
    setOutputName(device->name);
    if (const auto volume = device->volume(*m_deps.hardware))
        setSystemVolumeValue(*volume);
    setSystemMutedValue(device->isMuted(*m_deps.hardware));
    listenToVolume(device->id);
}

void MixerEngine::listenToVolume(AudioObjectID device)
{
    if (m_volumeListenerDevice != 0 && m_volumeListener != 0) {
        m_deps.hardware->removePropertyListener(m_volumeListener);
        m_volumeListenerDevice = 0;
    }
    m_volumeListener = 0;
    if (m_stopped)
        return;
    QPointer<MixerEngine> self(this);
    OSStatus status = 0;
    m_volumeListener = m_deps.hardware->addPropertyListener(
        device, {AudioCodes::virtualMainVolume, AudioCodes::scopeOutput, 0},
        [self] {
            if (self)
                MainQueue::async(self, [self] { self->readSystemOutputSkippingListenerReset(); });
        },
        status);
    if (status == 0 && m_volumeListener != 0)
        m_volumeListenerDevice = device;
    else
        m_volumeListener = 0;
}

void MixerEngine::readSystemOutputSkippingListenerReset()
{
    const auto device = currentOutput();
    if (!device)
        return;
    setOutputName(device->name);
    if (m_draggingSystem)
        return;
    if (const auto volume = device->volume(*m_deps.hardware); volume && std::fabs(*volume - m_systemVolume) > 0.004f)
        setSystemVolumeValue(*volume);
    setSystemMutedValue(device->isMuted(*m_deps.hardware));
}

// --- the application list ---

void MixerEngine::refreshApps()
{
    MainQueue::assertMainThread();
    if (m_stopped)
        return;
    const std::vector<DiscoveredApp> snapshot = ProcessCatalog::snapshot(*m_deps.hardware, *m_deps.processes);
    const qint64 time = now();
    QSet<QString> seen;
    std::vector<AudioApp> next;
    next.reserve(snapshot.size());
    QHash<QString, const AudioApp*> current;
    current.reserve(qsizetype(m_apps.size()));
    for (const AudioApp& app : m_apps)
        current.insert(app.id, &app);
    for (const DiscoveredApp& d : snapshot) {
        seen.insert(d.id);
        if (d.isPlaying)
            m_lastAudible[d.id] = time;
        const auto lastAudible = m_lastAudible.constFind(d.id);
        const bool recent = lastAudible != m_lastAudible.cend() && time - *lastAudible < recentMs;
        float volume;
        bool muted;
        if (const AudioApp* listed = current.value(d.id)) {
            volume = listed->volume;
            muted = listed->isMuted;
        } else {
            const LevelStore::Level level = m_store.level(d.id);
            volume = level.volume;
            muted = level.muted;
        }
        const bool keep = d.isPlaying || recent;
        const bool hasProcesses = !d.processObjectIDs.empty();
        const bool listed = muted ? (keep || hasProcesses) : (keep || (volume < fullAbove && hasProcesses));
        if (listed)
            next.push_back({d.id, d.name, d.iconPath, d.processObjectIDs, d.isPlaying, volume, muted});
    }
    m_lastAudible.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
    m_rebuilds.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
    std::stable_sort(next.begin(), next.end(), [this](const AudioApp& a, const AudioApp& b) {
        if (a.isPlaying != b.isPlaying)
            return a.isPlaying;
        return m_collator.compare(a.name, b.name) < 0;
    });
    setApps(std::move(next));
    reconcile();
    watchSilence();
}

const AudioApp* MixerEngine::findApp(const QString& id) const
{
    const auto found = std::find_if(m_apps.begin(), m_apps.end(), [&id](const AudioApp& app) { return app.id == id; });
    return found == m_apps.end() ? nullptr : &*found;
}

AudioApp* MixerEngine::findApp(const QString& id)
{
    return const_cast<AudioApp*>(std::as_const(*this).findApp(id));
}

void MixerEngine::storeLevel(const AudioApp& app)
{
    m_store.set(app.id, app.volume, app.isMuted);
}

// --- taps ---

bool MixerEngine::wantsTap(const AudioApp& app) const
{
    if (app.isMuted || app.volume < tapBelow)
        return true;
    if (app.volume > fullAbove)
        return false;
    return m_sessions.count(app.id) > 0 || m_pending.contains(app.id);
}

std::optional<OutputDevice> MixerEngine::currentOutput()
{
    auto device = OutputDevice::current(*m_deps.hardware);
    if (!device)
        return std::nullopt;
    for (const auto& [id, session] : m_sessions) {
        if (session.tap->tapUID() == device->uid)
            return m_output;
    }
    m_output = device;
    return device;
}

// A tap whose server went away plays nothing and holds nothing: it is
// dropped, the user is told, and the next reconcile builds a new one once
// the server is back.
void MixerEngine::dropDeadTaps()
{
    std::vector<QString> dead;
    for (const auto& [id, session] : m_sessions)
        if (!session.tap->isAlive())
            dead.push_back(id);
    for (const QString& id : dead) {
        ++m_generations[id];
        stopOnQueue(std::move(m_sessions[id].tap));
        m_sessions.erase(id);
        const AudioApp* app = findApp(id);
        warnServerGone(app ? app->name : id);
    }
}

void MixerEngine::warnServerGone(const QString& appName)
{
    const QString warning = QStringLiteral("The sound server went away while %1 was adjusted.").arg(appName)
        + QLatin1Char(' ') + PlatformAdvice::audioCapture();
    setCaptureWarning(warning);
    m_deps.inbox->noteCaptureWarning(warning);
}

// No output device is left. If a tap ended with its application just before,
// that application most likely ended with its server, and the server's going
// is told as if the tap had still been live.
void MixerEngine::noteServerGone()
{
    if (m_lastEndedTap && now() - m_lastEndedTap->at <= serverGoneWindowMs)
        warnServerGone(m_lastEndedTap->appName);
    m_lastEndedTap.reset();
}

void MixerEngine::reconcile()
{
    if (m_stopped)
        return;
    dropDeadTaps();
    const auto device = currentOutput();
    if (!device) {
        noteServerGone();
        return;
    }
    setOutputName(device->name);
    QSet<QString> wanted;
    for (const AudioApp& app : m_apps) {
        if (!wantsTap(app) || app.processObjectIDs.empty())
            continue;
        wanted.insert(app.id);
        const float gain = app.isMuted ? 0.0f : app.volume;
        const auto session = m_sessions.find(app.id);
        if (session != m_sessions.end() && session->second.processIDs == app.processObjectIDs
            && session->second.deviceUID == device->uid) {
            session->second.tap->state().targetGain.store(clampUnit(gain), std::memory_order_relaxed);
            continue;
        }
        if (!m_pending.contains(app.id))
            beginTap(app, *device, gain);
    }
    std::vector<QString> unwanted;
    for (const auto& [id, session] : m_sessions)
        if (!wanted.contains(id))
            unwanted.push_back(id);
    for (const QString& id : unwanted) {
        if (const AudioApp* app = findApp(id); !app || app->processObjectIDs.empty())
            m_lastEndedTap = EndedTap{m_sessions[id].appName, now()};
        endTap(id);
    }
}

void MixerEngine::beginTap(const AudioApp& app, const OutputDevice& device, float gain)
{
    const QString id = app.id;
    if (const auto session = m_sessions.find(id); session != m_sessions.end()) {
        stopOnQueue(std::move(session->second.tap));
        m_sessions.erase(session);
    }
    const qint64 generation = ++m_generations[id];
    m_pending.insert(id);

    QPointer<MixerEngine> self(this);
    AudioHardware* hardware = m_deps.hardware;
    std::shared_ptr<LiveTaps> liveTaps = m_liveTaps;
    m_audioQueue->async(
        [self, hardware, liveTaps, id, generation, processIDs = app.processObjectIDs, device, gain, name = app.name] {
            std::shared_ptr<AppTap> tap;
            QString failure;
            try {
                tap = std::make_shared<AppTap>(*hardware, processIDs, device, gain, name);
            } catch (const AudioTapError& error) {
                failure = error.description();
            }
            if (tap && !liveTaps->add(tap)) {
                tap->stop();
                return;
            }
            // The engine is looked at only on the main thread.
            MainQueue::async([self, tap, failure, id, generation, processIDs, uid = device.uid]() mutable {
                if (!self) {
                    if (tap)
                        tap->stop();
                    return;
                }
                if (tap)
                    self->tapCreated(id, generation, std::move(tap), std::move(processIDs), uid);
                else
                    self->tapFailed(id, generation, failure);
            });
        });
}

void MixerEngine::tapCreated(const QString& id, qint64 generation, std::shared_ptr<AppTap> tap,
                             std::vector<AudioObjectID> processIDs, QString deviceUID)
{
    if (m_stopped) {
        tap->stop();
        return;
    }
    m_pending.remove(id);
    const AudioApp* current = findApp(id);
    if (m_generations.value(id) != generation || !current || !wantsTap(*current)) {
        stopOnQueue(std::move(tap));
        return;
    }
    tap->state().targetGain.store(clampUnit(current->isMuted ? 0.0f : current->volume), std::memory_order_relaxed);
    TapSession session;
    session.tap = std::move(tap);
    session.appName = current->name;
    session.processIDs = std::move(processIDs);
    session.deviceUID = std::move(deviceUID);
    session.rebuilds = m_rebuilds.value(id);
    m_sessions[id] = std::move(session);
    setCaptureWarning(std::nullopt);
    m_deps.inbox->setLastCaptureWarning(std::nullopt);
}

void MixerEngine::tapFailed(const QString& id, qint64 generation, const QString& description)
{
    if (m_stopped)
        return;
    m_pending.remove(id);
    if (m_generations.value(id) != generation)
        return; // a stale failure
    const QString warning = description + QLatin1Char(' ') + PlatformAdvice::audioCapture();
    // The attempt repeats every second: the log gets each new failure once.
    if (warning != m_captureWarning)
        qCWarning(lcAudio) << "could not tap" << id << "-" << description;
    setCaptureWarning(warning);
    m_deps.inbox->noteCaptureWarning(warning);
}

void MixerEngine::endTap(const QString& id)
{
    ++m_generations[id];
    m_pending.remove(id);
    m_rebuilds.remove(id);
    if (const auto session = m_sessions.find(id); session != m_sessions.end()) {
        stopOnQueue(std::move(session->second.tap));
        m_sessions.erase(session);
    }
}

void MixerEngine::restart(const QString& id)
{
    ++m_generations[id];
    const auto session = m_sessions.find(id);
    if (session == m_sessions.end())
        return;
    stopOnQueue(std::move(session->second.tap));
    m_sessions.erase(session);
    reconcile();
}

void MixerEngine::stopOnQueue(std::shared_ptr<AppTap> tap)
{
    m_audioQueue->async([tap = std::move(tap)] { tap->stop(); });
}

void MixerEngine::watchSilence()
{
    const qint64 time = now();
    std::vector<QString> ids;
    for (const auto& [id, session] : m_sessions)
        ids.push_back(id);
    for (const QString& id : ids) {
        const auto found = m_sessions.find(id);
        if (found == m_sessions.end())
            continue;
        TapSession& session = found->second;
        if (session.tap->state().blockPeak.load(std::memory_order_relaxed) > heardAbove) {
            session.heardAudio = true;
            session.silentSince.reset();
            continue;
        }
        const AudioApp* app = findApp(id);
        if (!app || !app->isPlaying || !session.heardAudio)
            continue;
        if (!session.silentSince) {
            session.silentSince = time;
        } else if (time - *session.silentSince > silenceMs && session.rebuilds <= maxRebuilds) {
            session.silentSince.reset();
            session.heardAudio = false;
            m_rebuilds[id] = ++session.rebuilds;
            restart(id);
        }
    }
}

// The model's rows are the listed applications with their meters, so a tick
// walks them and touches only the rows whose level moved.
void MixerEngine::pullMeters()
{
    MainQueue::assertMainThread();
    bool changed = false;
    m_appModel->updateRows({m_meterRole}, [this, &changed](AppRow& row) {
        const auto session = m_sessions.find(row.app.id);
        const float peak = session == m_sessions.end()
            ? 0.0f
            : session->second.tap->state().blockPeak.load(std::memory_order_relaxed);
        const float level = std::max(peak, row.meter * meterDecay);
        if (level == row.meter)
            return false;
        row.meter = level;
        m_meters[row.app.id] = level;
        changed = true;
        return true;
    });
    if (changed)
        emit metersChanged();
}

// --- operations ---

void MixerEngine::applyVolume(float volume, const QString& id)
{
    MainQueue::assertMainThread();
    AudioApp* app = findApp(id);
    if (!app)
        return;
    AudioApp changed = *app;
    changed.volume = clampUnit(volume);
    if (changed.volume > audibleAbove)
        changed.isMuted = false;
    storeLevel(changed);
    if (changed != *app) {
        *app = changed;
        publishApps();
    }
    reconcile();
}

void MixerEngine::toggleMute(const QString& id)
{
    MainQueue::assertMainThread();
    AudioApp* app = findApp(id);
    if (!app)
        return;
    app->isMuted = !app->isMuted;
    storeLevel(*app);
    publishApps();
    reconcile();
}

void MixerEngine::reset(const QString& id)
{
    MainQueue::assertMainThread();
    AudioApp* app = findApp(id);
    if (!app)
        return;
    const bool changed = app->volume != 1.0f || app->isMuted;
    app->volume = 1.0f;
    app->isMuted = false;
    storeLevel(*app);
    if (changed)
        publishApps();
    reconcile();
}

void MixerEngine::muteAllApps()
{
    MainQueue::assertMainThread();
    bool changed = false;
    for (AudioApp& app : m_apps) {
        changed = changed || !app.isMuted;
        app.isMuted = true;
        storeLevel(app);
    }
    if (changed)
        publishApps();
    reconcile();
}

void MixerEngine::setSystemVolume(float volume)
{
    MainQueue::assertMainThread();
    if (m_draggingSystem && m_deps.buttons->primaryDown())
        applySystemVolume(volume);
}

void MixerEngine::applySystemVolume(float volume)
{
    MainQueue::assertMainThread();
    setSystemVolumeValue(clampUnit(volume));
    if (m_systemVolume > audibleAbove)
        setSystemMutedValue(false);
    if (const auto device = OutputDevice::current(*m_deps.hardware))
        writeSystemOutput(*device, m_systemVolume, m_systemVolume > audibleAbove ? std::optional(false) : std::nullopt);
}

void MixerEngine::toggleSystemMute()
{
    MainQueue::assertMainThread();
    const auto device = OutputDevice::current(*m_deps.hardware);
    if (!device)
        return;
    setSystemMutedValue(!m_systemMuted);
    writeSystemOutput(*device, std::nullopt, m_systemMuted);
}

// Writes to the output device wait for the sound server, which may stall for
// seconds: like tap work they run on the audio-control queue.
void MixerEngine::writeSystemOutput(const OutputDevice& device, std::optional<float> volume, std::optional<bool> muted)
{
    SystemOutputWrite& write = *m_systemOutputWrite;
    {
        const std::lock_guard lock(write.mutex);
        write.device = device;
        if (volume)
            write.volume = volume;
        if (muted)
            write.muted = muted;
        if (std::exchange(write.queued, true))
            return;
    }
    m_audioQueue->async([pending = m_systemOutputWrite, hardware = m_deps.hardware] {
        OutputDevice device;
        std::optional<float> volume;
        std::optional<bool> muted;
        {
            const std::lock_guard lock(pending->mutex);
            pending->queued = false;
            device = pending->device;
            volume = std::exchange(pending->volume, std::nullopt);
            muted = std::exchange(pending->muted, std::nullopt);
        }
        if (muted && *muted != device.isMuted(*hardware))
            device.setMuted(*hardware, *muted);
        if (volume)
            device.setVolume(*hardware, *volume);
    });
}

void MixerEngine::setLaunchAtLogin(bool on)
{
    MainQueue::assertMainThread();
    if (!m_acceptLoginToggle || on == m_launchesAtLogin)
        return;
    const std::optional<QString> error = LaunchAtLogin::setEnabled(*m_deps.loginItems, on);
    const LoginItemService::Status status = m_deps.loginItems->status();
    setLaunchesAtLogin(status == LoginItemService::Enabled);
    if (error)
        noteLoginItem(PlatformAdvice::loginItemFailed() + QLatin1Char(' ') + *error);
    else if (status == LoginItemService::RequiresApproval)
        noteLoginItem(PlatformAdvice::loginItemNeedsApproval());
    else
        setNotice(std::nullopt);
}

void MixerEngine::noteLoginItem(const QString& text)
{
    setNotice(text);
    m_deps.inbox->post(NotchAlert::Kind::System, QStringLiteral("Login Items"), text, true);
}

void MixerEngine::openPrivacySettings()
{
    MainQueue::assertMainThread();
    static const char* const addresses[] = {
        "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AudioCapture",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_SystemAudioRecording",
        "x-apple.systempreferences:com.apple.preference.security",
    };
    for (const char* address : addresses)
        if (m_deps.workspace->openUrl(QUrl(QString::fromLatin1(address))))
            return;
    m_deps.workspace->openSoundSettings();
}

QString MixerEngine::symbolName() const
{
    if (m_systemMuted || m_systemVolume <= audibleAbove)
        return QStringLiteral("speaker.slash.fill");
    const bool lowered = std::any_of(m_apps.begin(), m_apps.end(),
                                     [](const AudioApp& app) { return app.isMuted || app.volume < tapBelow; });
    return lowered ? QStringLiteral("speaker.wave.1.fill") : QStringLiteral("speaker.wave.2.fill");
}

void MixerEngine::setDragging(const QString& id, bool dragging)
{
    MainQueue::assertMainThread();
    if (dragging)
        m_dragging.insert(id);
    else
        m_dragging.remove(id);
}

void MixerEngine::applyDraggedVolume(float volume, const QString& id)
{
    MainQueue::assertMainThread();
    if (m_dragging.contains(id) && m_deps.buttons->primaryDown())
        applyVolume(volume, id);
}

void MixerEngine::setDraggingSystem(bool dragging)
{
    MainQueue::assertMainThread();
    m_draggingSystem = dragging;
}

// --- published state ---

void MixerEngine::setExpanded(bool expanded)
{
    MainQueue::assertMainThread();
    if (m_isExpanded == expanded)
        return;
    m_isExpanded = expanded;
    emit isExpandedChanged();
}

void MixerEngine::setApps(std::vector<AudioApp> apps)
{
    if (apps == m_apps)
        return;
    m_apps = std::move(apps);
    publishApps();
}

void MixerEngine::publishApps()
{
    QHash<QString, float> meters;
    meters.reserve(qsizetype(m_apps.size()));
    QList<AppRow> rows;
    rows.reserve(qsizetype(m_apps.size()));
    for (const AudioApp& app : m_apps) {
        const float meter = m_meters.value(app.id);
        meters.insert(app.id, meter);
        rows.append({app, meter});
    }
    const bool metersChangedToo = meters != m_meters;
    m_meters = std::move(meters);
    m_appModel->setRows(rows);
    emit appsChanged();
    if (metersChangedToo)
        emit metersChanged();
}

void MixerEngine::setOutputName(const QString& name)
{
    if (name == m_outputName)
        return;
    m_outputName = name;
    emit outputNameChanged();
}

void MixerEngine::setSystemVolumeValue(float volume)
{
    if (volume == m_systemVolume)
        return;
    m_systemVolume = volume;
    emit systemVolumeChanged();
}

void MixerEngine::setSystemMutedValue(bool muted)
{
    if (muted == m_systemMuted)
        return;
    m_systemMuted = muted;
    emit systemMutedChanged();
}

void MixerEngine::setCaptureWarning(const std::optional<QString>& warning)
{
    if (warning == m_captureWarning)
        return;
    m_captureWarning = warning;
    emit captureWarningChanged();
}

void MixerEngine::setNotice(const std::optional<QString>& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void MixerEngine::setLaunchesAtLogin(bool on)
{
    if (on == m_launchesAtLogin)
        return;
    m_launchesAtLogin = on;
    emit launchesAtLoginChanged();
}
