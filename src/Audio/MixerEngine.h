#pragma once

#include "Audio/LevelStore.h"
#include "Audio/OutputDevice.h"
#include "Audio/TapSession.h"
#include "Foundation/KeyedListModel.h"
#include "platform/AudioHardware.h"

#include <QCollator>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NotchInboxStore;
class Preferences;
class ProcessInfo;
class LoginItemService;
class Workspace;
class PointerButtons;
class QTimer;
class SerialQueue;

// One application in the mixer.
struct AudioApp {
    QString id;
    QString name;
    std::optional<QString> iconPath;
    std::vector<AudioObjectID> processObjectIDs;
    bool isPlaying = false;
    float volume = 1.0f;
    bool isMuted = false;

    bool operator==(const AudioApp&) const = default;
};

// Which applications play, at what volume each, and which need a tap; the
// system output's name, volume and mute; the login-item switch.
// Main thread only; taps are created and stopped on the audio-control queue.
//
// Contract for the other subsystems (hub, relay, plugins, views): the
// published state below and the operations applyVolume, toggleMute, reset,
// muteAllApps, applySystemVolume, toggleSystemMute, setExpanded.
class MixerEngine : public QObject {
    Q_OBJECT
    // The mixer list for views, one row per application keyed by id, with
    // its meter level as the role "meter".
    Q_PROPERTY(KeyedListModelBase* apps READ appModel CONSTANT)
    Q_PROPERTY(QString outputName READ outputName NOTIFY outputNameChanged)
    Q_PROPERTY(float systemVolume READ systemVolume NOTIFY systemVolumeChanged)
    Q_PROPERTY(bool systemMuted READ systemMuted NOTIFY systemMutedChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(QString captureWarning READ captureWarningText NOTIFY captureWarningChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)

public:
    struct Dependencies {
        AudioHardware* hardware;
        ProcessInfo* processes;
        Preferences* preferences;
        NotchInboxStore* inbox;
        LoginItemService* loginItems;
        Workspace* workspace;
        PointerButtons* buttons;
        // Where taps are created and stopped; when none is given the engine
        // makes its own "app.tessermoor.audio-control" queue.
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
    // Returns once every tap is stopped.
    void stop();
    // Returns once the work handed to the audio-control queue so far (taps
    // made or stopped, the output's volume and mute written) is done.
    void waitForAudioQueue();

    const std::vector<AudioApp>& apps() const { return m_apps; }
    const QHash<QString, float>& meters() const { return m_meters; }
    KeyedListModel<AppRow>* appModel() const { return m_appModel; }
    QString outputName() const { return m_outputName; }
    float systemVolume() const { return m_systemVolume; }
    bool systemMuted() const { return m_systemMuted; }
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    const std::optional<QString>& captureWarning() const { return m_captureWarning; }
    const std::optional<QString>& notice() const { return m_notice; }
    bool launchesAtLogin() const { return m_launchesAtLogin; }
    // The running taps, by app id.
    const std::map<QString, TapSession>& sessions() const { return m_sessions; }

    Q_INVOKABLE void applyVolume(float volume, const QString& id);
    Q_INVOKABLE void toggleMute(const QString& id);
    Q_INVOKABLE void reset(const QString& id);
    Q_INVOKABLE void muteAllApps();
    Q_INVOKABLE void setSystemVolume(float volume);
    Q_INVOKABLE void applySystemVolume(float volume);
    Q_INVOKABLE void toggleSystemMute();
    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void openPrivacySettings();
    Q_INVOKABLE QString symbolName() const;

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
    void isExpandedChanged();
    void captureWarningChanged();
    void noticeChanged();
    void launchesAtLoginChanged();

private:
    QString captureWarningText() const { return m_captureWarning.value_or(QString()); }
    QString noticeText() const { return m_notice.value_or(QString()); }

    struct LiveTaps;
    struct SystemOutputWrite;

    qint64 now() const;
    const AudioApp* findApp(const QString& id) const;
    AudioApp* findApp(const QString& id);
    void storeLevel(const AudioApp& app);
    bool wantsTap(const AudioApp& app) const;
    void reconcile();
    // The default output device, unless the server made one of our own taps
    // the default: then the output the engine played to before.
    std::optional<OutputDevice> currentOutput();
    void dropDeadTaps();
    void warnServerGone(const QString& appName);
    void noteServerGone();
    void beginTap(const AudioApp& app, const OutputDevice& device, float gain);
    void tapCreated(const QString& id, qint64 generation, std::shared_ptr<AppTap> tap,
                    std::vector<AudioObjectID> processIDs, QString deviceUID);
    void tapFailed(const QString& id, qint64 generation, const QString& description);
    void endTap(const QString& id);
    void restart(const QString& id);
    void stopOnQueue(std::shared_ptr<AppTap> tap);
    void watchSilence();
    void installListeners();
    void removeListeners();
    void readSystemOutput();
    void readSystemOutputSkippingListenerReset();
    void listenToVolume(AudioObjectID device);
    void writeSystemOutput(const OutputDevice& device, std::optional<float> volume, std::optional<bool> muted);

    void setApps(std::vector<AudioApp> apps);
    // After every change of m_apps: the meters and the model follow it.
    void publishApps();
    void setOutputName(const QString& name);
    void setSystemVolumeValue(float volume);
    void setSystemMutedValue(bool muted);
    void setCaptureWarning(const std::optional<QString>& warning);
    void setNotice(const std::optional<QString>& notice);
    void setLaunchesAtLogin(bool on);
    void noteLoginItem(const QString& text);

    Dependencies m_deps;
    LevelStore m_store;
    std::unique_ptr<SerialQueue> m_ownQueue;
    SerialQueue* m_audioQueue;
    std::shared_ptr<LiveTaps> m_liveTaps;
    std::shared_ptr<SystemOutputWrite> m_systemOutputWrite;
    std::map<QString, TapSession> m_sessions;
    QSet<QString> m_pending;
    QHash<QString, qint64> m_generations;
    QHash<QString, qint64> m_lastAudible;
    // Silence rebuilds per application, carried over to replacement sessions.
    QHash<QString, int> m_rebuilds;
    QSet<QString> m_dragging;
    bool m_draggingSystem = false;
    bool m_acceptLoginToggle = false;
    bool m_started = false;
    bool m_stopped = false;
    QTimer* m_refreshTimer = nullptr;
    QTimer* m_meterTimer = nullptr;
    AudioListenerID m_deviceListener = 0;
    AudioListenerID m_volumeListener = 0;
    AudioObjectID m_volumeListenerDevice = 0;
    QCollator m_collator;
    std::optional<OutputDevice> m_output; // the last output device that was not a tap
    // The last tap ended because its application left, and when: a player can
    // end with its server and leave the list a moment before the server is
    // seen to go.
    struct EndedTap {
        QString appName;
        qint64 at = 0;
    };
    std::optional<EndedTap> m_lastEndedTap;

    std::vector<AudioApp> m_apps;
    QHash<QString, float> m_meters;
    KeyedListModel<AppRow>* m_appModel;
    int m_meterRole = 0;
    QString m_outputName = QStringLiteral("Output");
    float m_systemVolume = 1.0f;
    bool m_systemMuted = false;
    bool m_isExpanded = false;
    std::optional<QString> m_captureWarning;
    std::optional<QString> m_notice;
    bool m_launchesAtLogin = false;
};
