#include "UI/IslandModule.h"

#include <QMetaEnum>

namespace IslandModules {

const QList<IslandModule>& allCases()
{
    static const QList<IslandModule> modules = {
        IslandModule::volume, IslandModule::clipboard, IslandModule::files,  IslandModule::media,
        IslandModule::share,  IslandModule::companion, IslandModule::alerts, IslandModule::plugins,
    };
    return modules;
}

// The enumerator names are the raw values.
QString rawValue(IslandModule module)
{
    return QString::fromLatin1(QMetaEnum::fromType<IslandModule>().valueToKey(int(module)));
}

std::optional<IslandModule> fromRaw(const QString& raw)
{
    for (IslandModule module : allCases()) {
        if (rawValue(module) == raw)
            return module;
    }
    return std::nullopt;
}

} // namespace IslandModules
