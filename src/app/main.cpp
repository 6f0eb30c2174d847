/*
 * Starts the clock before CommandLine::run(), whose result becomes the exit status.
 */
#include "app/CommandLine.h"
#include "app/StartupClock.h"

int main(int argc, char** argv)
{
    StartupClock::begin();
    return CommandLine::run(argc, argv);
}
