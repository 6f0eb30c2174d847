/*
 * Composes a plain-text mail and hands it to an SMTP server through libcurl. send builds the whole
 * message in memory, and libcurl pulls it out in blocks through readMessage. The call blocks until
 * the server has answered or the timeout passes, so it belongs on a worker thread. An empty result
 * means success; otherwise it is the reason for the failure.
 */
#include "server/SmtpMailer.h"

#include "server/Secrets.h"
#include "server/ServerLogging.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

// RFC 2047: a header text with anything beyond printable ASCII goes as UTF-8 in base64.
QByteArray headerText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Bytes above 0x7f fail this test whether char is signed or not. A subject of "é" becomes
    // "=?UTF-8?B?w6k=?=".
    const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    return plain ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

struct Reading {
    QByteArray bytes;
    qsizetype at = 0;
};

// Called by libcurl until it returns 0, which ends the message. With 100 bytes and a 64-byte
// buffer the calls return 64, 36 and 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* reading = static_cast<Reading*>(user);
    const size_t left = size_t(reading->bytes.size() - reading->at);
    const size_t n = std::min(left, size * count);
    std::memcpy(buffer, reading->bytes.constData() + reading->at, n);
    reading->at += qsizetype(n);
    return n;
}

} // namespace

SmtpMailer::SmtpMailer(QString url, QString from)
    : m_url(std::move(url))
    , m_from(std::move(from))
{
    // Done before any send, as libcurl's own late initialisation in curl_easy_init is not
    // thread-safe everywhere.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

QByteArray SmtpMailer::message(const QString& from, const QString& to, const QString& subject, const QString& text)
{
    // The C locale keeps day and month names English whatever the system's language, as mail dates
    // require. The time is UTC, hence the fixed "+0000" below.
    const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    const QString domain = from.section(QLatin1Char('@'), 1);
    QByteArray body = text.toUtf8();
    // Goes through bare newlines first, so a line end that is already CRLF does not become
    // "\r\r\n".
    body.replace("\r\n", "\n").replace('\n', "\r\n");
    // A line of a lone "." would end the message early (RFC 5321 4.5.2).
    body.replace("\r\n.", "\r\n..");
    if (body.startsWith('.'))
        body.prepend('.');
    return "From: " + from.toUtf8() + "\r\nTo: " + to.toUtf8() + "\r\nSubject: " + headerText(subject)
        + "\r\nDate: " + date.toUtf8() + " +0000\r\nMessage-ID: <" + Secrets::newId().toUtf8() + '@'
        + domain.toUtf8() + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
        + "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

QString SmtpMailer::send(const QString& to, const QString& subject, const QString& text)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return QStringLiteral("the mail system could not start.");
    Reading reading{message(m_from, to, subject, text)};
    const QByteArray url = m_url.toUtf8();
    const QByteArray from = '<' + m_from.toUtf8() + '>';
    const QByteArray rcpt = '<' + to.toUtf8() + '>';
    // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
    // transfer.
    curl_slist* recipients = curl_slist_append(nullptr, rcpt.constData());
    const QByteArray user = qgetenv("TESSERMOOR_SMTP_USER");
    const QByteArray password = qgetenv("TESSERMOOR_SMTP_PASSWORD");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readMessage);
    // Also kept as a pointer: `reading` has to live until curl_easy_perform returns.
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &reading);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (!user.isEmpty()) {
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.constData());
    }
    const CURLcode result = curl_easy_perform(curl.get());
    curl_slist_free_all(recipients);
    if (result == CURLE_OK)
        return {};
    // The last reply code from the server, still 0 if none came. A 550 is reported as a refusal, a
    // 451 as a temporary failure, and anything below 400 as a server that could not be reached.
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    qCWarning(lcServer) << "a message was not sent:" << curl_easy_strerror(result) << code;
    if (code >= 500)
        return QStringLiteral("the mail server refused it (%1).").arg(code);
    if (code >= 400)
        return QStringLiteral("the mail server did not take it now (%1).").arg(code);
    return QStringLiteral("the mail server could not be reached.");
}
