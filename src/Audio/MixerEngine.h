#pragma once

#include "Audio/LevelStore.h"
#include "Foundation/KeyedListModel.h"
#include "platform/AudioHardware.h"

#include <QCollator>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

class NotchInboxStore;
class Preferences;
class ProcessInfo;
class Workspace;
class PointerButtons;
class QTimer;
class SerialQueue;
struct DiscoveredApp;

// One application in the mixer.
struct AudioApp {
    QString id;
    QString name;
    std::optional<QString> iconPath;
    std::vector<StreamIndex> streams; // ascending
    QString output; // name of the output its first stream plays on
    bool isPlaying = false;
    float volume = 1.0f;
    bool isMuted = false;

    bool operator==(const AudioApp&) const = default;
};

// Which applications play and at what level each, set as the volume and mute
// of each of the application's streams on the sound server; the system
// output's name, volume and mute.
// Main thread only; writes to the server go on the audio-control queue.
//
// Contract for the other subsystems (hub, relay, plugins, views): the
// published state below and the operations applyVolume, toggleMute, reset,
// muteAllApps, applySystemVolume, toggleSystemMute.
class MixerEngine : public QObject {
    Q_OBJECT
    // The mixer list for views, one row per application keyed by id, with
    // its meter level as the role "meter".
    Q_PROPERTY(KeyedListModelBase* apps READ appModel CONSTANT)
    Q_PROPERTY(QString outputName READ outputName NOTIFY outputNameChanged)
    Q_PROPERTY(float systemVolume READ systemVolume NOTIFY systemVolumeChanged)
    Q_PROPERTY(bool systemMuted READ systemMuted NOTIFY systemMutedChanged)
    // The system output's symbol: slashed when silent, one wave while an
    // application is turned down or muted, two otherwise.
    Q_PROPERTY(QString symbolName READ symbolName NOTIFY symbolNameChanged)
    Q_PROPERTY(QString captureWarning READ captureWarningText NOTIFY captureWarningChanged)
    // The outputs an application can be sent to: {name, description,
    // isDefault} maps.
    Q_PROPERTY(QVariantList outputs READ outputList NOTIFY outputsChanged)
    // Whether a view shows the meters: only then are the playing streams measured.
    Q_PROPERTY(bool metersShown READ metersShown WRITE setMetersShown NOTIFY metersShownChanged)

public:
    struct Dependencies {
        AudioHardware* hardware;
        ProcessInfo* processes;
        Preferences* preferences;
        NotchInboxStore* inbox;
        Workspace* workspace;
        PointerButtons* buttons;
        // Where writes to the sound server wait for its answer; when none is
        // given the engine makes its own "app.tessermoor.audio-control" queue.
        SerialQueue* audioQueue = nullptr;
        // Monotonic milliseconds; the steady clock when none is given.
        std::function<qint64()> clock = {};
    };

    // One row of the application model.
    struct AppRow {
        AudioApp app;
        float meter = 0.0f;

        bool operator==(const AppRow&) const = default;
    };

    explicit MixerEngine(Dependencies dependencies, QObject* parent = nullptr);
    ~MixerEngine() override;

    void start();
    // Returns once every stream the engine changed is back at 100 % and unmuted.
    void stop();
    // Returns once the writes handed to the audio-control queue so far are
    // done and their answers have reached the engine.
    void waitForAudioQueue();

    const std::vector<AudioApp>& apps() const { return m_apps; }
    const QHash<QString, float>& meters() const { return m_meters; }
    KeyedListModel<AppRow>* appModel() const { return m_appModel; }
    QString outputName() const { return m_outputName; }
    float systemVolume() const { return m_systemVolume; }
    bool systemMuted() const { return m_systemMuted; }
    QString symbolName() const { return m_symbolName; }
    const std::optional<QString>& captureWarning() const { return m_captureWarning; }
    bool metersShown() const { return m_metersShown; }
    void setMetersShown(bool shown);

    Q_INVOKABLE void applyVolume(float volume, const QString& id);
    Q_INVOKABLE void toggleMute(const QString& id);
    Q_INVOKABLE void reset(const QString& id);
    Q_INVOKABLE void muteAllApps();
    // Moves every stream of the application to `output` (a name from
    // `outputs`), or to the current default when it is empty, where the
    // server keeps it for the application's next streams.
    Q_INVOKABLE void playOn(const QString& id, const QString& output);
    Q_INVOKABLE void setSystemVolume(float volume);
    Q_INVOKABLE void applySystemVolume(float volume);
    Q_INVOKABLE void toggleSystemMute();
    // Starts the desktop's sound settings; returns at once.
    Q_INVOKABLE void openSoundSettings();

