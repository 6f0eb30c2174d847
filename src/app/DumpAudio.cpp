/*
 * Takes one snapshot of the audio catalogue, prints it as UTF-8 text, flushes standard output and
 * returns 0.
 */
#include "app/DumpAudio.h"

#include "Audio/ProcessCatalog.h"
#include "app/LinuxPlatform.h"

#include <cstdio>

namespace DumpAudio {

int run()
{
    LinuxPlatform platform;
    const auto apps = ProcessCatalog::snapshot(platform.audio(), platform.processes());
    std::fputs(ProcessCatalog::dumpLines(apps).toUtf8().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace DumpAudio
