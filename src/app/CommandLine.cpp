#include "app/CommandLine.h"

#include "app/DumpAudio.h"
#include "app/HeadlessMode.h"
#include "platform/ProcessLimits.h"

#include <cstring>

namespace CommandLine {

namespace {

bool hasSwitch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

} // namespace

int run(int argc, char** argv)
{
    // Every open hub connection holds a descriptor; the session's default
    // soft limit is small.
    ProcessLimits::raiseDescriptorLimit();
    if (hasSwitch(argc, argv, "--dump-audio"))
        return DumpAudio::run();
    // The panel is not there yet, so every other start runs the services
    // without a window.
    return HeadlessMode::run(argc, argv);
}

} // namespace CommandLine
