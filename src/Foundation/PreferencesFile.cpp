/*
 * Reads and writes preferences as INI text through a custom QSettings format. Reading goes from
 * parse(), which splits the text into logical lines, through unescapedValue() to valueOf() or
 * listOf(), which turn "@" markers into typed values; binary values end in VariantDecoder, which
 * admits a fixed set of types. Writing goes from serialize(), which groups keys into sections, to
 * appendValue() and the escaping functions. The two directions mirror each other, so a change to
 * an escape or marker on one side needs its counterpart on the other.
 */
#include "Foundation/PreferencesFile.h"

#include "Foundation/Logging.h"

#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <string>
#include <utility>

namespace PreferencesFile {
namespace {

// Nothing the program stores nests deeper than two dictionaries.
constexpr int maximumDepth = 16;

// Type ids of Qt's 4.0 stream layout, the one QSettings writes values in.
enum StreamType : quint32 {
    invalidType = 0,
    boolType = 1,
    intType = 2,
    uintType = 3,
    longLongType = 4,
    uLongLongType = 5,
    doubleType = 6,
    mapType = 8,
    listType = 9,
    stringType = 10,
    stringListType = 11,
    byteArrayType = 12,
    floatType = 135,
};

// Reads a stream value by hand, so that no count in it is believed before
// the bytes it promises are there.
class VariantDecoder {
public:
    // `depth`: how deep the value will sit in what holds it.
    explicit VariantDecoder(const QByteArray& stream, int depth = 0)
        : m_stream(stream)
        , m_depth(depth)
    {
        // Scalars are read by the stream itself, and their size depends on its version: from Qt
        // 4.6 on, a float would by default be read as eight bytes instead of four.
        m_stream.setVersion(QDataStream::Qt_4_0);
    }

    std::optional<QVariant> decode()
    {
        std::optional<QVariant> value = variant(m_depth);
        // Bytes left over after the value make it invalid too.
        if (!value || m_stream.status() != QDataStream::Ok || !m_stream.atEnd())
            return std::nullopt;
        return value;
    }

private:
    qint64 remaining() const { return m_stream.device()->bytesAvailable(); }

    // A count of entries taking at least `entryBytes` each.
    std::optional<quint32> count(qint64 entryBytes)
    {
        quint32 entries = 0;
        m_stream >> entries;
        // Dividing avoids the overflow that multiplying the count could cause. With 10 bytes left
        // and 4 per entry at most 2 entries fit, so a count of 3 is refused before any loop
        // starts.
        if (m_stream.status() != QDataStream::Ok || entries > remaining() / entryBytes)
            return std::nullopt;
        return entries;
    }

    std::optional<QByteArray> bytes()
    {
        quint32 size = 0;
        m_stream >> size;
        if (m_stream.status() != QDataStream::Ok)
            return std::nullopt;
        if (size == 0xffffffff) // a null array
            return QByteArray();
        // Checked before the array is allocated, so a huge size in a short stream costs no memory.
        if (size > remaining())
            return std::nullopt;
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        if (m_stream.readRawData(data.data(), int(size)) != int(size))
            return std::nullopt;
        return data;
    }

    std::optional<QString> string()
    {
        const std::optional<QByteArray> data = bytes();
        // The length counts bytes of big-endian UTF-16, two per code unit, so an odd one cannot be
        // a string.
        if (!data || data->size() % 2 != 0)
            return std::nullopt;
        if (data->isNull())
            return QString();
        QString text(data->size() / 2, Qt::Uninitialized);
        qFromBigEndian<quint16>(data->constData(), text.size(), text.data());
        return text;
    }

    template<typename T> QVariant scalar()
    {
        T value{};
        // Running out of bytes is not reported here; the stream keeps the error in its status,
        // which decode() and the next counted read check.
        m_stream >> value;
        return QVariant::fromValue(value);
    }

