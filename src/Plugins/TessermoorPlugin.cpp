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
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString TessermoorPlugin::id() const
{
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

std::optional<TessermoorPlugin> TessermoorPlugin::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue symbol = object.value(QLatin1String("symbol"));
    const auto action = actionFromRaw(object.value(QLatin1String("action")).toString());
    if (!name.isString() || !symbol.isString() || !action)
        return std::nullopt;
    TessermoorPlugin plugin{name.toString(), symbol.toString(), *action, {}, {}, {}};
    if (!readOptional(object, "url", plugin.url) || !readOptional(object, "command", plugin.command)
        || !readOptional(object, "module", plugin.module))
        return std::nullopt;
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
        if (json.size() > 1)
            json += ',';
        json += quoted(QString::fromLatin1(key)) + ':' + quoted(value);
    }
    return json + '}';
}
