#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// One plugin button, as stored in one JSON file in the plugin folder.
struct TessermoorPlugin {
    Q_GADGET

public:
    // Stored as "url", "shell", "muteAll", "expand" and "openModule".
    enum class Action { Url, Shell, MuteAll, Expand, OpenModule };
    Q_ENUM(Action)

    QString name;
    QString symbol;
    Action action = Action::Url;
    std::optional<QString> url;
    std::optional<QString> command;
    std::optional<QString> module;

    // The name lower-cased with every blank replaced by "-"; plugins with the
    // same name share it.
    QString id() const;

    static QString rawValue(Action action);
    // Nothing for a string that is not exactly one of the five raw values.
    static std::optional<Action> actionFromRaw(const QString& raw);

    // Nothing unless the text is an object with string "name", "symbol" and a
    // known "action", and "url", "command" and "module" are each missing,
    // null or a string. Other keys are ignored.
    // `why`, when given, says in a few words what is wrong with a file that
    // is not a plugin.
    static std::optional<TessermoorPlugin> fromJson(const QByteArray& json, QString* why = nullptr);
    // Compact, keys in field order, absent fields left out.
    QByteArray toJson() const;

    bool operator==(const TessermoorPlugin&) const = default;
};
