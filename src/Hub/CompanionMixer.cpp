/*
 * Turns the mixer's state into the JSON text a phone is sent, and a phone's command object into
 * calls on the mixer's virtual methods. The member stateJSON gathers the present values and hands
 * them to the static one, which writes the text by hand so that key order and number format stay
 * fixed. In the other direction, apply picks its target from the fields that are present and of
 * the right type.
 */
#include "Hub/CompanionMixer.h"

#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <charconv>

namespace {

// JSON string contents: the quote, the backslash and control characters
// escaped, everything else as UTF-8.
void appendJSONString(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    // Start of the run of bytes not yet copied. For a"b the quote first flushes a, then adds its
    // escape, and the append after the loop writes b.
    const char* plain = utf8.constBegin();
    for (const char* c = plain; c != utf8.constEnd(); ++c) {
        // Unsigned, so the bytes of a multi-byte UTF-8 sequence compare above 0x20 and pass
        // through; as negative chars they would be escaped.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(plain, c - plain);
        plain = c + 1;
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 15]};
            out.append(escape, sizeof escape);
        }
    }
    out.append(plain, utf8.constEnd() - plain);
}

} // namespace

void CompanionMixer::watch(QObject*, std::function<void()>)
{}

QByteArray CompanionMixer::stateJSON(Numbers numbers) const
{
    return stateJSON(apps(), systemVolume(), systemMuted(), numbers);
}

QByteArray CompanionMixer::stateJSON(const QList<App>& apps, float systemVolume, bool systemMuted, Numbers numbers)
{
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    QByteArray out;
    out.reserve(64 + apps.size() * 96);
    out += R"({"system":)" + numberText(systemVolume, numbers) + R"(,"systemMuted":)" + flag(systemMuted)
        + R"(,"apps":[)";
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const App& app = apps[i];
        out += i ? R"(,{"id":")" : R"({"id":")";
        appendJSONString(out, app.id);
        out += R"(","name":")";
        appendJSONString(out, app.name);
        out += R"(","volume":)";
        out += numberText(app.volume, numbers);
        out += R"(,"muted":)";
        out += flag(app.muted);
        out += '}';
    }
    out += "]}";
    return out;
}

void CompanionMixer::apply(Command command, const QJsonObject& fields)
{
    const QJsonValue id = fields.value(QLatin1String("id"));
    const bool namesApp = id.isString() && !id.toString().isEmpty();
    if (command == Command::Mute) {
        if (namesApp)
            toggleMute(id.toString());
        else if (fields.contains(QLatin1String("system")))
            toggleSystemMute();
        return;
    }
    const QJsonValue volume = fields.value(QLatin1String("volume"));
    const QJsonValue system = fields.value(QLatin1String("system"));
    // An id without a numeric volume falls through to system: {"id":"a","system":0.5} sets the
    // system volume to 0.5.
    if (namesApp && volume.isDouble())
        applyVolume(float(volume.toDouble()), id.toString());
    else if (system.isDouble())
        applySystemVolume(float(system.toDouble()));
}

QByteArray CompanionMixer::numberText(float value, Numbers numbers)
{
    if (numbers == Numbers::Widened)
        return QByteArray::number(double(value), 'g', QLocale::FloatingPointShortest);
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
    QByteArray out(text, result.ptr - text);
    // Digits alone mean a whole value, so 1 becomes 1.0; text with a point or an exponent, such as
    // 1e+10, stays as it is.
    if (std::all_of(text, result.ptr, [](char c) { return c == '-' || (c >= '0' && c <= '9'); }))
        out += ".0";
    return out;
}