    // Slider drag state written by the views.
    Q_INVOKABLE void setDragging(const QString& id, bool dragging);
    Q_INVOKABLE void setDraggingSystem(bool dragging);
    // A volume row's new slider value: applied only while its slider is
    // being dragged with the primary button down.
    Q_INVOKABLE void applyDraggedVolume(float volume, const QString& id);

    // One refresh or meter tick, as the timers run them.
    void refreshApps();
    void pullMeters();

Q_SIGNALS:
    void appsChanged();
    void metersChanged();
    void outputNameChanged();
    void systemVolumeChanged();
    void systemMutedChanged();
    void symbolNameChanged();
    void captureWarningChanged();
    void metersShownChanged();
    void outputsChanged();

private:
    QString captureWarningText() const { return m_captureWarning.value_or(QString()); }

    struct StreamWrites;
    struct SystemOutputWrite;
    using WriteResults = std::map<StreamIndex, AudioStatus>;

    qint64 now() const;
    const AudioApp* findApp(const QString& id) const;
    AudioApp* findApp(const QString& id);
    void storeLevel(const AudioApp& app);
    StreamLevel levelOf(const QString& id) const;
    // A level some other program gave the application's streams, when one
    // changed since the engine last saw or set it: the loudest of them.
    std::optional<StreamLevel> outsideLevel(const DiscoveredApp& app);
    // Gives every stream of every application its application's level.
    void reconcile();
    void writeLevel(StreamIndex stream, const StreamLevel& level);
    void levelsWritten(const WriteResults& results);
    void warnWriteFailed(const QString& appName, AudioStatus status);
    void noteOutputGone();
    void scheduleRefresh();
    void updateMeteredStreams();
    QVariantList outputList() const;
    void readOutputs();
    void installListener();
    void removeListener();
    void readSystemOutput();
    void writeSystemOutput(const QString& output, std::optional<float> volume, std::optional<bool> muted);

    void setApps(std::vector<AudioApp> apps);
    // After every change of m_apps: the meters and the model follow it.
    void publishApps();
    void setOutputName(const QString& name);
    void setSystemVolumeValue(float volume);
    void setSystemMutedValue(bool muted);
    void updateSymbolName();
    void setCaptureWarning(const std::optional<QString>& warning);

    Dependencies m_deps;
    LevelStore m_store;
    std::unique_ptr<SerialQueue> m_ownQueue;
    SerialQueue* m_audioQueue;
    std::shared_ptr<StreamWrites> m_streamWrites;
    std::shared_ptr<SystemOutputWrite> m_systemOutputWrite;
    // Each known stream's level as the engine last saw or set it.
    std::map<StreamIndex, StreamLevel> m_seen;
    // Each application's level as last given to its streams.
    std::map<QString, StreamLevel> m_pushed;
    std::set<StreamIndex> m_inFlight; // writes not answered yet
    std::map<StreamIndex, qint64> m_firstSeen; // monotonic milliseconds
    std::map<StreamIndex, int> m_writeFailures; // failed writes in a row
    std::set<StreamIndex> m_givenUp; // refused twice: left alone until the level changes
    // Every application's streams in the last refresh, listed or not.
    std::map<QString, std::vector<AudioStream>> m_streamsByApp;
    QHash<QString, qint64> m_lastAudible;
    QSet<QString> m_dragging;
    bool m_draggingSystem = false;
    bool m_started = false;
    bool m_stopped = false;
    bool m_refreshScheduled = false;
    bool m_metersShown = false;
    std::set<StreamIndex> m_metered;
    std::vector<AudioOutput> m_outputs;
    QString m_defaultOutput; // its name
    QTimer* m_refreshTimer = nullptr;
    QTimer* m_meterTimer = nullptr;
    AudioListenerID m_listener = 0;
    QCollator m_collator;
    // An adjusted application whose streams all went, and when: a player can
    // end with its server and leave the list a moment before the server is
    // seen to go.
    struct EndedApp {
        QString appName;
        qint64 at = 0;
    };
    std::optional<EndedApp> m_lastEnded;

    std::vector<AudioApp> m_apps;
    QHash<QString, float> m_meters;
    KeyedListModel<AppRow>* m_appModel;
    int m_meterRole = 0;
    QString m_outputName = QStringLiteral("Output");
    float m_systemVolume = 1.0f;
    bool m_systemMuted = false;
    QString m_symbolName = QStringLiteral("speaker.wave.2.fill");
    std::optional<QString> m_captureWarning;
};
