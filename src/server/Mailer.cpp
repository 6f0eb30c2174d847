/*
 * Turns the recipient text of an upload into mail in three steps: mailRecipients picks and limits
 * the addresses, shareMessage words the message, and deliver sends it to one address after
 * another. A MailOutcome carries the result along: planning fills its addresses and errors, and
 * delivery adds to emailed and errors in a copy. The day's total is only read here, so mail that
 * went has to be noted in the store for the daily limit to hold.
 */
#include "server/Mailer.h"

#include "server/ShareServer.h"

#include <QDateTime>
#include <QTimeZone>
#include <QRegularExpression>

namespace {

bool plausibleAddress(const QString& address)
{
    // One "@", something on each side, a dot in the domain, nothing that
    // could end a header line or start another address.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]{1,64}@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$"));
    // The pattern caps the part before the @ at 64 characters but not the domain, so the whole
    // length needs its own check.
    return address.size() <= 254 && pattern.match(address).hasMatch();
}

} // namespace

MailOutcome mailRecipients(ShareServer& server, const TokenRecord& owner, const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    MailOutcome outcome;
    const QStringList words = text.split(separators, Qt::SkipEmptyParts);
    // The window is the last 24 hours, not a calendar day. With 48 sent and a limit of 50, two new
    // addresses pass (48 + 0, 48 + 1) and a third (48 + 2) is refused.
    const int sentToday = server.records().mailSince(owner.id, server.now() - 86400000LL);
    for (const QString& word : words) {
        if (!plausibleAddress(word)) {
            outcome.errors.append(QStringLiteral("%1 is not an e-mail address.").arg(word.left(80)));
        } else if (outcome.addresses.contains(word, Qt::CaseInsensitive)) {
            continue;
        } else if (outcome.addresses.size() >= server.config().maxRecipientsPerUpload) {
            outcome.errors.append(QStringLiteral("%1 was not e-mailed: at most %2 recipients per upload.")
                                      .arg(word)
                                      .arg(server.config().maxRecipientsPerUpload));
        } else if (sentToday + outcome.addresses.size() >= server.config().maxRecipientsPerDay) {
            outcome.errors.append(QStringLiteral("%1 was not e-mailed: at most %2 recipients a day.")
                                      .arg(word)
                                      .arg(server.config().maxRecipientsPerDay));
        } else {
            outcome.addresses.append(word);
        }
    }
    return outcome;
}

ShareMessage shareMessage(const QString& url, const ShareRecord& share)
{
    const QString expiry = QDateTime::fromMSecsSinceEpoch(share.expiresAt, Qt::UTC)
                               .toString(QStringLiteral("d MMMM yyyy, HH:mm 'UTC'"));
    // In the text below, one arg() call with three values fills all places at once, so a "%2"
    // inside a file name stays as written.
    return {QStringLiteral("A file was shared with you: %1").arg(share.fileName),
            QStringLiteral("%1 was shared with you.\r\n\r\nDownload it here: %2\r\n"
                           "The link works until %3. Ask the sender for its password.\r\n")
                .arg(share.fileName, url, expiry)};
}

MailOutcome deliver(Mailer* mailer, const MailOutcome& planned, const ShareMessage& message)
{
    MailOutcome outcome = planned;
    if (!mailer) {
        for (qsizetype i = 0; i < planned.addresses.size(); ++i)
            outcome.errors.append(QStringLiteral("E-mail is not set up on this server."));
        return outcome;
    }
    for (const QString& address : planned.addresses) {
        const QString error = mailer->send(address, message.subject, message.text);
        if (error.isEmpty())
            outcome.emailed.append(address);
        else
            outcome.errors.append(QStringLiteral("%1 could not be e-mailed: %2").arg(address, error));
    }
    return outcome;
}
