/*
 * Turns a multipart upload into a share without holding the file in memory. feed drives the form
 * reader, whose handlers collect the fields and write the file to the store while its size is
 * reserved against the owner's quota. The first refusal is kept in m_refusal, the rest of the body
 * is ignored, and finish answers with it. A good upload goes from finish through store, which
 * hashes the password on a worker, to keep, which commits the file and settles the record, and to
 * stored, which mails the link and answers. Whatever is still reserved when the sink ends is
 * released.
 */
#include "server/UploadSink.h"

#include "server/Mailer.h"
#include "server/Secrets.h"
#include "server/ServerLogging.h"
#include "server/ShareServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qsizetype maxFieldBytes = 64 * 1024;
constexpr int defaultDays = 7;
// How often an upload marks its reservation as still in use (see
// ShareServer::sweep).
constexpr qint64 touchIntervalMs = 60000;

// Gives the client a code to tell the two limits apart by, for example {"code":"quota_exceeded"}.
ServiceAnswer codeAnswer(const char* code)
{
    return ServiceAnswer::json(413, QJsonDocument(QJsonObject{{QStringLiteral("code"), QLatin1String(code)}})
                                        .toJson(QJsonDocument::Compact));
}

// What the uploader called the file, as a name to offer a downloader: no
// control characters, at most 255 characters. It never names a path here.
QString cleanName(const QString& name)
{
    // Control characters are dropped before the cut, so the 255 counts kept characters only. A
    // name with nothing left becomes "file".
    QString clean;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    clean = clean.left(255);
    return clean.isEmpty() ? QStringLiteral("file") : clean;
}

} // namespace

UploadSink::UploadSink(ShareServer& server, TokenRecord owner, const ServiceRequest& request)
    : m_server(server)
    , m_owner(std::move(owner))
    , m_bodyLength(request.bodyLength)
{
    const QByteArray boundary = MultipartReader::boundaryOf(request.header(QStringLiteral("content-type")));
    if (boundary.isEmpty()) {
        // m_reader stays empty here, so feed ignores the body and finish gives this answer.
        refuse(ServiceAnswer::error(400, QStringLiteral("The upload must be a multipart form.")));
        return;
    }
    // The handlers capture `this`, so the sink must stay at its address while the reader exists.
    m_reader.emplace(boundary, MultipartReader::Handlers{
                                   [this](const MultipartReader::Part& part) { return beginPart(part); },
                                   [this](QByteArrayView bytes) { return takeData(bytes); },
                                   [this] { return endPart(); },
                               });
}

UploadSink::~UploadSink()
{
    // Covers a client that disconnects midway and the errors answered in finish, which leave the
    // reservation in place.
    release();
}

void UploadSink::release()
{
    if (m_reserved > 0)
        m_server.records().releaseReservation(m_id);
    // Zeroed so that a second call, such as the destructor's after a refusal, does nothing.
    m_reserved = 0;
}

void UploadSink::refuse(ServiceAnswer answer)
{
    // The first reason stands; later failures are mostly its consequences.
    if (m_refusal)
        return;
    m_refusal = std::move(answer);
    m_writer.reset(); // its bytes go with it
    release();
}

void UploadSink::feed(QByteArrayView bytes)
{
    if (m_refusal || !m_reader)
        return; // drained
    // The reader can also stop because a handler refused; that refusal is already the answer.
    if (!m_reader->feed(bytes) && !m_refusal)
        refuse(ServiceAnswer::error(400, QStringLiteral("The upload is not a well-formed form.")));
}

