#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// Reads a multipart/form-data body as it arrives, a piece at a time, so a
// file part of any size passes through without being held: its bytes are
// handed on as they come, all but the few that could begin the next
// boundary.
class MultipartReader {
public:
    struct Part {
        QByteArray name; // the form field
        std::optional<QString> fileName; // present for a file part
    };
    struct Handlers {
        std::function<bool(const Part&)> begin; // false stops reading with an error
        std::function<bool(QByteArrayView)> data;
        std::function<bool()> end;
    };

    // The boundary of a Content-Type value; empty when it names none.
    static QByteArray boundaryOf(const QString& contentType);

    MultipartReader(const QByteArray& boundary, Handlers handlers);

    // Feeds the next bytes of the body. False once the body is malformed
    // or a handler refused; later bytes are ignored.
    bool feed(QByteArrayView bytes);
    // Whether the closing boundary has been read.
    bool finished() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }
    // Bytes of the body consumed before the current part's data began.
    qint64 consumed() const { return m_consumed; }
    // The bytes of the closing boundary, CRLF "--" boundary "--" CRLF, which
    // follow the last part.
    qint64 closingLength() const { return m_delimiter.size() + 4; }

private:
    enum class State { Preamble, AfterBoundary, Headers, Data, Done, Failed };
    bool step();
    bool fail();
    bool readHeaders(QByteArrayView headers);

    QByteArray m_delimiter; // CRLF "--" boundary
    Handlers m_handlers;
    QByteArray m_buffer;
    State m_state = State::Preamble;
    qint64 m_consumed = 0;
};
