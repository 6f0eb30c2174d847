/*
 * Keeps every application's volume and mute in step with the streams on the sound server.
 * refreshApps() turns a snapshot into the application list, picking each level from the list, the
 * store or a change made elsewhere; reconcile() then writes the streams that differ. The records
 * of streams and levels belong to the main thread, while server writes run on the audio-control
 * queue and share only mutex-guarded pending values with it. Results return to levelsWritten(),
 * which decides about retries and warnings. Meters run beside this on their own timer. start()
 * comes first, and stop() puts the streams back to the default level.
 */
#include "Audio/MixerEngine.h"

#include "Audio/ProcessCatalog.h"
#include "Foundation/ImageSources.h"
#include "Foundation/Logging.h"
#include "Foundation/MainQueue.h"
#include "Foundation/Preferences.h"
#include "Foundation/SerialQueue.h"
#include "Alerts/NotchInboxStore.h"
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

// Below this an application counts as adjusted, for the symbol and for the notice about a lost
// server.
constexpr float loweredBelow = 0.98f;
// An idle, unmuted application with open streams leaves the list from this volume on. LevelStore
// drops its entry around the same value.
constexpr float fullAbove = 0.995f;
// Raising a volume above this also unmutes; a system volume at or below it shows the muted symbol.
constexpr float audibleAbove = 0.001f;
constexpr qint64 recentMs = 8000;
constexpr qint64 serverGoneWindowMs = 2000;
// Applied at each meter tick, about twelve a second: a silent meter goes 1.0, 0.72, 0.52 and is
// near 0.02 after a second.
constexpr float meterDecay = 0.72f;
// Levels closer than this are the same level: the server keeps volumes in
// steps of 1/65536 of its normal volume.
constexpr float sameLevelWithin = 0.002f;
// Stream events come in bursts (a slider drag writes a level many times a
// second): the list is read again once they settle.
constexpr int eventRefreshDelayMs = 30;
// A stream's level in its first moments is the server's starting volume (or
// one it restored), not a choice made elsewhere: it gets its application's level.
constexpr qint64 startingMs = 2000;

// NaN is caught first because clamp would return it unchanged. It becomes silence here, unlike in
// LevelStore, where it becomes full volume.
float clampUnit(float value)
{
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

bool sameLevel(const StreamLevel& a, const StreamLevel& b)
{
    // The mute must match exactly, so two muted streams at 0.3 and 0.6 still differ, while 0.500
    // and 0.501 with the same mute do not.
    return a.muted == b.muted && std::fabs(a.volume - b.volume) < sameLevelWithin;
}

StreamLevel levelOfStream(const AudioStream& stream)
{
    return {stream.volume, stream.muted};
}

} // namespace

// Stream levels waiting for the audio-control queue to write them. A dragged
// slider sends levels faster than a stalled server takes them: what arrives
// while a write waits joins it, so the queue never falls behind by more than
// one write per stream, and the last word wins.
struct MixerEngine::StreamWrites {
    std::mutex mutex;
    // True from the moment a job is queued until that job takes `pending`; in between, writers
    // just add to the map.
    bool queued = false;
    std::map<StreamIndex, StreamLevel> pending;

    // Tells levelsWritten() whether a newer level arrived after the job took its batch.
    bool isPending(StreamIndex stream)
    {
        std::lock_guard lock(mutex);
        return pending.count(stream) > 0;
    }
};

// What the output device should be told, waiting for the audio-control
// queue to write it, joined the same way.
struct MixerEngine::SystemOutputWrite {
    std::mutex mutex;
    bool queued = false;
    QString output;
    // An absent value means that this half of the output's state is left as it is.
    std::optional<float> volume;
    std::optional<bool> muted;
};

