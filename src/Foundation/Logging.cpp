/*
 * Defines the logging categories that the header declares, each in one place for the whole
 * program; the quoted names are what logging rules match, so renaming one breaks existing rules.
 */
#include "Foundation/Logging.h"

Q_LOGGING_CATEGORY(lcFoundation, "tessermoor.foundation")
Q_LOGGING_CATEGORY(lcPlatform, "tessermoor.platform")
Q_LOGGING_CATEGORY(lcAudio, "tessermoor.audio")
Q_LOGGING_CATEGORY(lcClipboard, "tessermoor.clipboard")
Q_LOGGING_CATEGORY(lcTray, "tessermoor.tray")
Q_LOGGING_CATEGORY(lcHttp, "tessermoor.http")
Q_LOGGING_CATEGORY(lcHub, "tessermoor.hub")
Q_LOGGING_CATEGORY(lcNotifications, "tessermoor.notifications")
Q_LOGGING_CATEGORY(lcMedia, "tessermoor.media")
Q_LOGGING_CATEGORY(lcPlugins, "tessermoor.plugins")
Q_LOGGING_CATEGORY(lcUI, "tessermoor.ui")
Q_LOGGING_CATEGORY(lcApp, "tessermoor.app")
