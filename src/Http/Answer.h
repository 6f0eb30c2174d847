#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <memory>

class QFile;

namespace Http {

// What a connection sends back, then closes: its bytes, or for a file its
// head with the file to follow, read a chunk at a time as the previous one
// leaves.
struct Answer {
    QByteArray bytes;
    std::shared_ptr<QFile> file = {}; // sent after `bytes`, from its position to its end

    // The status line and the fields up to the empty line: Content-Type,
    // Content-Length, "Connection: close" and then `fields`, one per line.
    static QByteArray head(int status, QByteArrayView contentType, qint64 contentLength,
                           const QList<QByteArray>& fields = {});
    // A whole answer: its head and `body`.
    static Answer whole(int status, QByteArrayView contentType, const QByteArray& body,
                        const QList<QByteArray>& fields = {});
    // An answer whose body is the rest of `file` (open for reading, not
    // sequential), from where it stands.
    static Answer rest(int status, QByteArrayView contentType, std::shared_ptr<QFile> file,
                       const QList<QByteArray>& fields = {});
};

} // namespace Http
