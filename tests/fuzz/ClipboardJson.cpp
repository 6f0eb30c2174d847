/*
 * Loads the input as a clipboard history, which must survive saving and reloading.
 */
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Clipboard/ClipboardItem.h"

int fuzzClipboardJson(const uint8_t* data, size_t size)
{
    fuzzJsonList<ClipboardItem>(fuzzBytes(data, size), QStringLiteral("history.json"));
    return 0;
}