MixerEngine::MixerEngine(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_store(*m_deps.preferences)
    , m_streamWrites(std::make_shared<StreamWrites>())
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
    m_appModel->addRole("output", [](const AppRow& row) { return row.app.output; });
    // The role is remembered so that pullMeters() can name it as the one thing a tick changes.
    m_meterRole = m_appModel->addRole("meter", &AppRow::meter);
    if (!m_deps.audioQueue)
        m_ownQueue = std::make_unique<SerialQueue>(QStringLiteral("app.tessermoor.audio-control"));
    m_audioQueue = m_deps.audioQueue ? m_deps.audioQueue : m_ownQueue.get();
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

MixerEngine::~MixerEngine()
{
    // An engine dropped without stop() must still leave every application heard normally.
    stop();
}

// Milliseconds. The steady clock does not jump when the wall clock is set, which matters because
// the values are subtracted from one another to measure windows.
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
    // Capture sinks an earlier version left behind go first, on the queue:
    // a stalled server then holds up only the queue.
    m_audioQueue->async([hardware = m_deps.hardware] {
        if (const int removed = hardware->removeStaleTaps())
            qCInfo(lcAudio) << "removed" << removed << "capture sinks left behind by an earlier version";
    });
    // The listener is in place before the first reads, so a change that happens between them still
    // leads to another read.
    installListener();
    readSystemOutput();
    readOutputs();
    refreshApps();
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &MixerEngine::refreshApps);
    // The end of the eight-second recent window produces no stream event, so a timer has to look
    // for it. A refused write also waits for this tick at the latest.
    m_refreshTimer->start(1000);
    m_meterTimer = new QTimer(this);
    m_meterTimer->setTimerType(Qt::PreciseTimer);
    connect(m_meterTimer, &QTimer::timeout, this, &MixerEngine::pullMeters);
    m_meterTimer->start(1000 / 12);
}

// Stops the timers and the listener first so that nothing refills the records, then withdraws
// process levels, meters and waiting writes, and resets the streams last. Without a prior start()
// it just sets the flag; a second call does nothing.
void MixerEngine::stop()
{
    MainQueue::assertMainThread();
    if (m_stopped || !m_started) {
        m_stopped = true;
        return;
    }
    m_stopped = true;
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
    delete m_meterTimer;
    m_meterTimer = nullptr;
    removeListener();
    m_deps.hardware->setProcessLevels({});
    m_metered.clear();
    m_deps.hardware->setMeteredStreams({});
    {
        // A job that is still waiting then finds nothing to write, so no old level is put back
        // after the reset below, which goes through the same queue.
        const std::lock_guard lock(m_streamWrites->mutex);
        m_streamWrites->pending.clear();
    }
    std::vector<StreamIndex> changed;
    for (const auto& [stream, level] : m_seen)
        if (!sameLevel(level, StreamLevel{}))
            changed.push_back(stream);
    // Synchronous, so the streams are reset before stop() returns. Capturing `changed` by
    // reference depends on that wait.
    m_audioQueue->sync([&changed, hardware = m_deps.hardware] {
        for (StreamIndex stream : changed)
            hardware->setStreamLevel(stream, {});
    });
    m_seen.clear();
}

void MixerEngine::waitForAudioQueue()
{
    // Twice: answers of the first pass may queue the writes of a second.
    for (int pass = 0; pass < 2; ++pass) {
        // The empty job returns after the jobs queued before it; delivering the posted events then
        // lets their answers run here without waiting for the event loop.
        m_audioQueue->sync([] {});
        QCoreApplication::sendPostedEvents(this);
        QCoreApplication::sendPostedEvents(QCoreApplication::instance());
    }
}

// --- the server's events and the system output ---

void MixerEngine::installListener()
{
    QPointer<MixerEngine> self(this);
    m_listener = m_deps.hardware->addListener([self](unsigned changes) {
        // The pointer becomes null when the engine is destroyed, and the flag covers events that
        // arrive after stop().
        if (!self || self->m_stopped)
            return;
        // Both reads run for either change, because a new default also moves the isDefault mark in
        // the list of outputs.
        if (changes & (AudioChange::Outputs | AudioChange::DefaultOutput)) {
            self->readSystemOutput();
            self->readOutputs();
        }
        if (changes & AudioChange::Streams)
            self->scheduleRefresh();
    });
}

void MixerEngine::removeListener()
{
    if (m_listener != 0)
        m_deps.hardware->removeListener(m_listener);
    m_listener = 0;
}

