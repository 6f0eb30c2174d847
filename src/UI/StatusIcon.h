#pragma once

#include <QIcon>
#include <QString>

// The tray icon's picture. It carries the icon theme's symbolic speaker by
// name, which a StatusNotifierItem host looks up and colours for its own
// panel. Where pixels are drawn instead (an XEmbed tray, whose panel colour
// the icon cannot know), the same speaker is drawn light with a dark
// outline, so it reads on light and dark panels alike. Without an icon
// theme that has the speaker, the Material Icons glyph stands in.
namespace StatusIcon {

// The theme icon for an ear glyph ("volume_off", "volume_down",
// "volume_up", a Material Icons ligature).
QString themeName(const QString& glyph);

// The icon for `glyph`: named themeName(glyph), drawn outlined at any size.
QIcon icon(const QString& glyph);

} // namespace StatusIcon
