// The island around the module views: the help panel, a notice in the
// footer, each module's tab with its (empty) view.
#include "tests/scenes/Scene.h"

#include "UI/IslandChrome.h"
#include "app/AppServices.h"
#include "support/FakePlatform.h"

namespace {

const SceneRegistration helpOpen{{
    .name = QStringLiteral("help-open"),
    .shown = [](SceneStage& stage) { stage.services.chrome().setInfoOpen(true); },
}};

// A login item that cannot be made leaves its reason in the footer.
const SceneRegistration footerNotice{{
    .name = QStringLiteral("footer-notice"),
    .setUp =
        [](SceneStage& stage) {
            stage.services.engine().start();
            stage.services.login().start();
        },
    .shown =
        [](SceneStage& stage) {
            stage.platform.loginItems.failure = QStringLiteral("The autostart folder is read-only.");
            stage.services.login().setLaunchAtLogin(true);
        },
}};

} // namespace
