#pragma once

#include "server/FileStore.h"
#include "server/Mailer.h"
#include "server/MultipartReader.h"
#include "server/Records.h"
#include "server/ServiceHttp.h"

#include <QHash>

#include <memory>

#include <optional>

class ShareServer;

// One upload as it arrives: the form's small fields are kept, the file
// streams to storage. An upload that would pass the file or quota limit is
// refused as soon as its size is known, and the rest of it is read and
// dropped, so the client reads the refusal rather than a reset.
class UploadSink : public BodySink {
public:
    UploadSink(ShareServer& server, TokenRecord owner, const ServiceRequest& request);
    ~UploadSink() override;

    void feed(QByteArrayView bytes) override;
    void finish(std::function<void(ServiceAnswer)> reply) override;

private:
    bool beginPart(const MultipartReader::Part& part);
    bool takeData(QByteArrayView bytes);
    bool endPart();
    // Reserves `bytes` more of the owner's quota; refuses the upload when
    // they do not fit.
    bool reserve(qint64 bytes);
    void refuse(ServiceAnswer answer);
    std::optional<ServiceAnswer> problem() const;
    // Keeps the share, its password hashed (on a worker), then mails it.
    void store(std::function<void(ServiceAnswer)> reply);
    void keep(const QString& passwordHash, const std::function<void(ServiceAnswer)>& reply);
    void stored(const ShareRecord& share, const MailOutcome& planned, int days,
                const std::function<void(ServiceAnswer)>& reply);
    void release();

    ShareServer& m_server;
    TokenRecord m_owner;
    qint64 m_bodyLength;
    std::optional<MultipartReader> m_reader;
    QHash<QByteArray, QByteArray> m_fields;
    QByteArray m_current; // the field being read
    bool m_inFile = false;
    bool m_sawFile = false;
    std::optional<QString> m_fileName;
    QString m_id;
    std::unique_ptr<FileStore::Writer> m_writer;
    qint64 m_reserved = 0;
    qint64 m_touchedAt = 0;
    std::optional<ServiceAnswer> m_refusal;
    // Work on a worker finds out through this whether the sink is still
    // there (the client may leave meanwhile).
    std::shared_ptr<int> m_life = std::make_shared<int>();
};
