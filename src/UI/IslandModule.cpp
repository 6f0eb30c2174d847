/*
 * Lists the modules in tab order and leaves the conversion to and from raw strings to EnumNames.
 */
#include "UI/IslandModule.h"

#include "Foundation/EnumNames.h"

namespace IslandModules {

const QList<IslandModule>& allCases()
{
    // Written by hand: a module added to the enum needs an entry here too, at the same position.
    static const QList<IslandModule> modules = {
        IslandModule::Volume, IslandModule::Clipboard, IslandModule::Files,  IslandModule::Media,
        IslandModule::Share,  IslandModule::Companion, IslandModule::Alerts, IslandModule::Plugins,
    };
    return modules;
}

QString rawValue(IslandModule module)
{
    return EnumNames::rawValue(module);
}

std::optional<IslandModule> fromRaw(const QString& raw)
{
    return EnumNames::fromRaw<IslandModule>(raw);
}

} // namespace IslandModules
