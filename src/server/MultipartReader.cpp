#include "server/MultipartReader.h"

#include <QRegularExpression>

namespace {

constexpr qsizetype maxHeaderBytes = 16 * 1024;

// The value of a `name="…"` parameter of a Content-Disposition line.
// A file name may itself hold quotes (the client writes it as is, and it is
// the line's last parameter): it runs to the line's last quote.
std::optional<QByteArray> parameter(QByteArrayView line, QByteArrayView name, bool toLastQuote = false)
{
    const QByteArray needle = name.toByteArray() + "=\"";
    qsizetype at = 0;
    while ((at = line.indexOf(needle, at)) >= 0) {
        // A whole parameter name, not the end of a longer one ("filename" holds "name").
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') {
            const qsizetype start = at + needle.size();
            const qsizetype end = toLastQuote ? line.lastIndexOf('"') : line.indexOf('"', start);
            if (end < start)
                return std::nullopt;
            return line.sliced(start, end - start).toByteArray();
        }
        at += needle.size();
    }
    return std::nullopt;
}

// A quoted-string's escapes: the client writes a quote or a backslash in a
// file name as \" or \\.
QByteArray unescaped(const QByteArray& quoted)
{
    QByteArray plain;
    plain.reserve(quoted.size());
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && (quoted[i + 1] == '"' || quoted[i + 1] == '\\'))
            ++i;
        plain.append(quoted[i]);
    }
    return plain;
}

} // namespace

QByteArray MultipartReader::boundaryOf(const QString& contentType)
{
    static const QRegularExpression pattern(QStringLiteral("(?:^|;)\\s*boundary=(\"?)([^\";]{1,70})\\1"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (!contentType.trimmed().startsWith(QLatin1String("multipart/form-data"), Qt::CaseInsensitive))
        return {};
    const auto match = pattern.match(contentType);
    return match.hasMatch() ? match.captured(2).trimmed().toUtf8() : QByteArray();
}

MultipartReader::MultipartReader(const QByteArray& boundary, Handlers handlers)
    : m_delimiter("\r\n--" + boundary)
    , m_handlers(std::move(handlers))
    , m_buffer("\r\n") // so the first boundary reads like every other
{
}

bool MultipartReader::feed(QByteArrayView bytes)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // the epilogue is ignored
    m_buffer.append(bytes);
    while (step()) {
    }
    return m_state != State::Failed;
}

bool MultipartReader::fail()
{
    m_state = State::Failed;
    m_buffer.clear();
    return false;
}

// One move of the reader; false when it needs more bytes or has stopped.
bool MultipartReader::step()
{
    switch (m_state) {
    case State::Preamble: {
        const qsizetype at = m_buffer.indexOf(m_delimiter);
        if (at < 0) {
            const qsizetype keep = std::min(m_buffer.size(), m_delimiter.size() - 1);
            m_consumed += m_buffer.size() - keep;
            m_buffer.remove(0, m_buffer.size() - keep);
            return false;
        }
        m_consumed += at + m_delimiter.size();
        m_buffer.remove(0, at + m_delimiter.size());
        m_state = State::AfterBoundary;
        return true;
    }
    case State::AfterBoundary:
        if (m_buffer.size() < 2)
            return false;
        if (m_buffer.startsWith("--")) {
            m_state = State::Done;
            m_buffer.clear();
            return false;
        }
        if (!m_buffer.startsWith("\r\n"))
            return fail();
        m_consumed += 2;
        m_buffer.remove(0, 2);
        m_state = State::Headers;
        return true;
    case State::Headers: {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return m_buffer.size() > maxHeaderBytes ? fail() : false;
        const QByteArray headers = m_buffer.left(end);
        m_consumed += end + 4;
        m_buffer.remove(0, end + 4);
        m_state = State::Data;
        if (!readHeaders(headers))
            return fail();
        return true;
    }
    case State::Data: {
        const qsizetype at = m_buffer.indexOf(m_delimiter);
        // Without a boundary in sight, all but its length less one byte is the part's.
        const qsizetype ready = at >= 0 ? at : std::max<qsizetype>(0, m_buffer.size() - (m_delimiter.size() - 1));
        if (ready > 0 && !m_handlers.data(QByteArrayView(m_buffer).first(ready)))
            return fail();
        m_consumed += ready;
        if (at < 0) {
            m_buffer.remove(0, ready);
            return false;
        }
        if (!m_handlers.end())
            return fail();
        m_consumed += m_delimiter.size();
        m_buffer.remove(0, at + m_delimiter.size());
        m_state = State::AfterBoundary;
        return true;
    }
    case State::Done:
    case State::Failed:
        return false;
    }
    return false;
}

bool MultipartReader::readHeaders(QByteArrayView headers)
{
    Part part;
    bool disposition = false;
    for (const QByteArray& line : headers.toByteArray().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("content-disposition:"))
            continue;
        const QByteArrayView value = QByteArrayView(trimmed).sliced(20).trimmed();
        if (!value.startsWith("form-data"))
            return false;
        const auto name = parameter(value, "name");
        if (!name)
            return false;
        part.name = *name;
        if (const auto fileName = parameter(value, "filename", true))
            part.fileName = QString::fromUtf8(unescaped(*fileName));
        disposition = true;
    }
    return disposition && m_handlers.begin(part);
}