    std::optional<QVariant> variant(int depth)
    {
        quint32 type = 0;
        m_stream >> type;
        // Bounds the recursion through list() and map(): depth 16 is still read, 17 is refused, so
        // deeply nested input cannot use up the stack.
        if (m_stream.status() != QDataStream::Ok || depth > maximumDepth)
            return std::nullopt;
        switch (type) {
        case invalidType: // followed by an empty string in this layout
            return string() ? std::optional(QVariant()) : std::nullopt;
        case boolType:
            return scalar<bool>();
        case intType:
            return scalar<qint32>();
        case uintType:
            return scalar<quint32>();
        case longLongType:
            return scalar<qint64>();
        case uLongLongType:
            return scalar<quint64>();
        case doubleType:
            return scalar<double>();
        case floatType:
            return scalar<float>();
        case stringType:
            if (const std::optional<QString> text = string())
                return QVariant(*text);
            return std::nullopt;
        case byteArrayType:
            if (const std::optional<QByteArray> data = bytes())
                return QVariant(*data);
            return std::nullopt;
        case stringListType:
            return stringList();
        case listType:
            return list(depth);
        case mapType:
            return map(depth);
        default:
            return std::nullopt;
        }
    }

    std::optional<QVariant> stringList()
    {
        // Each string takes at least the four bytes of its length.
        const std::optional<quint32> entries = count(4);
        if (!entries)
            return std::nullopt;
        QStringList texts;
        for (quint32 index = 0; index < *entries; ++index) {
            std::optional<QString> text = string();
            if (!text)
                return std::nullopt;
            texts.append(std::move(*text));
        }
        return texts;
    }

    std::optional<QVariant> list(int depth)
    {
        // Each value takes at least the four bytes of its type id.
        const std::optional<quint32> entries = count(4);
        if (!entries)
            return std::nullopt;
        QVariantList values;
        for (quint32 index = 0; index < *entries; ++index) {
            std::optional<QVariant> value = variant(depth + 1);
            if (!value)
                return std::nullopt;
            values.append(std::move(*value));
        }
        return values;
    }

    std::optional<QVariant> map(int depth)
    {
        // Each entry takes at least eight bytes: four for the key's length and four for the
        // value's type id.
        const std::optional<quint32> entries = count(8);
        if (!entries)
            return std::nullopt;
        QVariantMap values;
        for (quint32 index = 0; index < *entries; ++index) {
            const std::optional<QString> key = string();
            std::optional<QVariant> value = key ? variant(depth + 1) : std::nullopt;
            if (!value)
                return std::nullopt;
            // When a key occurs twice, the later value replaces the earlier one.
            values.insert(*key, std::move(*value));
        }
        return values;
    }

    QDataStream m_stream;
    int m_depth;
};

int digitValue(char16_t character, int base)
{
    // 16 is no digit in either base used here, so a character that matches no range gives -1, and
    // so does '8' in base 8.
    int value = 16;
    if (character >= '0' && character <= '9')
        value = character - '0';
    else if (character >= 'a' && character <= 'f')
        value = character - 'a' + 10;
    else if (character >= 'A' && character <= 'F')
        value = character - 'A' + 10;
    return value < base ? value : -1;
}

// QString::fromUtf8 drops a byte order mark at the start of what it decodes.
// Keys and values are decoded a piece at a time (between escapes, quotes and
// commas), where U+FEFF is a character like any other: a value that held one
// after an escape must read back with it.
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool isSpace(char character)
{
    return character == ' ' || (character >= '\t' && character <= '\r');
}

// Where a logical line of the file lies: quotes and escaped line ends join
// physical lines, and lines starting with ';' are comments.
struct Line {
    // Both positions count from the start of the whole data, not of the line; `equals` is the
    // first '=' outside quotes, or -1.
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;
};

// Finds the next logical line from `position` on and leaves `position` at the character that ended
// it. For "a=1\nb=2" the first call gives start 0, length 3 and equals 1 and stops on the line
// break, which the second call skips as leading space. False means that the data is used up.
bool nextLine(QByteArrayView data, qsizetype& position, Line& line)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    line = Line{position};
    while (line.start < size && isSpace(data[line.start]))
        ++line.start;
    qsizetype at = line.start;
    while (at < size) {
        const char character = data[at++];
        if (character == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = at - 1;
        } else if (character == '\n' || character == '\r') {
            if (at == line.start + 1) {
                ++line.start;
            } else if (!inQuotes) {
                --at;
                break;
            }
        } else if (character == '\\') {
            // The character after a backslash is skipped unseen, so an escaped quote does not
            // toggle inQuotes and an escaped line end does not end the line. A two-character line
            // end is skipped as one.
            if (at < size) {
                const char escaped = data[at++];
                if (at < size && ((escaped == '\n' && data[at] == '\r') || (escaped == '\r' && data[at] == '\n')))
                    ++at;
            }
        } else if (character == '"') {
            inQuotes = !inQuotes;
        } else if (character == ';') {
            // At the start of a line the comment and the space after it are skipped, and the
            // search goes on with what follows as the same line.
            if (at == line.start + 1) {
                while (at < size && data[at] != '\n' && data[at] != '\r')
                    ++at;
                while (at < size && isSpace(data[at]))
                    ++at;
                line.start = at;
            } else if (!inQuotes) {
                // Steps back so that the next call begins at the semicolon and takes the rest as a
                // comment. Values containing one are therefore quoted when written.
                --at;
                break;
            }
        }
    }
    position = at;
    line.length = at - line.start;
    return line.length > 0;
}

// A key or section name: "%XX" and "%UXXXX" are characters, '\' is '/'.
QString unescapedKey(QByteArrayView escaped)
{
    const QString decoded = fromUtf8(escaped);
    QString key;
    qsizetype at = 0;
    while (at < decoded.size()) {
        const QChar character = decoded[at];
        if (character == u'\\') {
            key += u'/';
            ++at;
            continue;
        }
        // "a%20b" gives "a b", and "%U20AC" gives the euro sign. A '%' without enough hexadecimal
        // digits after it stays an ordinary character.
        const bool wide = character == u'%' && at + 1 < decoded.size() && decoded[at + 1] == u'U';
        const qsizetype first = at + (wide ? 2 : 1);
        const int digits = wide ? 4 : 2;
        bool ok = false;
        const ushort code = character == u'%' && first + digits <= decoded.size()
            ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16)
            : 0;
        if (!ok) {
            key += character;
            ++at;
            continue;
        }
        key += QChar(code);
        at = first + digits;
    }
    return key;
}