void MixerEngine::scheduleRefresh()
{
    // The first event of a burst starts the delay and later ones join it without restarting it, so
    // a long drag still refreshes along the way instead of waiting for its end.
    if (std::exchange(m_refreshScheduled, true))
        return;
    QTimer::singleShot(eventRefreshDelayMs, this, [this] {
        // Lowered before the refresh, so an event raised during it can schedule another.
        m_refreshScheduled = false;
        refreshApps();
    });
}

void MixerEngine::readSystemOutput()
{
    const auto output = m_deps.hardware->defaultOutput();
    // Without a default output the last known name, volume and mute stay shown.
    if (!output)
        return;
    setOutputName(output->description);
    // During a drag the server may still report an older level, which would pull the slider back
    // from under the pointer; only the name is taken.
    if (m_draggingSystem)
        return;
    // Small differences, such as 0.500 here against 0.503 from the server, leave the shown value
    // alone.
    if (std::fabs(output->volume - m_systemVolume) > 0.004f)
        setSystemVolumeValue(output->volume);
    setSystemMutedValue(output->muted);
}

// --- the application list ---

void MixerEngine::refreshApps()
{
    MainQueue::assertMainThread();
    if (m_stopped)
        return;
    // The order below matters: levels are chosen while m_apps is still the previous list, records
    // of vanished streams are dropped, the new list is published, and then reconcile() and
    // updateMeteredStreams() work from m_apps and m_streamsByApp as rebuilt here.
    const std::vector<DiscoveredApp> snapshot = ProcessCatalog::snapshot(*m_deps.hardware, *m_deps.processes);
    const qint64 time = now();
    QSet<QString> seen;
    std::set<StreamIndex> liveStreams;
    std::vector<AudioApp> next;
    next.reserve(snapshot.size());
    QHash<QString, const AudioApp*> current;
    current.reserve(qsizetype(m_apps.size()));
    // These pointers lead into m_apps, which must not change until setApps() replaces it below.
    for (const AudioApp& app : m_apps)
        current.insert(app.id, &app);
    m_streamsByApp.clear();
    for (const DiscoveredApp& d : snapshot) {
        seen.insert(d.id);
        for (const AudioStream& stream : d.streams) {
            liveStreams.insert(stream.index);
            // Leaves an existing time alone, so outsideLevel() measures the starting window from
            // the first sighting.
            m_firstSeen.try_emplace(stream.index, time);
        }
        // Applications that end up unlisted are recorded too, so reconcile() gives their streams
        // the stored level as well.
        m_streamsByApp[d.id] = d.streams;
        if (d.isPlaying)
            m_lastAudible[d.id] = time;
        const auto lastAudible = m_lastAudible.constFind(d.id);
        // Last heard at 10000, an application is still recent at 17999 and no longer at 18000.
        const bool recent = lastAudible != m_lastAudible.cend() && time - *lastAudible < recentMs;
        StreamLevel level;
        // The listed level goes before the stored one, which loses small differences near full:
        // 0.997 would come back from the store as 1.0.
        if (const AudioApp* listed = current.value(d.id))
            level = {listed->volume, listed->isMuted};
        else
            level = {m_store.level(d.id).volume, m_store.level(d.id).muted};
        if (const auto outside = outsideLevel(d)) {
            level = *outside;
            m_store.set(d.id, level.volume, level.muted);
            m_pushed[d.id] = level; // the streams keep what they were given
        }
        const bool keep = d.isPlaying || recent;
        const bool hasStreams = !d.streams.empty();
        // A muted application stays while it has any stream, so that it can be unmuted. An idle
        // unmuted one with a stream stays at 0.5 but goes at 1.0 once it is no longer recent.
        const bool listed
            = level.muted ? (keep || hasStreams) : (keep || (level.volume < fullAbove && hasStreams));
        if (!listed)
            continue;
        std::vector<StreamIndex> streams;
        for (const AudioStream& stream : d.streams)
            streams.push_back(stream.index);
        const QString output = d.streams.empty() ? QString() : d.streams.front().output;
        next.push_back({d.id, d.name, d.iconPath, std::move(streams), output, d.isPlaying, level.volume, level.muted});
    }
    // An adjusted application whose streams all went: noted for the server's going.
    for (const AudioApp& app : m_apps) {
        // m_apps is still the previous list here, so an application that had streams there and has
        // no entry in m_streamsByApp vanished since the last refresh.
        if (!app.streams.empty() && !m_streamsByApp.count(app.id) && (app.isMuted || app.volume < loweredBelow))
            m_lastEnded = EndedApp{app.name, time};
    }
    // With these records gone, a stream index that turns up again later counts as new and gets its
    // application's level.
    std::erase_if(m_seen, [&](const auto& entry) { return !liveStreams.count(entry.first); });
    std::erase_if(m_pushed, [&](const auto& entry) { return !m_streamsByApp.count(entry.first); });
    std::erase_if(m_writeFailures, [&](const auto& entry) { return !liveStreams.count(entry.first); });
    std::erase_if(m_firstSeen, [&](const auto& entry) { return !liveStreams.count(entry.first); });
    std::erase_if(m_givenUp, [&](StreamIndex stream) { return !liveStreams.count(stream); });
    m_lastAudible.removeIf([&seen](const auto& entry) { return !seen.contains(entry.key()); });
    std::stable_sort(next.begin(), next.end(), [this](const AudioApp& a, const AudioApp& b) {
        if (a.isPlaying != b.isPlaying)
            return a.isPlaying;
        return m_collator.compare(a.name, b.name) < 0;
    });
    setApps(std::move(next));
    // Comes after the loop that fills m_lastEnded, since the applications and the output can
    // disappear within the same refresh.
    if (!m_deps.hardware->defaultOutput())
        noteOutputGone();
    reconcile();
    updateMeteredStreams();
}

