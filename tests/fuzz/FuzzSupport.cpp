#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcFuzz, "tessermoor.fuzz")

void fuzzFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, condition);
    std::abort();
}

QString fuzzScratchFile(const QString& name, const QByteArray& bytes, bool freshTime)
{
    static QTemporaryDir folder;
    // Times long past, one second apart: never the time of a write the code
    // under test makes, so a cached copy of the previous input never matches.
    static qint64 stamp = 1'000'000'000;
    const QString path = folder.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        || file.write(bytes) != bytes.size()
        || (freshTime && !file.setFileTime(QDateTime::fromSecsSinceEpoch(++stamp), QFileDevice::FileModificationTime)))
        fuzzFailed("the scratch file is written", __FILE__, __LINE__);
    return path;
}

void fuzzDrainEvents()
{
    QCoreApplication::sendPostedEvents();
}

double FuzzReader::number()
{
    // Mostly plain values a phone or a service would send, sometimes any
    // bit pattern (infinities, NaN, denormals).
    const uint8_t kind = byte();
    if (kind % 4 != 0)
        return double(int16_t(u16())) / 100.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(byte()) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

QString FuzzReader::text()
{
    const size_t length = std::min<size_t>(byte(), m_size - std::min(m_offset, m_size));
    const QString value = QString::fromUtf8(reinterpret_cast<const char*>(m_data + m_offset), qsizetype(length));
    m_offset += length;
    return value;
}

QByteArray FuzzReader::rest()
{
    const size_t from = std::min(m_offset, m_size);
    m_offset = m_size;
    return QByteArray(reinterpret_cast<const char*>(m_data + from), qsizetype(m_size - from));
}
