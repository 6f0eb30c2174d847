/*
 * Alerts that load from the input must reload equal once saved.
 */
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Alerts/NotchAlert.h"

int fuzzInboxJson(const uint8_t* data, size_t size)
{
    fuzzJsonList<NotchAlert>(fuzzBytes(data, size), QStringLiteral("inbox.json"));
    return 0;
}