bool UploadSink::beginPart(const MultipartReader::Part& part)
{
    m_current = part.name;
    // A part called "file" that has no file name is treated as an ordinary field.
    m_inFile = part.name == "file" && part.fileName.has_value();
    if (!m_inFile) {
        // Creates the entry even if no data follows, and makes a repeated field start afresh, so
        // the last one counts.
        m_fields[m_current].clear();
        return true;
    }
    if (m_sawFile) {
        refuse(ServiceAnswer::error(400, QStringLiteral("Send one file per upload.")));
        return false;
    }
    m_sawFile = true;
    m_fileName = part.fileName;
    // The file is the form's last part: its size is what is left of the
    // body less the closing boundary.
    const qint64 expected = m_bodyLength - m_reader->consumed() - m_reader->closingLength();
    if (expected > m_server.config().maxFileBytes) {
        refuse(codeAnswer("file_too_large"));
        return false;
    }
    // One id serves the reservation, the stored file and the share, so it must exist before
    // reserve is called.
    m_id = Secrets::newId();
    // The stated length may be too small and give a negative number, so zero is the floor;
    // takeData reserves more as needed. Reserving comes before the file is created, so an upload
    // over quota creates none.
    if (!reserve(std::max<qint64>(expected, 0)))
        return false;
    m_writer = m_server.files().create(m_id);
    if (!m_writer) {
        refuse(ServiceAnswer::error(500, QStringLiteral("The server could not store the file.")));
        return false;
    }
    return true;
}

bool UploadSink::takeData(QByteArrayView bytes)
{
    if (!m_inFile) {
        QByteArray& field = m_fields[m_current];
        if (field.size() + bytes.size() > maxFieldBytes) {
            refuse(ServiceAnswer::error(400, QStringLiteral("A form field is too long.")));
            return false;
        }
        field.append(bytes);
        return true;
    }
    // A body that said less than it sends is held to the limits all the same.
    if (m_writer->written() + bytes.size() > m_server.config().maxFileBytes) {
        refuse(codeAnswer("file_too_large"));
        return false;
    }
    // Reserves just the shortfall: with 9350 reserved, 9000 written and 500 arriving, 150 more are
    // asked for.
    if (m_writer->written() + bytes.size() > m_reserved && !reserve(m_writer->written() + bytes.size() - m_reserved))
        return false;
    // Marks are made when data arrives and at least a minute has passed since the last mark or
    // reservation, which spares the records a write per block.
    if (m_server.now() - m_touchedAt >= touchIntervalMs) {
        m_touchedAt = m_server.now();
        m_server.records().touchReservation(m_id, m_touchedAt);
    }
    if (!m_writer->write(bytes)) {
        refuse(ServiceAnswer::error(500, QStringLiteral("The server could not store the file.")));
        return false;
    }
    return true;
}

bool UploadSink::reserve(qint64 bytes)
{
    m_touchedAt = m_server.now();
    if (!m_server.records().reserve(m_id, m_owner.id, bytes, m_owner.quota, m_touchedAt)) {
        refuse(codeAnswer("quota_exceeded"));
        return false;
    }
    // `bytes` is an addition, not a new total. It is counted only once granted, so after a refused
    // increase release still gives back the earlier part.
    m_reserved += bytes;
    return true;
}

bool UploadSink::endPart()
{
    m_inFile = false;
    return true;
}

void UploadSink::finish(std::function<void(ServiceAnswer)> reply)
{
    // Checked first because refuse has dropped the writer, and problem would then report a missing
    // file instead of the real reason.
    if (m_refusal)
        return reply(std::move(*m_refusal));
    if (!m_reader || !m_reader->finished())
        return reply(ServiceAnswer::error(400, QStringLiteral("The upload ended before its form did.")));
    if (auto answer = problem())
        return reply(std::move(*answer));
    store(std::move(reply));
}

std::optional<ServiceAnswer> UploadSink::problem() const
{
    if (!m_writer || !m_fields.contains("password"))
        return ServiceAnswer::error(400, QStringLiteral("Missing file or password."));
    // Counts characters, not bytes: "éé" is four bytes of UTF-8 but two characters, and is
    // refused.
    if (QString::fromUtf8(m_fields.value("password")).size() < 4)
        return ServiceAnswer::error(400, QStringLiteral("Password must be at least 4 characters."));
    if (m_writer->written() == 0)
        return ServiceAnswer::error(400, QStringLiteral("The file is empty."));
    return std::nullopt;
}

void UploadSink::store(std::function<void(ServiceAnswer)> reply)
{
    // The worker uses a copy of the password and nothing of the sink, which may be destroyed
    // meanwhile. The continuation runs on the server's thread, and `alive` tells it whether `this`
    // may still be used.
    const std::weak_ptr<int> alive = m_life;
    m_server.offload([this, alive, password = m_fields.value("password"), reply = std::move(reply)] {
        const QString hash = Secrets::hashPassword(password);
        return [this, alive, hash, reply] {
            // A client gone meanwhile took its file with it.
            if (!alive.expired())
                keep(hash, reply);
        };
    });
}

