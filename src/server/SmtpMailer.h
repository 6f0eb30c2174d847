#pragma once

#include "server/Mailer.h"

#include <QByteArray>
#include <QString>

// Sends each message through an SMTP server with libcurl: smtp://HOST:PORT
// (with STARTTLS when the server offers it) or smtps://HOST:PORT. A login,
// if the server wants one, comes from the environment
// (TESSERMOOR_SMTP_USER, TESSERMOOR_SMTP_PASSWORD), never the command line.
class SmtpMailer : public Mailer {
public:
    static constexpr long timeoutSeconds = 20;

    SmtpMailer(QString url, QString from);
    QString send(const QString& to, const QString& subject, const QString& text) override;

    // The message's bytes: its header lines and the text, CRLF line ends.
    static QByteArray message(const QString& from, const QString& to, const QString& subject, const QString& text);

private:
    QString m_url;
    QString m_from;
};
