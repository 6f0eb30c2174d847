#include "app/DumpAudio.h"

#include "Audio/ProcessCatalog.h"

#include <cstdio>

namespace DumpAudio {

int run()
{
    const auto apps = ProcessCatalog::snapshot(AudioHardware::shared(), ProcessInfo::shared());
    std::fputs(ProcessCatalog::dumpLines(apps).toUtf8().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace DumpAudio
