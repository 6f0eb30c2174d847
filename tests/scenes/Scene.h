#pragma once

#include "UI/IslandModule.h"

#include <QQuickWindow>
#include <QString>

#include <functional>
#include <vector>

class AppServices;
struct FakePlatform;

// What a scene works on: every store over the fake platform services and,
// once shown, the island's window.
struct SceneStage {
    FakePlatform& platform;
    AppServices& services;
    QQuickWindow* window = nullptr;

    // The first visible item of the window with this objectName.
    QQuickItem* item(const QString& objectName) const;
};

// One fixed state of the island for a screenshot. `setUp` runs before the
// island shows (the island is open, on `module`); `shown`, if set, runs
// once the window shows and its state has settled. The picture is taken
// when `shown` has returned and the window has drawn again.
struct Scene {
    QString name;
    IslandModule module = IslandModule::Volume;
    std::function<void(SceneStage&)> setUp = {};
    std::function<void(SceneStage&)> shown = {};
};

// Every scene, in registration order. A file of scenes adds its own with
// file-level SceneRegistration objects; no list elsewhere names them.
std::vector<Scene>& allScenes();

struct SceneRegistration {
    explicit SceneRegistration(Scene scene) { allScenes().push_back(std::move(scene)); }
};
