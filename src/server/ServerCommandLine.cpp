/*
 * Turns the program's arguments into one ServerCommandLine, or into a sentence saying what is
 * wrong. A single pass takes the options with their values and sets the remaining words aside; the
 * checks that involve several options, and the choice of action from those words, come after it,
 * so the order of the options does not matter. No words at all leaves the default action, Serve.
 */
#include "server/ServerCommandLine.h"

namespace {

bool parseListen(const QString& text, ServerCommandLine& line)
{
    // The last colon splits address from port, since an IPv6 address has colons of its own:
    // "[::1]:8080" gives "[::1]" and "8080", and the brackets then go. A text with no colon, or
    // with nothing before it, is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // Read as a wide number so that the range check comes before the narrowing to 16 bits, where
    // 65536 would turn into 0.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    const QHostAddress address(host);
    if (!ok || port > 65535 || address.isNull())
        return false;
    line.listenAddress = address;
    line.listenPort = quint16(port);
    return true;
}

} // namespace

QString ServerCommandLine::usage()
{
    return QStringLiteral(
        "Usage:\n"
        "  tessermoor-server --data DIR [--listen ADDR:PORT] [--public-url URL]\n"
        "                    [--database postgresql://…] [--storage DIR | s3://BUCKET?endpoint=URL&region=R]\n"
        "                    [--smtp smtp://HOST:PORT --mail-from ADDRESS] [--hold MS]\n"
        "  tessermoor-server --data DIR token add NAME [--quota BYTES]\n"
        "  tessermoor-server --data DIR token list\n"
        "  tessermoor-server --data DIR token revoke NAME\n");
}

std::optional<ServerCommandLine> ServerCommandLine::parse(const QStringList& arguments, QString* error)
{
    ServerCommandLine line;
    QStringList words;
    // The quota has a non-zero default, so its value cannot tell whether the option was given.
    bool quotaGiven = false;
    // Argument 0 is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        if (!word.startsWith(QLatin1String("--"))) {
            words.append(word);
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("%1 needs a value.").arg(word);
            return std::nullopt;
        }
        // The next argument is the value whatever it looks like, so "--hold -1" gets as far as the
        // range check. An option given twice keeps its last value.
        const QString value = arguments[++i];
        if (word == QLatin1String("--data")) {
            line.dataFolder = value;
        } else if (word == QLatin1String("--listen")) {
            if (!parseListen(value, line)) {
                *error = QStringLiteral("--listen wants ADDRESS:PORT, such as 127.0.0.1:8080.");
                return std::nullopt;
            }
        } else if (word == QLatin1String("--public-url")) {
            line.publicUrl = QUrl(value);
            // QUrl accepts "example.com" as a valid relative path, so the host and the scheme are
            // checked as well.
            if (!line.publicUrl.isValid() || line.publicUrl.host().isEmpty()
                || (line.publicUrl.scheme() != QLatin1String("https") && line.publicUrl.scheme() != QLatin1String("http"))) {
                *error = QStringLiteral("--public-url wants an http or https address.");
                return std::nullopt;
            }
        } else if (word == QLatin1String("--database")) {
            line.database = value;
        } else if (word == QLatin1String("--storage")) {
            line.storage = value;
        } else if (word == QLatin1String("--smtp")) {
            // The text is kept as given; the QUrl below only checks it.
            line.smtp = value;
            const QUrl smtp(value);
            if (!smtp.isValid() || smtp.host().isEmpty()
                || (smtp.scheme() != QLatin1String("smtp") && smtp.scheme() != QLatin1String("smtps"))) {
                *error = QStringLiteral("--smtp wants smtp://HOST:PORT or smtps://HOST:PORT.");
                return std::nullopt;
            }
        } else if (word == QLatin1String("--mail-from")) {
            line.mailFrom = value;
        } else if (word == QLatin1String("--hold")) {
            bool ok = false;
            line.holdMs = value.toInt(&ok);
            // `ok` is false for an overflow as well as for text that is no number; 0 is accepted.
            if (!ok || line.holdMs < 0) {
                *error = QStringLiteral("--hold wants a number of milliseconds.");
                return std::nullopt;
            }
        } else if (word == QLatin1String("--quota")) {
            bool ok = false;
            line.quota = value.toLongLong(&ok);
            if (!ok || line.quota < 0) {
                *error = QStringLiteral("--quota wants a number of bytes.");
                return std::nullopt;
            }
            quotaGiven = true;
        } else {
            *error = QStringLiteral("Unknown option %1.").arg(word);
            return std::nullopt;
        }
    }
    if (line.dataFolder.isEmpty()) {
        *error = QStringLiteral("Say where the data folder is with --data DIR.");
        return std::nullopt;
    }
    if (!line.smtp.isEmpty() && line.mailFrom.isEmpty()) {
        *error = QStringLiteral("--smtp needs --mail-from ADDRESS too.");
        return std::nullopt;
    }
    if (words.isEmpty()) {
        if (quotaGiven) {
            *error = QStringLiteral("--quota goes with token add.");
            return std::nullopt;
        }
        return line;
    }
    // value() gives an empty string when there is only one word, so a lone "token" falls through
    // to the unknown command.
    const QString sub = words.value(1);
    // The exact word count matters: "token add" without a name and "token add a b" are both
    // refused, not half understood.
    if (words[0] == QLatin1String("token") && sub == QLatin1String("add") && words.size() == 3) {
        line.action = Action::TokenAdd;
        line.tokenName = words[2];
    } else if (words[0] == QLatin1String("token") && sub == QLatin1String("list") && words.size() == 2) {
        line.action = Action::TokenList;
    } else if (words[0] == QLatin1String("token") && sub == QLatin1String("revoke") && words.size() == 3) {
        line.action = Action::TokenRevoke;
        line.tokenName = words[2];
    } else {
        *error = QStringLiteral("Unknown command: %1").arg(words.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    // The same rule as for serving: a quota with list or revoke is an error, not silently dropped.
    if (quotaGiven && line.action != Action::TokenAdd) {
        *error = QStringLiteral("--quota goes with token add.");
        return std::nullopt;
    }
    return line;
}