// Finds a level set outside the engine by comparing what the server reports with m_seen, the level
// each stream was last given or found at. Returns nullopt if no stream differs; otherwise the
// level the whole application should take, with m_seen brought up to date.
std::optional<StreamLevel> MixerEngine::outsideLevel(const DiscoveredApp& app)
{
    const qint64 time = now();
    bool changed = false;
    for (const AudioStream& stream : app.streams) {
        const auto known = m_seen.find(stream.index);
        // A stream without a record is new, one in flight may still report its old level, and one
        // given up differs because its write was refused. None of these shows a choice by the
        // user.
        if (known == m_seen.end() || m_inFlight.count(stream.index) || m_givenUp.count(stream.index)
            || sameLevel(known->second, levelOfStream(stream)))
            continue;
        if (const auto first = m_firstSeen.find(stream.index);
            first != m_firstSeen.end() && time - first->second < startingMs) {
            m_seen.erase(known); // new again: it gets the level
            continue;
        }
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    // Only streams past their starting moments speak for the user: a new
    // one still carries the volume it started with, and gets the level.
    StreamLevel loudest{0.0f, true};
    for (const AudioStream& stream : app.streams) {
        const auto known = m_seen.find(stream.index);
        if (known == m_seen.end() || m_inFlight.count(stream.index))
            continue;
        // The loudest counted stream sets the volume, and the mute holds only if all of them are
        // muted: 0.3 muted and 0.6 unmuted give 0.6 unmuted.
        loudest.volume = std::max(loudest.volume, clampUnit(stream.volume));
        loudest.muted = loudest.muted && stream.muted;
        // Recorded per stream, so one left at 0.3 under an application at 0.6 is not taken for a
        // fresh outside change at the next refresh.
        known->second = levelOfStream(stream);
    }
    return loudest;
}

const AudioApp* MixerEngine::findApp(const QString& id) const
{
    const auto found = std::find_if(m_apps.begin(), m_apps.end(), [&id](const AudioApp& app) { return app.id == id; });
    return found == m_apps.end() ? nullptr : &*found;
}

AudioApp* MixerEngine::findApp(const QString& id)
{
    // The cast is valid because this overload runs on a non-const engine, whose m_apps is not
    // const either.
    return const_cast<AudioApp*>(std::as_const(*this).findApp(id));
}

void MixerEngine::storeLevel(const AudioApp& app)
{
    // Besides saving, this lifts the ban on streams whose writes were refused, so the reconcile()
    // that follows in each operation tries them again.
    m_store.set(app.id, app.volume, app.isMuted);
    for (StreamIndex stream : app.streams)
        m_givenUp.erase(stream);
}

StreamLevel MixerEngine::levelOf(const QString& id) const
{
    if (const AudioApp* app = findApp(id))
        return {clampUnit(app->volume), app->isMuted};
    // Reached for applications that have streams but are not listed.
    const LevelStore::Level stored = m_store.level(id);
    return {clampUnit(stored.volume), stored.muted};
}

// --- stream levels ---

void MixerEngine::reconcile()
{
    if (m_stopped)
        return;
    std::map<pid_t, StreamLevel> processLevels;
    for (const auto& [id, streams] : m_streamsByApp) {
        const StreamLevel level = levelOf(id);
        // Known streams are written when the level changed here; new ones always get it.
        const auto pushed = m_pushed.find(id);
        // Worked out before m_pushed is overwritten on the next line; afterwards the two would be
        // equal.
        const bool levelChanged = pushed == m_pushed.end() || !sameLevel(pushed->second, level);
        m_pushed[id] = level;
        for (const AudioStream& stream : streams) {
            // Set ahead of the given-up check, so a process gets its level even when its stream
            // refuses writes.
            if (stream.pid > 0)
                processLevels[stream.pid] = level;
            if (m_givenUp.count(stream.index))
                continue;
            const auto known = m_seen.find(stream.index);
            // After an outside change the application may stand at 0.6 with one stream at 0.3; as
            // the level was not changed here, that stream is left alone. Moving the application to
            // 0.8 then writes both.
            if (known != m_seen.end() && (!levelChanged || sameLevel(known->second, level)))
                continue;
            // A new stream that already has the level needs no write.
            const bool alreadyThere = known == m_seen.end() && sameLevel(levelOfStream(stream), level);
            // Noted before the server has answered; levelsWritten() removes the record again if
            // the write is refused.
            m_seen[stream.index] = level;
            if (!alreadyThere)
                writeLevel(stream.index, level);
        }
    }
    m_deps.hardware->setProcessLevels(std::move(processLevels));
}

void MixerEngine::writeLevel(StreamIndex stream, const StreamLevel& level)
{
    // From here until the result arrives, outsideLevel() ignores the stream, since the server may
    // still report the level before this write.
    m_inFlight.insert(stream);
    {
        const std::lock_guard lock(m_streamWrites->mutex);
        // Replaces a level that is still waiting: 0.4 followed by 0.5 before the job runs writes
        // 0.5 alone.
        m_streamWrites->pending[stream] = level;
        if (std::exchange(m_streamWrites->queued, true))
            return;
    }
    QPointer<MixerEngine> self(this);
    m_audioQueue->async([self, writes = m_streamWrites, hardware = m_deps.hardware] {
        std::map<StreamIndex, StreamLevel> pending;
        {
            const std::lock_guard lock(writes->mutex);
            // Lowered in the same locked step that takes the map. A level stored afterwards
            // therefore queues a job of its own and cannot be left stranded.
            writes->queued = false;
            pending.swap(writes->pending);
        }
        WriteResults results;
        // The lock is already released, so the main thread can add levels while a slow server
        // holds up these calls.
        for (const auto& [stream, level] : pending)
            results[stream] = hardware->setStreamLevel(stream, level);
        // The records that levelsWritten() changes belong to the main thread, and the engine may
        // be gone by the time this runs.
        MainQueue::async([self, results = std::move(results)] {
            if (self)
                self->levelsWritten(results);
        });
    });
}

// A refused write is tried once more at the next refresh (the stream counts
// as new again); a second refusal is told to the user and the stream left
// alone until its application's level changes.
void MixerEngine::levelsWritten(const WriteResults& results)
{
    if (m_stopped)
        return;
    for (const auto& [stream, status] : results) {
        // If a newer level is waiting, the stream stays in flight until that level's own result
        // arrives.
        if (!m_streamWrites->isPending(stream))
            m_inFlight.erase(stream);
        if (status == AudioStatus::Ok) {
            // A success clears the count, so two refusals with a success between them do not make
            // the stream given up.
            m_writeFailures.erase(stream);
            continue;
        }
        // Without a record the stream counts as new, which makes the next reconcile() compare it
        // again and write if needed.
        m_seen.erase(stream);
        if (status == AudioStatus::NoSuchObject)
            continue; // the stream went; the next refresh drops it
        if (++m_writeFailures[stream] < 2)
            continue;
        m_writeFailures.erase(stream);
        m_givenUp.insert(stream);
        for (const auto& [id, streams] : m_streamsByApp) {
            if (std::any_of(streams.begin(), streams.end(), [stream](const AudioStream& s) { return s.index == stream; })) {
                const AudioApp* app = findApp(id);
                // An unlisted application has no row to take a name from, so its id stands in.
                warnWriteFailed(app ? app->name : id, status);
            }
        }
    }
    // all_of is true for an empty batch, hence the extra check. Clearing the inbox's last text as
    // well lets the same failure be posted again if it returns.
    if (std::all_of(results.begin(), results.end(),
                    [](const auto& result) { return result.second == AudioStatus::Ok; })
        && !results.empty() && m_captureWarning) {
        setCaptureWarning(std::nullopt);
        m_deps.inbox->setLastCaptureWarning(std::nullopt);
    }
}

void MixerEngine::warnWriteFailed(const QString& appName, AudioStatus status)
{
    const QString reason = status == AudioStatus::TimedOut ? QStringLiteral("the sound server did not answer in time")
        : status == AudioStatus::Unavailable               ? QStringLiteral("no sound server is running")
                                                           : QStringLiteral("the sound server did not allow it");
    const QString warning = QStringLiteral("Could not change the volume of %1: %2.").arg(appName, reason);
    // The same text is logged once while it stands; the inbox does its own check for repeats.
    if (warning != m_captureWarning)
        qCWarning(lcAudio).noquote() << warning;
    setCaptureWarning(warning);
    m_deps.inbox->noteCaptureWarning(warning);
}

// No output is left. If an adjusted application ended just before, it most
// likely ended with its server, and the server's going is told.
void MixerEngine::noteOutputGone()
{
    if (m_lastEnded && now() - m_lastEnded->at <= serverGoneWindowMs) {
        const QString warning
            = QStringLiteral("The sound server went away while %1 was adjusted.").arg(m_lastEnded->appName)
            + QLatin1Char(' ') + PlatformAdvice::audioCapture();
        setCaptureWarning(warning);
        m_deps.inbox->noteCaptureWarning(warning);
    }
    // Dropped whether or not a notice was given, so the loss is told once and an old ending is not
    // tied to a later loss of the output.
    m_lastEnded.reset();
}

// --- outputs ---

void MixerEngine::readOutputs()
{
    std::vector<AudioOutput> outputs = m_deps.hardware->outputs();
    const auto fallback = m_deps.hardware->defaultOutput();
    QString defaultName = fallback ? fallback->name : QString();
    // Only what the menu shows counts: names, descriptions and the default.
    const auto same = [](const std::vector<AudioOutput>& a, const std::vector<AudioOutput>& b) {
        // Compares lengths and order too, so the same outputs in another order count as a change.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AudioOutput& x, const AudioOutput& y) {
            return x.name == y.name && x.description == y.description;
        });
    };
    if (same(outputs, m_outputs) && defaultName == m_defaultOutput)
        return;
    m_outputs = std::move(outputs);
    m_defaultOutput = std::move(defaultName);
    emit outputsChanged();
}

