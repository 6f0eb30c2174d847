/*
 * Defines the logging category that the service's messages go through.
 */
#include "server/ServerLogging.h"

Q_LOGGING_CATEGORY(lcServer, "tessermoor.server")
