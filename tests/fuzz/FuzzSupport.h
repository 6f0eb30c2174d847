#pragma once

#include "Foundation/JsonFile.h"

#include <QByteArray>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// Shared pieces of the fuzz entries. An entry takes the raw input and returns
// 0, as libFuzzer expects; a broken promise aborts, so the fuzzer reports it
// as a crash and the regression test fails on the stored input.

#define FUZZ_CHECK(condition) ((condition) ? void() : fuzzFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void fuzzFailed(const char* condition, const char* file, int line);

inline QByteArray fuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A file holding `bytes` in a scratch folder made once per process. With
// `freshTime`, every call stamps the file with a modification time of its
// own, so a reader that caches files by name and time reads it again. (A
// fresh name per input would do too, but such a cache then grows with every
// input, and libFuzzer runs a whole-heap leak check after each input that
// leaves more allocations than it freed.)
QString fuzzScratchFile(const QString& name, const QByteArray& bytes, bool freshTime = false);
// Runs what the input queued for the main thread, so nothing piles up
// between inputs.
void fuzzDrainEvents();

// Reads a structured input a few bytes at a time; past the end every read
// gives zeros, so any input is a valid program.
class FuzzReader {
public:
    FuzzReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {}
    bool atEnd() const { return m_offset >= m_size; }
    uint8_t byte() { return atEnd() ? 0 : m_data[m_offset++]; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    double number();
    // A length-prefixed piece of the input, at most 255 bytes, as UTF-8.
    QString text();
    QByteArray rest();

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// Logs of the code under test, for the store codec.
const QLoggingCategory& lcFuzz();

// `bytes` loaded as a store's JSON list file of Records, the way the store
// loads it, then saved and loaded again: what loaded must come back the
// same, so no stored data is lost by the store's next save.
template<typename Record> void fuzzJsonList(const QByteArray& bytes, const QString& fileName)
{
    const QString path = fuzzScratchFile(fileName, bytes);
    JsonListFile<Record> file(lcFuzz);
    const QList<Record> records = file.load(path);
    FUZZ_CHECK(file.save(path, records));
    JsonListFile<Record> again(lcFuzz);
    FUZZ_CHECK(again.load(path) == records);
}