QVariantList MixerEngine::outputList() const
{
    QVariantList list;
    for (const AudioOutput& output : m_outputs)
        list.append(QVariantMap{{QStringLiteral("name"), output.name},
                                {QStringLiteral("description"), output.description},
                                {QStringLiteral("isDefault"), output.name == m_defaultOutput}});
    return list;
}

void MixerEngine::playOn(const QString& id, const QString& output)
{
    MainQueue::assertMainThread();
    refreshApps(); // the streams as they are now, not as at the last tick
    const AudioApp* app = findApp(id);
    if (!app || app->streams.empty())
        return;
    QString target = output;
    // An empty name stands for the default output, settled now by name, so a default that changes
    // before the job runs does not redirect the move.
    if (target.isEmpty()) {
        const auto fallback = m_deps.hardware->defaultOutput();
        if (!fallback)
            return;
        target = fallback->name;
    }
    QPointer<MixerEngine> self(this);
    // The stream list is copied into the job, because `app` points into m_apps and a refresh may
    // replace that before the job runs.
    m_audioQueue->async([self, hardware = m_deps.hardware, streams = app->streams, target] {
        // A stream that went meanwhile has nothing left to move.
        for (StreamIndex stream : streams)
            hardware->moveStream(stream, target);
        // Reads the streams again after the move, so the row shows the output they ended up on.
        MainQueue::async([self] {
            if (self)
                self->scheduleRefresh();
        });
    });
}

