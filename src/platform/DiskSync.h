#pragma once

#include <QString>

// Writing data out to disk ahead of time.
namespace DiskSync {

// Writes out everything written to the file system that holds `folder`.
// Slow after a large copy: for a worker, so that a later synced write of a
// small file (an index, on the main thread) does not wait for it.
void writeOut(const QString& folder);

} // namespace DiskSync
