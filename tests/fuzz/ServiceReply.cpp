#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Share/CloudShare.h"
#include "Share/ServiceReply.h"

#include <QTimeZone>

// The input is a web service reply: two bytes of status, then the body. It
// is read as the upload, delete and relay session replies are.
int fuzzServiceReply(const uint8_t* data, size_t size)
{
    FuzzReader input(data, size);
    const int status = input.u16() % 1000;
    const ServiceReply reply = ServiceReply::fromHttp(status, input.rest());
    FUZZ_CHECK(!reply.transportError && reply.status == status);

    // The relay's session: an id and the public address the phone opens.
    (void)reply.string(QStringLiteral("id"));
    if (const std::optional<QUrl> url = reply.url(QStringLiteral("url")))
        FUZZ_CHECK(url->isValid() && !url->isRelative());
    (void)reply.string(QStringLiteral("error"));
    FUZZ_CHECK(!CloudShare::errorMessage(reply.object, reply.status).isEmpty());

    // An upload's link is kept in the index, which must load it again.
    const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), QTimeZone::utc());
    const CloudShare::Upload upload{QStringLiteral("report.pdf"), 7, QStringLiteral("TRAY-ITEM"), 1234};
    const std::optional<CloudShareResult> result = CloudShare::uploadResult(reply, upload, now);
    if (!result)
        return 0;
    FUZZ_CHECK(reply.isSuccess());
    FUZZ_CHECK(result->expiresAt.isValid());
    FUZZ_CHECK(CloudShareResult::fromJson(result->toJson()) == result);
    return 0;
}
