#pragma once

#include "server/FileStore.h"
#include "server/SigV4.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <optional>

class QNetworkReply;

// Where an S3 bucket is: `s3://BUCKET?endpoint=URL&region=REGION`. Without
// an endpoint, AWS's own for the region (the bucket in the host name);
// with one (MinIO, Ceph, any S3-compatible store), the bucket in the path.
// Plain http only to this machine: the requests carry the store's keys'
// signatures and the files.
struct S3Location {
    QUrl endpoint; // scheme, host and port
    QByteArray bucket;
    QByteArray region = "us-east-1";
    bool pathStyle = true;

    static std::optional<S3Location> parse(const QString& text, QString* error);
    // The object's address, and its path as signed.
    QUrl objectUrl(const QByteArray& key, const QByteArray& encodedQuery) const;
    QByteArray objectPath(const QByteArray& key) const;
    QByteArray host() const;
};

// Files as objects of a bucket. An upload is cut into parts of `partBytes`
// kept on local disk (the spool folder) until the store has taken them, so
// memory stays flat however fast the client sends and however slowly the
// store takes; a file of one part is one PUT, a larger one a multipart
// upload, aborted when the upload fails or is cut short. Downloads stream
// from the store to the client. All requests are signed (Signature Version
// 4) with keys from the environment, and are asynchronous.
class S3FileStore : public QObject, public FileStore {
    Q_OBJECT

public:
    static constexpr qint64 defaultPartBytes = 8 * 1024 * 1024;
    static constexpr int partsInFlight = 2;

    S3FileStore(S3Location location, SigV4::Credentials credentials, QString spoolFolder,
                qint64 partBytes = defaultPartBytes, QObject* parent = nullptr);
    ~S3FileStore() override;

    // AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN (optional).
    static std::optional<SigV4::Credentials> credentialsFromEnvironment(QString* error);

    bool prepare(QString* error) override;
    std::unique_ptr<Writer> create(const QString& name) override;
    void open(const QString& name, std::function<void(Reading)> opened) override;
    void remove(const QString& name) override;

    // Removals and aborts the store still waits on.
    int pendingRequests() const { return m_pending; }
    qint64 partBytes() const { return m_partBytes; }
    QString spoolFolder() const { return m_spool; }

    // A signed request for the object `key`; `query` holds decoded names and
    // values, `payloadHash` the body's hex SHA-256.
    QNetworkReply* send(const QByteArray& method, const QByteArray& key,
                        const QList<std::pair<QByteArray, QByteArray>>& query, const QByteArray& payloadHash,
                        QIODevice* body, const QByteArray& bytes = {});
    // Ends a multipart upload without keeping it; best effort.
    void abortUpload(const QByteArray& key, const QByteArray& uploadId);
    // Watches a reply the store itself waits on (a removal, an abort).
    void track(QNetworkReply* reply, const char* what);

private:
    S3Location m_location;
    SigV4::Credentials m_credentials;
    QString m_spool;
    qint64 m_partBytes;
    QNetworkAccessManager m_network;
    int m_pending = 0;
};
