#pragma once

#include <QString>
#include <QStringList>

// Qt draws icons from the theme the desktop names. Where none is named (a
// plain window manager, no platform theme), Qt looks only in "hicolor",
// which holds application icons but no file-type ones, so tray files would
// show an empty square. A complete theme that is installed then stands in
// as the fallback. Main thread, before the first icon is asked for.
namespace IconThemeFallback {

// The themes tried, in order.
QStringList candidates();

// When the current theme is "hicolor" or none, makes the first of
// `themes` found in Qt's theme search paths the fallback theme (the theme,
// when there is none) and answers its name; otherwise changes nothing and
// answers an empty string.
QString apply(const QStringList& themes = candidates());

} // namespace IconThemeFallback
