/*
 * Runs either one token operation or the share service itself, as the command line asks. Both need
 * the data folder and an open record database first; a token command then prints its result and
 * ends, while serving goes on to storage, an optional mailer and the listener before the event
 * loop starts. A step that fails leaves a sentence for stderr and ends the process with status 1.
 * The serving objects are locals of main, so the order they are declared in is also the reverse of
 * the order they go away in.
 */
#include "server/FolderFileStore.h"
#include "server/RecordStore.h"
#include "server/S3FileStore.h"
#include "server/Secrets.h"
#include "server/ServerCommandLine.h"
#include "server/ServerLogging.h"
#include "server/ShareServer.h"
#include "server/SmtpMailer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QTextStream>


namespace {

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns the exit status, so a caller can report and leave in one statement.
int fail(const QString& sentence)
{
    err() << sentence << Qt::endl;
    return 1;
}

QString databaseLocation(const ServerCommandLine& line)
{
    return line.database.isEmpty() ? line.dataFolder + QStringLiteral("/records.sqlite") : line.database;
}

// Whatever is neither a list nor a revoke falls through to creating a token. A new action
// therefore needs its own branch before that point, as main sends everything but Serve here.
int tokenCommand(const ServerCommandLine& line, RecordStore& records)
{
    if (line.action == ServerCommandLine::Action::TokenList) {
        for (const TokenRecord& token : records.tokens())
            out() << token.name << '\t' << token.quota << " bytes\t"
                  << QDateTime::fromMSecsSinceEpoch(token.createdAt, Qt::UTC).toString(Qt::ISODate)
                  << (token.revoked ? "\trevoked" : "") << Qt::endl;
        return 0;
    }
    if (line.action == ServerCommandLine::Action::TokenRevoke) {
        if (!records.revokeToken(line.tokenName))
            return fail(QStringLiteral("No token named %1.").arg(line.tokenName));
        out() << "Revoked " << line.tokenName << '.' << Qt::endl;
        return 0;
    }
    // The record gets the digest; the token itself lives in this local until it is printed.
    const QString token = Secrets::randomToken();
    TokenRecord record{Secrets::newId(), line.tokenName, Secrets::digest(token.toLatin1()), line.quota, false,
                       QDateTime::currentMSecsSinceEpoch()};
    // Added before anything is printed, so a name already taken never shows a token that would not
    // work.
    if (!records.addToken(record))
        return fail(QStringLiteral("A token named %1 exists already.").arg(line.tokenName));
    // Shown once: only its hash is kept.
    out() << "Token for " << line.tokenName << " (keep it; it is not shown again):" << Qt::endl;
    out() << token << Qt::endl;
    return 0;
}

// A folder (the data folder's "files" by default) or an S3 bucket.
std::unique_ptr<FileStore> fileStore(const ServerCommandLine& line, QString* error)
{
    if (!line.storage.startsWith(QLatin1String("s3://")))
        return std::make_unique<FolderFileStore>(line.storage.isEmpty() ? line.dataFolder + QStringLiteral("/files")
                                                                        : line.storage);
    // The environment is read only once the location has parsed. Either failure ends in the same
    // null result.
    const auto location = S3Location::parse(line.storage, error);
    const auto credentials = location ? S3FileStore::credentialsFromEnvironment(error) : std::nullopt;
    if (!credentials)
        return nullptr;
    return std::make_unique<S3FileStore>(*location, *credentials, line.dataFolder + QStringLiteral("/s3-spool"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessermoor-server"));
    QString error;
    const auto line = ServerCommandLine::parse(app.arguments(), &error);
    if (!line)
        return fail(error + QLatin1Char('\n') + ServerCommandLine::usage());
    if (!QDir().mkpath(line->dataFolder))
        return fail(QStringLiteral("Could not create the data folder %1.").arg(line->dataFolder));
    // Done on each start, also for a folder that was there before, and ahead of the database being
    // opened inside it.
    QFile::setPermissions(line->dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto records = RecordStore::open(databaseLocation(*line), &error);
    if (!records)
        return fail(error);
    // Token commands leave here, so they need no storage, no S3 credentials and no free port.
    if (line->action != ServerCommandLine::Action::Serve)
        return tokenCommand(*line, *records);

    const auto files = fileStore(*line, &error);
    if (!files || !files->prepare(&error))
        return fail(error);
    ServiceConfig config;
    config.publicUrl = line->publicUrl;
    config.holdMs = line->holdMs;
    // Declared before the server so that it is destroyed after it: the config carries a plain
    // pointer and owns nothing.
    std::unique_ptr<SmtpMailer> mailer;
    if (!line->smtp.isEmpty()) {
        mailer = std::make_unique<SmtpMailer>(line->smtp, line->mailFrom);
        config.mailer = mailer.get();
    }
    ShareServer server(config, *records, *files);
    ServiceListener listener(server);
    if (!listener.listen(line->listenAddress, line->listenPort))
        return fail(QStringLiteral("Could not listen on %1:%2: %3")
                        .arg(line->listenAddress.toString())
                        .arg(line->listenPort)
                        .arg(listener.errorString()));
    // Has to follow listen(), since a requested port of 0 becomes a real one, say 40123, only
    // then.
    if (line->publicUrl.isEmpty()) {
        // Built on the address listened on, with the port the system picked for 0.
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(line->listenAddress.toString());
        url.setPort(listener.port());
        url.setPath(QStringLiteral("/"));
        server.setPublicUrl(url);
    }
    out() << "Listening on " << server.config().publicUrl.toString() << Qt::endl;
    // SIGTERM ends the process where it stands: every record is committed
    // as it is made, and uploads cut short are cleared at the next start.
    return app.exec();
}
