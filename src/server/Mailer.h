#pragma once

#include "server/Records.h"

#include <QString>
#include <QStringList>

class ShareServer;

// Sends one plain-text message; the empty text when it went, else why not.
// Called on worker threads, possibly several at once.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual QString send(const QString& to, const QString& subject, const QString& text) = 0;
};

struct MailOutcome {
    QStringList addresses; // to be (or that were) e-mailed
    QStringList emailed;
    QStringList errors; // one sentence per address that was not
};

// The addresses of an upload's "emails" field (split at commas, semicolons
// and white space), each checked, within the per-upload and per-day limits.
MailOutcome mailRecipients(ShareServer& server, const TokenRecord& owner, const QString& text);
// The message telling a recipient of a share: the link and its expiry,
// never the password.
struct ShareMessage {
    QString subject;
    QString text;
};
ShareMessage shareMessage(const QString& url, const ShareRecord& share);
// Sends `message` to the planned addresses with `mailer` (none: e-mail is
// not set up); errors found while planning are kept. Any thread.
MailOutcome deliver(Mailer* mailer, const MailOutcome& planned, const ShareMessage& message);
