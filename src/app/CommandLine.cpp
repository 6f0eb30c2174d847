#include "app/CommandLine.h"

#include "app/DumpAudio.h"
#include "app/HeadlessMode.h"

#include <cstdio>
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
    (void)hasSwitch;
    if (hasSwitch(argc, argv, "--dump-audio"))
        return DumpAudio::run();
    if (hasSwitch(argc, argv, "--headless"))
        return HeadlessMode::run(argc, argv);
    std::fprintf(stderr, "usage: tessermoor [--dump-audio | --headless]\n");
    (void)argc;
    (void)argv;
    return 0;
}

} // namespace CommandLine
