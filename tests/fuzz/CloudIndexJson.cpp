/*
 * Whatever share results load from the input must reload equal after a save.
 */
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Share/CloudShareResult.h"

int fuzzCloudIndexJson(const uint8_t* data, size_t size)
{
    fuzzJsonList<CloudShareResult>(fuzzBytes(data, size), QStringLiteral("index.json"));
    return 0;
}
