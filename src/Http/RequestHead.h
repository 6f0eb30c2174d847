#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVarLengthArray>

#include <optional>

namespace Http {

// What a request's head (the bytes before its empty line) says, read straight
// from its bytes: the method and path of its request line ("GET" and "/"
// when missing), its header fields and the body length it declares.
//
// Lines end at CRLF; empty ones are skipped. The request line's first two
// pieces between spaces are the method and the path. Any other line is a
// field when a ":" follows its leading colons with something after it; name
// and value are trimmed of spaces and tabs, and names match without regard to
// ASCII case. The first Content-Length on any line decides the body length:
// an optionally signed decimal number that fits 64 bits, counted as 0 when
// negative or not such a number. A head that is not UTF-8 reads as empty; a
// byte-order mark before it is skipped.
class RequestHead {
public:
    // A head longer than this is refused.
    static constexpr qsizetype maxBytes = 64 * 1024;

    QString method;
    QString path;
    qint64 bodyLength = 0;

    static RequestHead read(QByteArrayView head);

    // Where a head ends in the bytes received so far: the length of the
    // head (the empty line and the body follow), or what keeps it from ending.
    enum class Extent { Complete, Incomplete, TooLarge };
    struct End {
        Extent extent = Extent::Incomplete;
        qsizetype length = -1; // when complete
    };
    static End find(QByteArrayView received);

    // The value of the first field named `lowerCaseName` (ASCII lower case).
    std::optional<QByteArray> value(QByteArrayView lowerCaseName) const;
    // As value(), without a copy: valid while this head is.
    std::optional<QByteArrayView> valueView(QByteArrayView lowerCaseName) const;

private:
    struct Field {
        qsizetype name = 0;
        qsizetype nameSize = 0;
        qsizetype value = 0;
        qsizetype valueSize = 0;
    };
    void readAscii(QByteArrayView head, bool utf8);

    QByteArray m_bytes; // the head the fields point into
    QVarLengthArray<Field, 8> m_fields;
};

} // namespace Http
