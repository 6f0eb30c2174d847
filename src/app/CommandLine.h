#pragma once

// The program's switches: "--dump-audio" (at any position) prints the audio
// catalogue and exits; "--headless" runs the services without a window, and
// so, until the panel exists, does a start without switches.
namespace CommandLine {

int run(int argc, char** argv);

} // namespace CommandLine
