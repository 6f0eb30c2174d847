#pragma once

#include "Clipboard/ClipboardItem.h"
#include "Alerts/NotchAlert.h"
#include "Plugins/TessermoorPlugin.h"
#include "UI/IslandModule.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The enums views read, under the names they have in C++:
// IslandModule.Alerts, NotchAlert.Tray, ClipboardItem.Image,
// TessermoorPlugin.OpenModule. Views compare them with model roles and
// store properties; what is stored on disk stays the raw value.

namespace IslandModuleForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(IslandModules)
QML_NAMED_ELEMENT(IslandModule)
} // namespace IslandModuleForeign

namespace NotchAlertForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(NotchAlert)
QML_NAMED_ELEMENT(NotchAlert)
} // namespace NotchAlertForeign

namespace ClipboardItemForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(ClipboardItem)
QML_NAMED_ELEMENT(ClipboardItem)
} // namespace ClipboardItemForeign

namespace TessermoorPluginForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(TessermoorPlugin)
QML_NAMED_ELEMENT(TessermoorPlugin)
} // namespace TessermoorPluginForeign
