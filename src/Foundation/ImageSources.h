#pragma once

#include <QString>
#include <QUrl>

// Addresses of the pictures the views show through the program's image
// providers: "image://<provider>/<key>", the key percent-encoded whole so a
// path stays one segment. A store's model hands these out; the provider
// registered under the same name reads the key back.
namespace ImageSources {

// Icons of applications, by desktop entry path, icon file path or theme name.
inline const QString appIcon = QStringLiteral("appIcon");
// Pictures of tray files, by tray file id.
inline const QString trayThumbnail = QStringLiteral("trayThumbnail");
// Pictures of the playing track, by its artwork address.
inline const QString mediaArtwork = QStringLiteral("mediaArtwork");
// QR codes, by the text they encode.
inline const QString qrCode = QStringLiteral("qrCode");

// The address of `key` at `provider`; `revision` (when not 0) makes a new
// address for the same key, so a view loads a picture that has changed.
QUrl url(const QString& provider, const QString& key, int revision = 0);
// The key in the id a provider is asked for (what follows "image://<provider>/").
QString key(const QString& id);

} // namespace ImageSources
