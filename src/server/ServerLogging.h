#pragma once

#include <QLoggingCategory>

// The service's messages. None carries a token, a password, a pairing key
// or a link's route.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