// A key as QSettings looks it up: no empty parts between slashes.
QString normalizedKey(const QString& key)
{
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// Characters before `limit` came from escapes or quotes, and their spaces belong to the value;
// only spaces after it are dropped.
void chopTrailingSpaces(QString& text, qsizetype limit)
{
    qsizetype end = text.size();
    while (end > limit && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    text.truncate(end);
}

// The text after '=': C-style escapes, quotes, and commas between the
// entries of a list.
struct Unescaped {
    // Holds the entry being read; once a comma makes the value a list, each finished entry moves
    // to `list`.
    QString text;
    QStringList list;
    bool isList = false;
};

// Walks the value once, with each branch consuming its own piece. The text a, "b,c" gives the list
// "a" and "b,c": the first comma ends an entry, while the second lies inside quotes and is kept.
Unescaped unescapedValue(QByteArrayView value)
{
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    Unescaped result;
    QString& text = result.text;
    const qsizetype size = value.size();
    qsizetype at = 0;
    const auto skipSpaces = [&] {
        while (at < size && (value[at] == ' ' || value[at] == '\t'))
            ++at;
    };
    bool inQuotes = false;
    bool quoted = false;
    bool endedInEscape = false;
    qsizetype chopLimit = 0;
    // A numeric escape's digits; true when they run to the end.
    const auto numeric = [&](char16_t code, int base) {
        // Takes as many digits as follow, with no upper count: \x41 before a "z" is "A", but
        // before a "b" it is the single character 0x41b. appendEscapedString() escapes a digit
        // that follows a numeric escape for this reason.
        for (int digit = 0; at < size && (digit = digitValue(char16_t(value[at]), base)) >= 0; ++at)
            code = char16_t(code * base + digit);
        text += QChar(code);
        chopLimit = text.size();
        return at >= size;
    };
    skipSpaces();
    while (at < size && !endedInEscape) {
        const char character = value[at];
        if (character == '\\') {
            if (++at >= size) {
                endedInEscape = true;
                break;
            }
            const char escaped = value[at++];
            const auto* simple = std::find_if(std::begin(escapes), std::end(escapes),
                                              [escaped](const char* pair) { return pair[0] == escaped; });
            if (simple != std::end(escapes)) {
                text += QLatin1Char((*simple)[1]);
            } else if (escaped == 'x') {
                if (at >= size)
                    endedInEscape = true;
                else if (digitValue(char16_t(value[at]), 16) >= 0)
                    endedInEscape = numeric(0, 16);
            } else if (digitValue(char16_t(escaped), 8) >= 0) {
                // The first octal digit is already consumed, so it seeds the value: \101 starts at
                // 1 and goes through 8 to 65, the letter "A".
                endedInEscape = numeric(char16_t(escaped - '0'), 8);
            } else if ((escaped == '\n' || escaped == '\r') && at < size && (value[at] == '\n' || value[at] == '\r')
                       && value[at] != escaped) {
                ++at;
            }
            // Spaces produced by an escape must survive the trimming at the end of the entry.
            chopLimit = text.size();
        } else if (character == '"') {
            ++at;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Spaces between a closing quote and the next comma are not part of the entry.
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (character == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(text, chopLimit);
            result.isList = true;
            // The exchange also empties `text` for the next entry.
            result.list.append(std::exchange(text, QString()));
            quoted = false;
            ++at;
            skipSpaces();
            chopLimit = 0;
        } else {
            // Plain characters are decoded as one run, so a multi-byte UTF-8 character is not
            // split; the three stop characters are ASCII and cannot occur inside one.
            qsizetype end = at + 1;
            while (end < size && value[end] != '\\' && value[end] != '"' && value[end] != ',')
                ++end;
            text += fromUtf8(value.sliced(at, end - at));
            at = end;
        }
    }
    if (!endedInEscape && !quoted)
        chopTrailingSpaces(text, chopLimit);
    // No comma follows the last entry, so it is added here; "a," therefore gives two entries, the
    // second one empty.
    if (result.isList)
        result.list.append(text);
    return result;
}

// One entry's text as a value; nothing for the types never stored here.
std::optional<QVariant> valueOf(const QString& text, int depth = 0)
{
    if (!text.startsWith(u'@'))
        return QVariant(text);
    if (text.endsWith(u')')) {
        // The number sliced off is the length of the marker, 11 here, and the chopped character is
        // the closing bracket. Latin-1 maps each character back to one byte.
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
        if (text.startsWith(QLatin1String("@String(")))
            return QVariant(text.sliced(8).chopped(1));
        if (text.startsWith(QLatin1String("@Variant(")))
            return VariantDecoder(QStringView(text).sliced(9).chopped(1).toLatin1(), depth).decode();
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
        for (const char* other : {"@DateTime(", "@Rect(", "@Size(", "@Point("})
            if (text.startsWith(QLatin1String(other)))
                return std::nullopt;
    }
    // The writer doubles a leading "@" in ordinary text, so "@@home" is the string "@home".
    if (text.startsWith(QLatin1String("@@")))
        return QVariant(text.sliced(1));
    return QVariant(text);
}

// A list stays a string list unless one of its entries is a typed value.
std::optional<QVariant> listOf(QStringList texts)
{
    // A single "@" at the start marks a typed entry and a doubled one is escaped text, so "@@x, y"
    // stays a string list and loses one "@" below.
    const bool typed = std::any_of(texts.cbegin(), texts.cend(), [](const QString& text) {
        return text.startsWith(u'@') && !text.startsWith(QLatin1String("@@"));
    });
    if (!typed) {
        for (QString& text : texts)
            if (text.startsWith(u'@'))
                text.remove(0, 1);
        return texts;
    }
    QVariantList values;
    for (const QString& text : texts) {
        // A typed list is written back as one value, with its entries a level down.
        std::optional<QVariant> value = valueOf(text, 1);
        if (!value)
            return std::nullopt;
        values.append(std::move(*value));
    }
    return values;
}

void appendEscapedKey(QByteArray& out, const QString& key)
{
    // The reverse of unescapedKey(): "a/b c" becomes "a\b%20c". The digits are padded to two or
    // four places because the reader takes exactly that many.
    for (const QChar character : key) {
        const char16_t code = character.unicode();
        if (code == '/')
            out += '\\';
        else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')
                 || code == '_' || code == '-' || code == '.')
            out += char(code);
        else if (code <= 0xff)
            out += '%' + QByteArray::number(code, 16).toUpper().rightJustified(2, '0');
        else
            out += "%U" + QByteArray::number(code, 16).toUpper().rightJustified(4, '0');
    }
}

// Escapes as Qt's INI writer does; a lone surrogate, which UTF-8 cannot
// carry, is written as a numeric escape so that it reads back the same.
void appendEscapedString(QByteArray& out, const QString& text)
{
    // In these two wrappers each character stands for one byte, so bytes from 0x7f up are written
    // as numeric escapes and not as UTF-8.
    const bool binary = text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("));
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t code = text[at].unicode();
        if (code == ';' || code == ',' || code == '=')
            needsQuotes = true;
        // The reader would take a digit here as part of the escape before it. Character 1 followed
        // by "b" is written \x1\x62, since \x1b would read back as one character. The flag stays
        // set, so further digits are escaped as well.
        if (escapeNextIfDigit && digitValue(code, 16) >= 0) {
            out += "\\x" + QByteArray::number(code, 16);
            continue;
        }
        escapeNextIfDigit = false;
        static constexpr char controls[] = "\0\a\b\f\n\r\t\v\"\\";
        static constexpr char names[] = "0abfnrtv\"\\";
        // The length is passed because the table begins with a null character. Codes from 0x80 up
        // are kept out because the cast to char drops their high bits: U+0122 would match the
        // double quote, 0x22.
        if (const char* control = code < 0x80 ? std::char_traits<char>::find(controls, 10, char(code)) : nullptr) {
            out += '\\';
            out += names[control - controls];
            // The reader takes "\0" as the start of an octal number, so a digit after it needs
            // escaping too.
            escapeNextIfDigit = code == 0;
            continue;
        }
        const bool pair = QChar::isHighSurrogate(code) && at + 1 < text.size() && text[at + 1].isLowSurrogate();
        if (code <= 0x1f || (code >= 0x7f && binary) || (QChar::isSurrogate(code) && !pair)) {
            out += "\\x" + QByteArray::number(code, 16);
            escapeNextIfDigit = true;
        } else if (binary) {
            out += char(code);
        } else {
            // Both halves of a surrogate pair have to be converted together, as neither has a
            // UTF-8 form of its own; the next line then skips the second half.
            out += QStringView(text).sliced(at, pair ? 2 : 1).toUtf8();
            at += pair ? 1 : 0;
        }
    }
    // Without quotes the reader would end the value at a semicolon, split it at a comma or trim
    // the outer spaces.
    if (needsQuotes || (start < out.size() && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString plainText(const QString& text)
{
    // Text with a null character gets a wrapper of its own, which valueOf() takes off again.
    if (text.contains(QChar::Null))
        return QLatin1String("@String(") + text + u')';
    return text.startsWith(u'@') ? u'@' + text : text;
}

void appendValue(QByteArray& out, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out += "@Invalid()";
        return;
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        // Numbers and booleans written here read back as strings, true as "true". Inside a
        // dictionary they keep their type, because the dictionary is written whole as a stream.
        appendEscapedString(out, plainText(value.toString()));
        return;
    case QMetaType::QByteArray:
        appendEscapedString(out, QLatin1String("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + u')');
        return;
    case QMetaType::QStringList: {
        // One entry or none would read back as a string, and an entry
        // holding a null character as a typed value: those go whole.
        const QStringList texts = value.toStringList();
        if (texts.size() < 2 || std::any_of(texts.cbegin(), texts.cend(), [](const QString& text) {
                return text.contains(QChar::Null);
            }))
            break;
        for (qsizetype index = 0; index < texts.size(); ++index) {
            if (index > 0)
                out += ", ";
            appendEscapedString(out, plainText(texts[index]));
        }
        return;
    }
    default:
        break;
    }
    QByteArray stream;
    {
        QDataStream writer(&stream, QIODevice::WriteOnly);
        // This must stay the version VariantDecoder reads, or values already in files could no
        // longer be decoded.
        writer.setVersion(QDataStream::Qt_4_0);
        writer << value;
    }
    appendEscapedString(out, QLatin1String("@Variant(") + QString::fromLatin1(stream) + u')');
}

// QSettings reads the file again before each write: a value is reported
// once, not on every read.
void reportDropped(const QString& key, const QByteArrayView text)
{
    static QMutex mutex;
    static QSet<size_t> reported;
    const QMutexLocker lock(&mutex);
    // Keeps the set from growing without end; after it is cleared, a value may be reported a
    // second time.
    if (reported.size() >= 64)
        reported.clear();
    // The text is part of the hash, so a key whose ignored value changes is reported again.
    const size_t value = qHashMulti(0, key, text);
    if (!reported.contains(value)) {
        reported.insert(value);
        qCWarning(lcFoundation) << "Ignored the preference" << key << "because it holds a type never stored there";
    }
}

bool readDevice(QIODevice& device, QSettings::SettingsMap& values)
{
    // Parsing has no failure of its own: lines that make no sense are skipped, so this reports
    // success for any content.
    values = parse(device.readAll());
    return true;
}

bool writeDevice(QIODevice& device, const QSettings::SettingsMap& values)
{
    const QByteArray text = serialize(values);
    return device.write(text) == text.size();
}

} // namespace

QSettings::Format format()
{
    // Registered once, on first use; each call of registerFormat() would otherwise add another
    // format.
    static const QSettings::Format registered
        = QSettings::registerFormat(QStringLiteral("conf"), readDevice, writeDevice);
    return registered;
}

std::optional<QVariant> decodeVariant(const QByteArray& stream)
{
    return VariantDecoder(stream).decode();
}

QSettings::SettingsMap parse(const QByteArray& text)
{
    QSettings::SettingsMap values;
    QByteArrayView data(text);
    // A byte order mark is dropped here, at the very start; fromUtf8() keeps it as a character
    // elsewhere.
    if (data.startsWith("\xef\xbb\xbf"))
        data = data.sliced(3);
    QString section;
    qsizetype position = 0;
    Line line;
    while (nextLine(data, position, line)) {
        if (data[line.start] == '[') {
            qsizetype end = data.sliced(line.start, line.length).indexOf(']');
            // Without a closing bracket the rest of the line is the name. For "[net]" the bracket
            // is at 4, which leaves the 3 characters of "net".
            end = end < 0 ? line.length : end;
            const QByteArrayView name = data.sliced(line.start + 1, end - 1).trimmed();
            // Keys under [General] get no prefix, while [%General] is a section really called
            // "General"; serialize() adds the '%' to keep the two apart.
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + u'/';
            else
                section = unescapedKey(name) + u'/';
            continue;
        }
        if (line.equals < 0)
            continue;
        // The key "a\b" under [net] becomes "net/a/b".
        const QString key
            = normalizedKey(section + unescapedKey(data.sliced(line.start, line.equals - line.start).trimmed()));
        if (key.isEmpty())
            continue;
        const QByteArrayView text = data.sliced(line.equals + 1, line.start + line.length - line.equals - 1);
        const Unescaped unescaped = unescapedValue(text);
        std::optional<QVariant> value = unescaped.isList ? listOf(unescaped.list) : valueOf(unescaped.text);
        // A repeated key keeps its last usable value; a refused one does not disturb an earlier
        // value.
        if (value)
            values.insert(key, std::move(*value));
        else
            reportDropped(key, text);
    }
    return values;
}

QByteArray serialize(const QSettings::SettingsMap& values)
{
    // Keys without a slash go under [General], the others under their first part.
    QList<std::pair<QString, QVariant>> general;
    QMap<QString, QList<std::pair<QString, QVariant>>> sections;
    for (auto entry = values.cbegin(); entry != values.cend(); ++entry) {
        // Splits at the first slash only: "net/proxy/port" goes under [net] as "proxy\port".
        const qsizetype slash = entry.key().indexOf(u'/');
        if (slash < 0)
            general.append({entry.key(), entry.value()});
        else
            sections[entry.key().left(slash)].append({entry.key().sliced(slash + 1), entry.value()});
    }
    QByteArray out;
    const auto appendSection = [&out](const QByteArray& name, const QList<std::pair<QString, QVariant>>& entries) {
        if (!out.isEmpty())
            out += '\n';
        out += '[' + name + "]\n";
        for (const auto& [key, value] : entries) {
            appendEscapedKey(out, key);
            out += '=';
            appendValue(out, value);
            out += '\n';
        }
    };
    if (!general.isEmpty())
        appendSection("General", general);
    // QMap iterates in key order, so the same values give the same text each time.
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendEscapedKey(name, section.key());
        if (section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            name.prepend('%');
        appendSection(name, section.value());
    }
    return out;
}

} // namespace PreferencesFile
