/*
 * Builds what a connection writes back: the same HTTP head either way, with the body appended in
 * memory or left in an open file to be read later.
 */
#include "Http/Answer.h"

#include <QFile>

namespace Http {

QByteArray Answer::head(int status, QByteArrayView contentType, qint64 contentLength, const QList<QByteArray>& fields)
{
    // Any other status gets a generic phrase: 500 goes out as "500 Error".
    const char* reason = status == 200 ? "OK"
        : status == 404                ? "Not Found"
        : status == 503                ? "Service Unavailable"
                                       : "Error";
    QByteArray out;
    out.reserve(160);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\n";
    out += "Connection: close\r\n";
    for (const QByteArray& line : fields)
        out += line + "\r\n";
    out += "\r\n";
    return out;
}

Answer Answer::whole(int status, QByteArrayView contentType, const QByteArray& body, const QList<QByteArray>& fields)
{
    return {head(status, contentType, body.size(), fields) + body};
}

Answer Answer::rest(int status, QByteArrayView contentType, std::shared_ptr<QFile> file, const QList<QByteArray>& fields)
{
    // Counted from the current position, and before `file` is moved away: 1000 bytes standing at
    // 200 announce 800.
    const qint64 length = file->size() - file->pos();
    return {head(status, contentType, length, fields), std::move(file)};
}

} // namespace Http