void UploadSink::keep(const QString& passwordHash, const std::function<void(ServiceAnswer)>& reply)
{
    if (passwordHash.isEmpty())
        return reply(ServiceAnswer::error(503, QStringLiteral("The server is too busy to take the upload.")));
    bool numeric = false;
    // A missing, non-numeric or overflowing value gives 7 days; "0" gives 1 and "90" gives 30.
    int days = m_fields.value("days").trimmed().toInt(&numeric);
    days = std::clamp(numeric ? days : defaultDays, 1, 30);

    ShareRecord share;
    share.id = m_id;
    // Visitors' links carry this route, while the owner deletes the share by its id.
    share.route = Secrets::randomToken();
    share.owner = m_owner.id;
    share.fileName = cleanName(m_fileName.value_or(QString()));
    share.size = m_writer->written();
    share.passwordHash = passwordHash;
    share.createdAt = m_server.now();
    // Multiplied in 64 bits: 30 days are 2592000000 ms, more than an int holds.
    share.expiresAt = share.createdAt + qint64(days) * 86400000LL;

    // Worked out before the commit so that the settled record already lists the recipients.
    const MailOutcome planned = mailRecipients(m_server, m_owner, QString::fromUtf8(m_fields.value("emails")));
    share.recipients = planned.addresses;
    // An object store keeps the file only once it has answered; the record
    // is made after that, so a link never names a file that is not there.
    // The answer may end this sink: nothing here runs after `reply`.
    m_writer->commit([this, share, planned, days, reply](bool kept) {
        // The record is not tried if the file was not kept. On either failure the file is removed,
        // and m_reserved stays as it is so that the destructor releases the reservation.
        if (!kept || !m_server.records().settleShare(share, m_id)) {
            m_server.files().remove(share.id);
            return reply(ServiceAnswer::error(500, QStringLiteral("The server could not store the file.")));
        }
        // Must come before stored, whose reply may destroy the sink; the destructor would
        // otherwise release a reservation that is already settled.
        m_reserved = 0; // settled with the share
        stored(share, planned, days, reply);
    });
}

void UploadSink::stored(const ShareRecord& share, const MailOutcome& planned, int days,
                        const std::function<void(ServiceAnswer)>& reply)
{
    const QString url = m_server.config().publicUrl.toString() + QStringLiteral("s/") + share.route;
    qCInfo(lcServer) << "stored a share of" << share.size << "bytes for" << days << "days";
    // Captures copies and not `this`, because it may run after mailing, when the sink can be gone.
    const auto answer = [url, share](const MailOutcome& sent) {
        return ServiceAnswer::json(
            201, QJsonDocument(QJsonObject{{QStringLiteral("id"), share.id},
                                           {QStringLiteral("url"), url},
                                           {QStringLiteral("expiresAt"), double(share.expiresAt)},
                                           {QStringLiteral("size"), double(share.size)},
                                           {QStringLiteral("emailed"), QJsonArray::fromStringList(sent.emailed)},
                                           {QStringLiteral("emailErrors"), QJsonArray::fromStringList(sent.errors)}})
                     .toJson(QJsonDocument::Compact));
    };
    Mailer* mailer = m_server.config().mailer;
    if (!mailer || planned.addresses.isEmpty())
        return reply(answer(deliver(mailer, planned, {})));
    // Counted against the daily limit before they go, so uploads mailing at
    // the same time cannot pass it together.
    m_server.records().noteMail(m_owner.id, int(planned.addresses.size()), m_server.now());
    // The answer waits for the mailing, so it can list which addresses were mailed and which
    // failed. A client that disconnects now does not stop the mails.
    m_server.offload([mailer, planned, answer, reply, message = shareMessage(url, share)] {
        const MailOutcome sent = deliver(mailer, planned, message);
        return [sent, answer, reply] { reply(answer(sent)); };
    });
}
