#pragma once

#include <QString>

// Writing data out to disk ahead of time.
namespace DiskSync {

// Writes out the file at `path`, or every file and folder under the folder
// at `path`, and the folder that holds it; links are not followed. Slow
// after a large copy: for a worker, so that a later synced write of a small
// file (an index, on the main thread) does not wait for it. Only these
// files: the rest of the file system (another program's gigabytes not yet
// written) is none of their wait.
void writeOut(const QString& path);

} // namespace DiskSync
