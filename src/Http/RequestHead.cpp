#include "Http/RequestHead.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace Http {
namespace {

std::string_view trimmedField(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == text.npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

bool equalsLowerCase(std::string_view text, std::string_view lowerCase)
{
    return std::equal(text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

// An optional "+" or "-" followed by decimal digits only, fitting 64 bits.
std::optional<qint64> decimalInteger(std::string_view text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    const bool negative = first != last && *first == '-';
    if (first != last && (*first == '+' || *first == '-'))
        ++first;
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    quint64 magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude);
    if (error != std::errc() || end != last)
        return std::nullopt;
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// A line split once at the first ":" after its leading colons, both pieces
// trimmed; nothing when no ":" follows or nothing comes after it.
std::optional<std::pair<std::string_view, std::string_view>> nameAndValue(std::string_view line)
{
    const size_t start = std::min(line.find_first_not_of(':'), line.size());
    const size_t colon = line.find(':', start);
    if (colon == line.npos || colon + 1 == line.size())
        return std::nullopt;
    return std::pair{trimmedField(line.substr(start, colon - start)), trimmedField(line.substr(colon + 1))};
}

// A piece of a head already known to be ASCII, or UTF-8 from which any
// byte-order mark before the head has gone: one that starts a piece is text.
QString text(std::string_view bytes, bool utf8)
{
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (!utf8)
        return QString::fromLatin1(view);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(view);
}

} // namespace

RequestHead RequestHead::read(QByteArrayView head)
{
    RequestHead out;
    const bool ascii
        = std::none_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (ascii) {
        out.m_bytes = head.toByteArray();
    } else {
        // Decoding also drops a byte-order mark; any other valid UTF-8 comes
        // back byte for byte.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(head);
        if (!decoder.hasError())
            out.m_bytes = decoded.toUtf8();
    }
    out.readAscii(out.m_bytes, !ascii);
    return out;
}

// Every byte that matters here (CR, LF, space, tab, ":", digits) is ASCII,
// and no byte of a multi-byte UTF-8 sequence is, so UTF-8 reads the same way.
void RequestHead::readAscii(QByteArrayView bytes, bool utf8)
{
    const std::string_view header(bytes.data(), size_t(bytes.size()));
    std::optional<qint64> length;
    int index = 0; // of the line among those that are not empty
    for (size_t position = 0; position <= header.size();) {
        const size_t end = std::min(header.find("\r\n", position), header.size());
        const std::string_view line = header.substr(position, end - position);
        position = end + 2;
        if (line.empty())
            continue;
        if (index == 0) {
            std::string_view pieces[2];
            int found = 0;
            for (size_t at = 0; found < 2 && (at = line.find_first_not_of(' ', at)) != line.npos;) {
                const size_t pieceEnd = std::min(line.find(' ', at), line.size());
                pieces[found++] = line.substr(at, pieceEnd - at);
                at = pieceEnd;
            }
            if (found >= 1)
                method = text(pieces[0], utf8);
            if (found >= 2)
                path = text(pieces[1], utf8);
        }
        if (const auto pair = nameAndValue(line)) {
            if (!length && equalsLowerCase(pair->first, "content-length"))
                length = decimalInteger(pair->second).value_or(0);
            // Fields follow the request line.
            if (index > 0) {
                m_fields.append({qsizetype(pair->first.data() - header.data()), qsizetype(pair->first.size()),
                                 qsizetype(pair->second.data() - header.data()), qsizetype(pair->second.size())});
            }
        }
        ++index;
    }
    if (method.isEmpty())
        method = QStringLiteral("GET");
    if (path.isEmpty())
        path = QStringLiteral("/");
    bodyLength = std::max<qint64>(0, length.value_or(0));
}

RequestHead::End RequestHead::find(QByteArrayView received)
{
    const qsizetype end = received.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0 && received.size() <= maxBytes + 3)
        return {Extent::Incomplete};
    if (end < 0 || end > maxBytes)
        return {Extent::TooLarge};
    return {Extent::Complete, end};
}

std::optional<QByteArrayView> RequestHead::valueView(QByteArrayView lowerCaseName) const
{
    const std::string_view name(lowerCaseName.data(), size_t(lowerCaseName.size()));
    for (const Field& field : m_fields) {
        if (equalsLowerCase(std::string_view(m_bytes.constData() + field.name, size_t(field.nameSize)), name))
            return QByteArrayView(m_bytes.constData() + field.value, field.valueSize);
    }
    return std::nullopt;
}

std::optional<QByteArray> RequestHead::value(QByteArrayView lowerCaseName) const
{
    if (const auto view = valueView(lowerCaseName))
        return view->toByteArray();
    return std::nullopt;
}

} // namespace Http
