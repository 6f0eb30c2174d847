#pragma once

// The program's switches. "--dump-audio" (at any position, whatever else is
// given) prints the audio catalogue and exits; "--help" and "--version" print
// and exit 0; an unknown "--" switch prints an error and the usage and exits 2.
// Single-dash arguments are Qt's own (-platform xcb, -display :1) and go on to
// Qt. "--headless" runs the services without a window, and so does a start
// without switches when no display is reachable. A start while another
// instance runs hands its request (open, --toggle, --open) to that one and
// exits.
namespace CommandLine {

int run(int argc, char** argv);

} // namespace CommandLine
