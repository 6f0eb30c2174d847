#pragma once

#include "support/PrivatePulse.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

// `tessermoor --headless` as the tests start and watch it.
namespace HeadlessProgram {

// Where its hub listens on loopback, and the key its API asks for.
struct Address {
    quint16 port = 0;
    QString key;
};

// Starts the program and waits for the phone address line it prints.
inline std::optional<Address> start(QProcess& headless)
{
    headless.start(qEnvironmentVariable("TESSERMOOR_BINARY"), {QStringLiteral("--headless")});
    QString output;
    const QRegularExpression phoneLine(
        QStringLiteral("^Phone control: http://[0-9.]+:([0-9]+)/#k=([A-Za-z0-9_-]{22})$"),
        QRegularExpression::MultilineOption);
    QRegularExpressionMatch match;
    (void)QTest::qWaitFor(
        [&] {
            output += QString::fromUtf8(headless.readAllStandardOutput());
            match = phoneLine.match(output);
            return match.hasMatch();
        },
        10000);
    if (!match.hasMatch())
        return std::nullopt;
    return Address{match.captured(1).toUShort(), match.captured(2)};
}

// How many streams on the server are turned down or muted.
inline int turnedDownStreams(const PrivatePulse& pulse)
{
    const QString inputs = pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}).value_or(QString());
    int count = 0;
    for (const QString& block : inputs.split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
        const auto percents = PrivatePulse::channelPercents(block);
        if (PrivatePulse::isMuted(block)
            || (percents && std::any_of(percents->begin(), percents->end(), [](int value) { return value != 100; })))
            ++count;
    }
    return count;
}

// The descriptors a process holds open.
inline int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                   .size());
}

// Its resident memory in KiB (VmRSS); -1 when it cannot be read.
inline qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One request over a fresh connection, blocking: the answer read until the
// hub closes; what arrived within 10 s on a stall, nothing if unreachable.
inline QByteArray exchange(quint16 port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return {};
    QByteArray answer;
    char buffer[16 * 1024];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, got);
    return answer;
}

// A GET request, with the key unless it is empty.
inline QByteArray getRequest(const QByteArray& path, const QString& key)
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!key.isEmpty())
        request += "X-Tessermoor-Key: " + key.toLatin1() + "\r\n";
    return request + "\r\n";
}

inline QByteArray volumeRequest(const QString& key, const QString& id, double volume)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("volume"), volume}})
                                .toJson(QJsonDocument::Compact);
    return "POST /api/volume HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nX-Tessermoor-Key: "
        + key.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline QByteArray statusLine(const QByteArray& answer)
{
    return answer.left(answer.indexOf("\r\n"));
}

inline QJsonObject bodyObject(const QByteArray& answer)
{
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

// The applications `/api/status` lists.
inline QJsonArray apps(const Address& hub)
{
    return bodyObject(exchange(hub.port, getRequest("/api/status", hub.key)))[QLatin1String("apps")].toArray();
}

} // namespace HeadlessProgram
