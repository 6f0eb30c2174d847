#pragma once

// "--dump-audio": prints one catalogue snapshot, one line per application.
namespace DumpAudio {

int run();

} // namespace DumpAudio
