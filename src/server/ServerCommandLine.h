#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the command line asks for.
struct ServerCommandLine {
    enum class Action { Serve, TokenAdd, TokenList, TokenRevoke };
    Action action = Action::Serve;
    QString dataFolder;
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 listenPort = 8080;
    QUrl publicUrl; // empty: built on the listen address
    QString database; // empty: SQLite in the data folder
    QString storage; // empty: the data folder's "files"
    QString smtp;
    QString mailFrom;
    QString tokenName;
    qint64 quota = 2147483648LL;
    // Longest a relay sync waits for a command; the desktop gives up on a
    // sync after 8 s, so more than about 7000 only suits tests.
    int holdMs = 5000;

    // The parsed line, or nothing with `error` saying what is wrong.
    static std::optional<ServerCommandLine> parse(const QStringList& arguments, QString* error);
    static QString usage();
};