// --- meters ---

void MixerEngine::setMetersShown(bool shown)
{
    MainQueue::assertMainThread();
    if (shown == m_metersShown)
        return;
    m_metersShown = shown;
    emit metersShownChanged();
    updateMeteredStreams();
}

// The playing streams of the listed applications while a view shows meters; none otherwise.
void MixerEngine::updateMeteredStreams()
{
    std::set<StreamIndex> wanted;
    if (m_metersShown && !m_stopped) {
        for (const AudioApp& app : m_apps) {
            const auto streams = m_streamsByApp.find(app.id);
            if (streams == m_streamsByApp.end())
                continue;
            for (const AudioStream& stream : streams->second)
                if (stream.playing) // a paused stream has nothing to measure
                    wanted.insert(stream.index);
        }
    }
    if (wanted == m_metered)
        return;
    m_metered = wanted;
    m_deps.hardware->setMeteredStreams(std::move(wanted));
}

// The model's rows are the listed applications with their meters, so a tick
// walks them and touches only the rows whose level moved.
void MixerEngine::pullMeters()
{
    MainQueue::assertMainThread();
    const std::map<StreamIndex, float> peaks = m_metered.empty() ? std::map<StreamIndex, float>()
                                                                 : m_deps.hardware->takePeaks();
    if (peaks.empty() && std::all_of(m_meters.cbegin(), m_meters.cend(), [](float meter) { return meter == 0.0f; }))
        return; // nothing measured, nothing left to decay
    bool changed = false;
    m_appModel->updateRows({m_meterRole}, [&](AppRow& row) {
        float peak = 0.0f;
        for (StreamIndex stream : row.app.streams)
            if (const auto found = peaks.find(stream); found != peaks.end())
                peak = std::max(peak, found->second);
        // Rises at once and falls gradually: from 0.8 with a new peak of 0.1 the meter goes to
        // 0.576.
        const float level = std::max(peak, row.meter * meterDecay);
        if (level == row.meter)
            return false;
        row.meter = level;
        // Mirrored outside the model so that publishApps() can carry the meter over when it
        // rebuilds the rows.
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
    // Works on a copy to tell whether the row really changes. Storing and reconciling happen even
    // if it does not, which gives refused streams another try.
    AudioApp changed = *app;
    changed.volume = clampUnit(volume);
    // Dragging up from silence unmutes, while dragging down to 0 leaves the mute as it was.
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
    // The volume is left alone, so unmuting brings back the earlier loudness.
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
    // Full and unmuted is the level LevelStore keeps no entry for, so this also removes the stored
    // one.
    storeLevel(*app);
    if (changed)
        publishApps();
    reconcile();
}

void MixerEngine::muteAllApps()
{
    MainQueue::assertMainThread();
    bool changed = false;
    // Covers the listed applications; the rows are published once, after the loop.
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
    // Values are taken during a drag with the button held, so a change the slider reports after
    // release does not reach the server.
    if (m_draggingSystem && m_deps.buttons->primaryDown())
        applySystemVolume(volume);
}

void MixerEngine::applySystemVolume(float volume)
{
    MainQueue::assertMainThread();
    setSystemVolumeValue(clampUnit(volume));
    if (m_systemVolume > audibleAbove)
        setSystemMutedValue(false);
    // A volume near 0 passes no mute value, leaving the output's mute alone; anything above 0.001
    // unmutes it along with the change.
    if (const auto output = m_deps.hardware->defaultOutput())
        writeSystemOutput(output->name, m_systemVolume,
                          m_systemVolume > audibleAbove ? std::optional(false) : std::nullopt);
}

void MixerEngine::toggleSystemMute()
{
    MainQueue::assertMainThread();
    const auto output = m_deps.hardware->defaultOutput();
    if (!output)
        return;
    setSystemMutedValue(!m_systemMuted);
    // m_systemMuted was flipped on the line above, so this sends the new state.
    writeSystemOutput(output->name, std::nullopt, m_systemMuted);
}

void MixerEngine::writeSystemOutput(const QString& output, std::optional<float> volume, std::optional<bool> muted)
{
    SystemOutputWrite& write = *m_systemOutputWrite;
    {
        const std::lock_guard lock(write.mutex);
        // Values still waiting for another output must not land on this one.
        if (write.output != output) {
            write.volume.reset();
            write.muted.reset();
        }
        write.output = output;
        // An absent value keeps the one already waiting: volume 0.4 followed by a mute ends in one
        // job that writes both.
        if (volume)
            write.volume = volume;
        if (muted)
            write.muted = muted;
        if (std::exchange(write.queued, true))
            return;
    }
    m_audioQueue->async([pending = m_systemOutputWrite, hardware = m_deps.hardware] {
        QString output;
        std::optional<float> volume;
        std::optional<bool> muted;
        {
            const std::lock_guard lock(pending->mutex);
            pending->queued = false;
            output = pending->output;
            // Taking the values out leaves them absent, so the next job writes just what arrived
            // since.
            volume = std::exchange(pending->volume, std::nullopt);
            muted = std::exchange(pending->muted, std::nullopt);
        }
        if (muted)
            hardware->setOutputMuted(output, *muted);
        if (volume)
            hardware->setOutputVolume(output, *volume);
    });
}

void MixerEngine::openSoundSettings()
{
    MainQueue::assertMainThread();
    m_deps.workspace->openSoundSettings();
}

void MixerEngine::updateSymbolName()
{
    // The system's silence goes before lowered applications. With the system at 0.5, an
    // application at 0.97 gives the one-wave symbol and one at 0.98 the two-wave symbol.
    const bool lowered = std::any_of(m_apps.begin(), m_apps.end(),
                                     [](const AudioApp& app) { return app.isMuted || app.volume < loweredBelow; });
    const QString name = m_systemMuted || m_systemVolume <= audibleAbove ? QStringLiteral("speaker.slash.fill")
        : lowered                                                        ? QStringLiteral("speaker.wave.1.fill")
                                                                         : QStringLiteral("speaker.wave.2.fill");
    if (name == m_symbolName)
        return;
    m_symbolName = name;
    emit symbolNameChanged();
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
    // The value counts for an application marked as dragged while the button is down, so a slider
    // moved by a refresh does not set a level.
    if (m_dragging.contains(id) && m_deps.buttons->primaryDown())
        applyVolume(volume, id);
}

void MixerEngine::setDraggingSystem(bool dragging)
{
    MainQueue::assertMainThread();
    m_draggingSystem = dragging;
}

// --- published state ---

void MixerEngine::setApps(std::vector<AudioApp> apps)
{
    // Keeps the one-second refresh from resetting the rows when nothing moved.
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
        // A newly listed application starts at 0, and meters of applications no longer listed are
        // left behind with the old map.
        const float meter = m_meters.value(app.id);
        meters.insert(app.id, meter);
        rows.append({app, meter});
    }
    const bool metersChangedToo = meters != m_meters;
    m_meters = std::move(meters);
    // The rows and m_meters are in place before any signal goes out, so a listener reads the new
    // state.
    m_appModel->setRows(rows);
    emit appsChanged();
    updateSymbolName();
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
    // The symbol depends on the system volume and mute as well as on the applications, so each of
    // their setters updates it.
    updateSymbolName();
}

void MixerEngine::setSystemMutedValue(bool muted)
{
    if (muted == m_systemMuted)
        return;
    m_systemMuted = muted;
    emit systemMutedChanged();
    updateSymbolName();
}

void MixerEngine::setCaptureWarning(const std::optional<QString>& warning)
{
    if (warning == m_captureWarning)
        return;
    m_captureWarning = warning;
    emit captureWarningChanged();
}

