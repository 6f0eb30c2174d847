/*
 * Feeds the input, taken as a tray index, to the shared JSON list check.
 */
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Tray/TrayFile.h"

int fuzzTrayJson(const uint8_t* data, size_t size)
{
    fuzzJsonList<TrayFile>(fuzzBytes(data, size), QStringLiteral("index.json"));
    return 0;
}
