#pragma once

#include <QString>

namespace Paths {

// $XDG_DATA_HOME/Tessermoor (default ~/.local/share/Tessermoor). Read from
// the environment on every call so tests can point it elsewhere.
QString supportFolder();

// A folder under supportFolder(), created (with its parents) before it is
// returned: stores call this before every read or write.
QString storeFolder(const QString& name);

// $XDG_CONFIG_HOME (default ~/.config).
QString configHome();

} // namespace Paths
