#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace IslandModules {
Q_NAMESPACE

// The island's modules in tab order; stored (and sent to phones) as their
// raw values "volume", "clipboard", "files", …
enum class IslandModule { Volume, Clipboard, Files, Media, Share, Companion, Alerts, Plugins };
Q_ENUM_NS(IslandModule)

// Every module in tab order.
const QList<IslandModule>& allCases();
QString rawValue(IslandModule module);
// Nothing for a string that is not exactly one of the raw values.
std::optional<IslandModule> fromRaw(const QString& raw);

} // namespace IslandModules

using IslandModule = IslandModules::IslandModule;
