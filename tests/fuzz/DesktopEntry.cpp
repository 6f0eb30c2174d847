#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "platform/linux/DesktopEntries.h"

// The input is a .desktop file, read under a locale with a country and a
// modifier so every localized name key is looked for.
int fuzzDesktopEntry(const uint8_t* data, size_t size)
{
    static const bool locale = qputenv("LC_ALL", "sr_RS.UTF-8@latin");
    (void)locale;
    const QString path = fuzzScratchFile(QStringLiteral("org.example.Player.desktop"), fuzzBytes(data, size));
    const std::optional<DesktopEntry> entry = DesktopEntry::read(path, QStringLiteral("org.example.Player"));
    if (!entry)
        return 0;
    FUZZ_CHECK(entry->path == path);
    const QString program = entry->execProgram();
    FUZZ_CHECK(program.isEmpty() || !entry->exec.isEmpty());
    return 0;
}
