#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace IslandModules {
Q_NAMESPACE

// The island's modules in tab order; the names are the stored raw values.
enum class IslandModule { volume, clipboard, files, media, share, companion, alerts, plugins };
Q_ENUM_NS(IslandModule)

// Every module in tab order.
const QList<IslandModule>& allCases();
QString rawValue(IslandModule module);
// Nothing for a string that is not exactly one of the raw values.
std::optional<IslandModule> fromRaw(const QString& raw);

} // namespace IslandModules

using IslandModule = IslandModules::IslandModule;
