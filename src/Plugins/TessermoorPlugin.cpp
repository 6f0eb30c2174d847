/*
 * Converts one plugin between its fields and the JSON text of its file. fromJson() checks the
 * syntax, then the required fields, then the optional ones, and stops at the first problem with a
 * short reason. toJson() assembles the object itself, because QJsonObject would sort the keys
 * instead of keeping field order.
 */
#include "Plugins/TessermoorPlugin.h"

#include "Foundation/EnumNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A missing or null field is absent; any other non-string value spoils the file.
bool readOptional(const QJsonObject& object, const char* key, std::optional<QString>& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    field = value.toString();
    return true;
}

QByteArray quoted(const QString& text)
{
    // Wraps the text in a one-element array so that Qt does the escaping, then cuts off the
    // brackets: ["say \"hi\""] becomes "say \"hi\"". Compact output matters, as it leaves exactly
    // one character to remove at each end.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString TessermoorPlugin::id() const
{
    // "Open Files tray" becomes "open-files-tray". Only the plain space is replaced; a tab stays
    // as it is.
    return name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QString TessermoorPlugin::rawValue(Action action)
{
    return EnumNames::rawValue(action);
}

std::optional<TessermoorPlugin::Action> TessermoorPlugin::actionFromRaw(const QString& raw)
{
    return EnumNames::fromRaw<Action>(raw);
}

std::optional<TessermoorPlugin> TessermoorPlugin::fromJson(const QByteArray& json, QString* why)
{
    // Lets each check below report and leave in one statement; `why` is written only on failure.
    const auto fail = [why](const QString& reason) -> std::optional<TessermoorPlugin> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not valid JSON (%1 at character %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue symbol = object.value(QLatin1String("symbol"));
    const QJsonValue actionValue = object.value(QLatin1String("action"));
    if (!name.isString())
        return fail(QStringLiteral("\"name\" is missing or not text"));
    if (!symbol.isString())
        return fail(QStringLiteral("\"symbol\" is missing or not text"));
    // A value that is not a string reads as empty here and matches no action, so one test catches
    // both cases. The message then tells them apart: 5 is "missing or not text", while "mute" is
    // an unknown action.
    const auto action = actionFromRaw(actionValue.toString());
    if (!action)
        return fail(actionValue.isString() ? QStringLiteral("unknown action \"%1\"").arg(actionValue.toString())
                                           : QStringLiteral("\"action\" is missing or not text"));
    TessermoorPlugin plugin{name.toString(), symbol.toString(), *action, {}, {}, {}};
    // Each key is paired with a pointer into `plugin`, so the fields are filled in place. When
    // several are wrong, the first in this order is reported.
    for (const auto& [key, field] : {std::pair{"url", &plugin.url}, std::pair{"command", &plugin.command},
                                     std::pair{"module", &plugin.module}}) {
        if (!readOptional(object, key, *field))
            return fail(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
    }
    // Whether the action has the field it needs is not checked: "openModule" without a module
    // still loads, and PluginStore::run() then requests nothing.
    return plugin;
}

QByteArray TessermoorPlugin::toJson() const
{
    QList<std::pair<const char*, QString>> fields{{"name", name}, {"symbol", symbol}, {"action", rawValue(action)}};
    if (url)
        fields.append({"url", *url});
    if (command)
        fields.append({"command", *command});
    if (module)
        fields.append({"module", *module});
    QByteArray json = "{";
    for (const auto& [key, value] : fields) {
        // A length above 1 means a field already follows the opening brace, so the first field
        // gets no comma: {"name":"A","symbol":"b","action":"muteAll"}.
        if (json.size() > 1)
            json += ',';
        json += quoted(QString::fromLatin1(key)) + ':' + quoted(value);
    }
    return json + '}';
}
