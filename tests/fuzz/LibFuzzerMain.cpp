// The libFuzzer side of one target: TESSERMOOR_FUZZ_ENTRY names its entry
// in FuzzTargets.h.
#include "fuzz/FuzzTargets.h"

#include <QCoreApplication>
#include <QLoggingCategory>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Warnings about bad input are expected by the million; writing them
    // would only slow the run.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return TESSERMOOR_FUZZ_ENTRY(data, size);
}
