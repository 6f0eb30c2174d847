// The volume module: applications in every state a row shows, the capture
// warning, and nothing playing.
#include "tests/scenes/Scene.h"

#include "Audio/LevelStore.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"

#include <QFileInfo>
#include <QIcon>
#include <QQuickItem>

namespace {

const QString speakers = QStringLiteral("speakers");

struct SceneApp {
    StreamIndex object;
    pid_t pid;
    QString name;
    // Desktop entries of this machine, so the rows show their icons where
    // they are installed.
    QString entry;
    float volume;
    bool muted;
    bool playing;
    float peak; // what its tap measures
};

const SceneApp sceneApps[] = {
    {10, 510, QStringLiteral("Chromium"), QStringLiteral("/usr/share/applications/chromium.desktop"), 0.8f, false, true,
     0.3f},
    {20, 520, QStringLiteral("Music Player"), QStringLiteral("/usr/share/applications/vim.desktop"), 0.0005f, false,
     true, 0.02f},
    {30, 530, QStringLiteral("Podcasts"), QStringLiteral("/usr/share/applications/python3.11.desktop"), 0.6f, true,
     true, 0.5f},
    {40, 540, QStringLiteral("Videos"), QStringLiteral("/usr/share/applications/display-im6.q16.desktop"), 0.7f, false,
     false, 0.0f},
};

QString idOf(const SceneApp& app)
{
    return QStringLiteral("scene.") + QString::number(app.pid);
}

void addOutput(SceneStage& stage)
{
    stage.platform.audio.addOutput(speakers, QStringLiteral("Built-in Audio Analog Stereo"), 0.65f);
}

void addApps(SceneStage& stage)
{
    // System locations as on Linux, so the entries under /usr/share count.
    stage.platform.processes.prefixes = {QStringLiteral("/usr/libexec/"), QStringLiteral("/usr/lib/systemd/")};
    LevelStore levels(stage.services.preferences());
    for (const SceneApp& app : sceneApps) {
        stage.platform.processes.addApplication(app.pid, app.entry, idOf(app), app.name);
        stage.platform.audio.addStream(app.object, app.pid, app.playing, idOf(app));
        levels.set(idOf(app), app.volume, app.muted);
        // The icon theme's picture where this machine has one by the entry's name.
        const QIcon icon = QIcon::fromTheme(QFileInfo(app.entry).completeBaseName());
        if (!icon.isNull())
            stage.platform.workspace.icons.insert(app.entry, icon.pixmap(64, 64).toImage());
    }
}

// Each playing stream reports its peak; nothing plays in the fakes, so the
// meters hold still at these.
void setMeters(SceneStage& stage)
{
    stage.services.engine().setMetersShown(true);
    stage.platform.audio.holdPeaks = true;
    for (const SceneApp& app : sceneApps)
        stage.platform.audio.setPeak(app.object, app.peak);
}

// The output and the applications, the engine started on them.
void startWithApps(SceneStage& stage)
{
    addOutput(stage);
    addApps(stage);
    stage.services.engine().start();
}

const SceneRegistration volumeApps{{
    .name = QStringLiteral("volume-apps"),
    .setUp = startWithApps,
    .shown = setMeters,
}};

// The keyboard on the system slider: its focus ring.
const SceneRegistration volumeKeyboard{{
    .name = QStringLiteral("volume-keyboard"),
    .setUp = startWithApps,
    .shown =
        [](SceneStage& stage) {
            setMeters(stage);
            stage.item(QStringLiteral("systemSlider"))->forceActiveFocus(Qt::TabFocusReason);
        },
}};

// A tap the sound server refuses: the warning under the system row.
const SceneRegistration volumeCaptureWarning{{
    .name = QStringLiteral("volume-capture-warning"),
    .setUp =
        [](SceneStage& stage) {
            addOutput(stage);
            addApps(stage);
            stage.platform.audio.streamWriteStatus = AudioStatus::Refused;
            stage.services.engine().start();
        },
    .shown = {},
}};

const SceneRegistration volumeEmpty{{
    .name = QStringLiteral("volume-empty"),
    .setUp =
        [](SceneStage& stage) {
            addOutput(stage);
            stage.services.engine().start();
        },
    .shown = {},
}};

} // namespace
