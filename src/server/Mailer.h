#pragma once

#include "server/Records.h"

#include <QString>
#include <QStringList>

class ShareServer;

// Sends one plain-text message; the empty text when it went, else why not.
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
// Mails the link and its expiry, never the password, to the planned
// addresses; errors found while planning are kept.
MailOutcome sendShareMail(ShareServer& server, const TokenRecord& owner, const MailOutcome& planned,
                          const QString& url, const ShareRecord& share);
