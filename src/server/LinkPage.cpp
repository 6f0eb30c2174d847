/*
 * Builds the answers a share link gives: the password form, the notice that the link is gone, and
 * the download itself. It also takes the password out of the posted form. The two pages share
 * html() and pageHeaders, while a download sets its own headers. Nothing here checks a password or
 * opens a file; the caller passes in what to show or send.
 */
#include "server/LinkPage.h"

#include <QUrl>
#include <QUrlQuery>

namespace LinkPage {

namespace {

// No scripts run; inline style is let through because html() carries its own sheet, and 'self'
// lets the form post back.
const QList<QByteArray> pageHeaders = {
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'",
    "X-Content-Type-Options: nosniff",
    "X-Frame-Options: DENY",
    "Referrer-Policy: no-referrer",
};

// `inner` goes in as markup, so callers escape their text first.
QByteArray html(const QString& title, const QString& inner)
{
    // One arg() call fills both places, so a %1 or %2 in a file's name stays as it is.
    return QStringLiteral(
               "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>%1</title>"
               "<style>:root{color-scheme:dark}body{margin:0;background:#0b0b0c;color:#f2f2f2;"
               "font:15px/1.4 system-ui,sans-serif;display:flex;justify-content:center}"
               "main{max-width:420px;width:100%;padding:32px 18px}h1{font-size:22px;letter-spacing:-.03em;margin:0 0 4px}"
               "p{color:#9a9aa0;margin:0 0 16px;overflow-wrap:anywhere}.notice{color:#ff9f8a}"
               "input,button{font:inherit;border-radius:10px;border:0;padding:10px 12px}"
               "input{width:100%;box-sizing:border-box;background:#1c1c1f;color:#f2f2f2;margin-bottom:12px}"
               "button{background:#f2f2f2;color:#0b0b0c;font-weight:600}</style></head>"
               "<body><main>%2</main></body></html>")
        .arg(title, inner)
        .toUtf8();
}

} // namespace

ServiceAnswer page(int status, const QString& fileName, const QString& notice)
{
    QString inner = QStringLiteral("<h1>Tessermoor</h1><p>%1</p>").arg(fileName.toHtmlEscaped());
    if (!notice.isEmpty())
        inner += QStringLiteral("<p class=\"notice\" role=\"alert\">%1</p>").arg(notice.toHtmlEscaped());
    // Without an action, the form posts to the page's own address.
    inner += QStringLiteral(
        "<form method=\"post\"><label for=\"password\">Password</label>"
        "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"off\" required autofocus>"
        "<button type=\"submit\">Download</button></form>");
    ServiceAnswer answer;
    answer.status = status;
    answer.contentType = "text/html; charset=utf-8";
    answer.headers = pageHeaders;
    answer.body = html(QStringLiteral("Tessermoor"), inner);
    return answer;
}

ServiceAnswer gone()
{
    ServiceAnswer answer;
    answer.status = 404;
    answer.contentType = "text/html; charset=utf-8";
    answer.headers = pageHeaders;
    answer.body = html(QStringLiteral("Tessermoor"),
                       QStringLiteral("<h1>Tessermoor</h1><p>This link has expired or was deleted.</p>"));
    return answer;
}

ServiceAnswer download(FileStore::Reading file, const QString& fileName)
{
    ServiceAnswer answer;
    answer.contentType = "application/octet-stream";
    // RFC 8187: every byte outside the plain set is percent-encoded, so no
    // name can end the header, reach another line or name a folder.
    const QByteArray encoded = QUrl::toPercentEncoding(fileName);
    // For example, "a b/é.txt" goes out as a%20b%2F%C3%A9.txt.
    answer.headers = {"Content-Disposition: attachment; filename*=UTF-8''" + encoded,
                      "X-Content-Type-Options: nosniff", "Content-Security-Policy: sandbox",
                      "Referrer-Policy: no-referrer"};
    // The answer owns the device from here on.
    answer.file = std::move(file.device);
    answer.fileLength = file.length;
    return answer;
}

QByteArray formPassword(const QByteArray& body)
{
    // Form encoding writes spaces as "+", which QUrlQuery leaves alone.
    QByteArray text = body;
    // Done before decoding, or a typed plus would be lost: a+b%2Bc becomes "a b%2Bc" here and "a
    // b+c" below.
    text.replace('+', ' ');
    const QUrlQuery query(QString::fromLatin1(text));
    // Gives the first value when the field is repeated, and an empty one when it is missing.
    return query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded).toUtf8();
}

} // namespace LinkPage
