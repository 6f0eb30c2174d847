/*
 * Turns the program's arguments into one action and picks the mode that carries it out. The crash
 * helper and the audio dump are recognised first, because the parser would reject their switches
 * as unknown. Everything else is parsed into a request, where an error takes precedence over any
 * action. Requests that want the island then depend on a display check, which may also set Qt's
 * platform variable and so has to come before the application object is made.
 */
#include "app/CommandLine.h"

#include "UI/IslandModule.h"
#include "app/CrashGuardian.h"
#include "app/DumpAudio.h"
#include "app/HeadlessMode.h"
#include "app/InstanceRequests.h"
#include "app/PanelMode.h"
#include "platform/ProcessLimits.h"
#include "platform/linux/X11DesktopWindows.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace CommandLine {

namespace {

constexpr const char* usage = R"(Usage: tessermoor [--headless | --dump-audio | --toggle | --open <module>]

Per-application volume, clipboard history, a file tray and phone control in
one panel. Without a switch it shows the island at the top of the screen (or
its tray icon) when a display is there, and runs as --headless otherwise.

  --headless         run the mixer, the alerts inbox, the local hub (phone
                     control) and the companion relay without a window, until
                     Ctrl-C or SIGTERM
  --dump-audio       print the applications that own audio streams, one line
                     each, and exit
  --toggle           open or close the island of the running tessermoor
                     (starting it if none runs); bind this to a key
  --open <module>    open the island on a module (volume, clipboard, files,
                     media, share, companion, alerts or plugins)
  -h, --help         print this help and exit
  --version          print the version and exit

Qt's own options (-platform <name>, -display <name>, ...) are passed to Qt.
)";

enum class Action { Start, Headless, Toggle, Open, Help, Version };

// A non-empty error overrides the other fields: run() checks it before it looks at the action.
struct Request {
    Action action = Action::Start;
    std::string module; // for --open
    std::string error; // set when the arguments make no sense
};

// Scanning stops at the first argument that leaves an error. Help and version are only noted
// during the loop, so a later bad switch is still caught.
Request parse(int argc, char** argv)
{
    Request request;
    bool modeGiven = false;
    // A second mode is an error even when it repeats the first, so "--toggle --toggle" is refused
    // too.
    auto setMode = [&](Action mode, std::string_view name) {
        if (modeGiven)
            request.error = "only one of --headless, --toggle and --open, not " + std::string(name) + " as well";
        modeGiven = true;
        request.action = mode;
    };
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc && request.error.empty(); ++i) {
        const std::string_view argument = argv[i];
        // Has to precede the "--" test below, which would skip "-h" as one of Qt's options.
        if (argument == "-h" || argument == "--help")
            help = true;
        else if (!argument.starts_with("--"))
            continue; // Qt's options and their values
        else if (argument == "--version")
            version = true;
        else if (argument == "--headless")
            setMode(Action::Headless, argument);
        else if (argument == "--toggle")
            setMode(Action::Toggle, argument);
        else if (argument == "--open") {
            // The end of the arguments is tested first, because argv[argc] is null and must not
            // become a string_view. A following switch counts as a missing module: "--open
            // --toggle" asks for a module. A valid name is consumed by the ++i, so the loop
            // doesn't visit it again.
            if (i + 1 == argc || std::string_view(argv[i + 1]).starts_with('-'))
                request.error = "--open needs a module, e.g. --open alerts";
            else if (!IslandModules::fromRaw(QString::fromLocal8Bit(argv[i + 1])))
                request.error = "no module '" + std::string(argv[i + 1]) + "' to open";
            else
                request.module = argv[++i];
            setMode(Action::Open, argument);
        } else
            request.error = "unknown option '" + std::string(argument) + "'";
    }
    // Help wins over version, and both win over a mode: "--headless --version --help" prints the
    // help. An error beats them all, so "--help --bogus" ends with exit status 2.
    if (request.error.empty() && help)
        request.action = Action::Help;
    else if (request.error.empty() && version)
        request.action = Action::Version;
    return request;
}

// Compares whole arguments by content, so "--dump-audio=x" is no match for "--dump-audio".
bool hasSwitch(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name)
            return true;
    return false;
}

bool isSet(const char* variable)
{
    // A variable that is set but empty counts as unset.
    const char* value = std::getenv(variable);
    return value && *value;
}

// Where the panel can run: an X server (directly or through XWayland), or a
// Wayland compositor alone. Plain Wayland lets no client place its own
// window, so the panel runs on X11 wherever there is one, unless the user
// chose a platform.
bool prepareDisplay(int argc, char** argv)
{
    // An explicit platform choice is accepted without testing whether its display can be reached.
    if (hasSwitch(argc, argv, "-platform") || isSet("QT_QPA_PLATFORM"))
        return true;
    if (X11DesktopWindows::displayReachable()) {
        // With both kinds of display present Qt might choose Wayland, so X11 is forced. Qt reads
        // this variable when the application object is created, hence setting it here.
        if (isSet("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    if (isSet("WAYLAND_DISPLAY")) {
        std::fputs("tessermoor: no X server (XWayland) is reachable; the panel goes where the compositor puts it\n",
                   stderr);
        return true;
    }
    // A plain start then runs headless, while a toggle or open request is forwarded without a
    // display.
    return false;
}

} // namespace

int run(int argc, char** argv)
{
    // The helper a running program starts for itself (see CrashGuardian).
    if (argc == 3 && argv[1] == std::string_view(CrashGuardian::helperSwitch))
        return CrashGuardian::runHelper(QString::fromLocal8Bit(argv[2]));
    // Every open hub connection holds a descriptor; the session's default
    // soft limit is small.
    ProcessLimits::raiseDescriptorLimit();
    // Checked ahead of parsing, so the dump runs even beside arguments that parse() would refuse.
    if (hasSwitch(argc, argv, "--dump-audio"))
        return DumpAudio::run();
    const Request request = parse(argc, argv);
    if (!request.error.empty()) {
        std::fprintf(stderr, "tessermoor: %s\n\n%s", request.error.c_str(), usage);
        return 2;
    }
    switch (request.action) {
    case Action::Help:
        std::fputs(usage, stdout);
        return 0;
    case Action::Version:
        std::printf("tessermoor %s\n", TESSERMOOR_VERSION);
        return 0;
    case Action::Toggle:
    case Action::Open: {
        // For a toggle the module is still empty, as only --open fills it in.
        const InstanceChannel::Command command{request.action == Action::Toggle ? InstanceRequests::toggle
                                                                                : InstanceRequests::open,
                                               QString::fromStdString(request.module)};
        // Both branches return, so a toggle or open request never falls through to headless mode.
        if (prepareDisplay(argc, argv))
            return PanelMode::run(argc, argv, command);
        return InstanceRequests::forwardWithoutDisplay(argc, argv, command);
    }
    case Action::Start:
        if (prepareDisplay(argc, argv))
            return PanelMode::run(argc, argv, {InstanceRequests::show, {}});
        // No display: leaves the switch and shares the headless run below with --headless.
        break;
    case Action::Headless:
        break;
    }
    return HeadlessMode::run(argc, argv);
}

} // namespace CommandLine
