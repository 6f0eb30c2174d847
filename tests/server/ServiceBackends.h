#pragma once

#include "S3StandIn.h"
#include "server/FolderFileStore.h"
#include "server/Mailer.h"
#include "server/RecordStore.h"
#include "server/S3FileStore.h"
#include "server/Secrets.h"
#include "server/ShareServer.h"
#include "support/FakeWebService.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QTemporaryDir>

#include <memory>

// A web service the protocol table runs against: the real one in this
// process, or the test fake. Both take small files only (a 64 KiB limit
// stands in for the 2 GiB one) and run on a clock the test moves.
class ServiceBackend {
public:
    static constexpr qint64 maxFileBytes = 64 * 1024;

    virtual ~ServiceBackend() = default;
    virtual QUrl base() const = 0;
    // A new token with that quota; its secret.
    virtual QByteArray addToken(qint64 quota) = 0;
    virtual void revoke(const QByteArray& secret) = 0;
    // Moves the clock on and lets the expiry sweep run.
    virtual void advance(qint64 ms) = 0;
    // The files the service keeps.
    virtual int storedFiles() const = 0;

protected:
    qint64 now() const { return QDateTime::currentMSecsSinceEpoch() + m_offset; }
    qint64 m_offset = 0;
};

// Takes the service's messages instead of sending them (on the service's
// workers; read them once the upload is answered).
class RecordingMailer : public Mailer {
public:
    struct Message {
        QString to, subject, text;
    };
    QString send(const QString& to, const QString& subject, const QString& text) override
    {
        const QMutexLocker lock(&m_lock);
        messages.append({to, subject, text});
        return {};
    }
    QList<Message> messages;

private:
    QMutex m_lock;
};

class RealBackend : public ServiceBackend {
public:
    // Recorded by the backend, not set up, or the config's own mailer.
    enum class Mail { Recorded, NotSetUp, Given };
    // Files in a folder, or in the stand-in's bucket when one is given.
    explicit RealBackend(ServiceConfig config = {}, Mail mail = Mail::Recorded, S3StandIn* s3 = nullptr)
        : m_standIn(s3)
    {
        QString error;
        m_records = RecordStore::open(m_dir.path() + QStringLiteral("/records.sqlite"), &error);
        Q_ASSERT(m_records);
        if (s3) {
            auto store = std::make_unique<S3FileStore>(*S3Location::parse(s3->storage(), &error),
                                                       SigV4::Credentials{S3StandIn::key, S3StandIn::key, {}},
                                                       m_dir.path() + QStringLiteral("/s3-spool"));
            m_s3 = store.get();
            m_files = std::move(store);
        } else {
            m_files = std::make_unique<FolderFileStore>(m_dir.path() + QStringLiteral("/files"));
        }
        m_files->prepare(&error);
        config.maxFileBytes = maxFileBytes;
        config.clock = [this] { return now(); };
        if (mail != Mail::Given)
            config.mailer = mail == Mail::Recorded ? &m_mailer : nullptr;
        m_server = std::make_unique<ShareServer>(config, *m_records, *m_files);
        m_listener = std::make_unique<ServiceListener>(*m_server);
        m_listener->listen(QHostAddress::LocalHost, 0);
        m_server->setPublicUrl(base());
    }

    QUrl base() const override { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_listener->port())); }

    QByteArray addToken(qint64 quota) override
    {
        const QString token = Secrets::randomToken();
        m_records->addToken({Secrets::newId(), Secrets::newId(), Secrets::digest(token.toLatin1()), quota, false, now()});
        m_names.insert(token.toLatin1(), m_records->tokens().constLast().name);
        return token.toLatin1();
    }

    void revoke(const QByteArray& secret) override { m_records->revokeToken(m_names.value(secret)); }

    void advance(qint64 ms) override
    {
        m_offset += ms;
        m_server->sweep();
        settle();
    }

    int storedFiles() const override
    {
        if (m_standIn) {
            settle();
            return m_standIn->objects();
        }
        return int(QDir(m_dir.path() + QStringLiteral("/files")).entryList(QDir::Files).size());
    }

    // Until the bucket has answered the removals asked of it.
    void settle() const
    {
        if (m_s3 && !QTest::qWaitFor([&] { return m_s3->pendingRequests() == 0; }, 60000))
            qWarning() << "the S3 stand-in did not answer the removals";
    }

    ShareServer& server() { return *m_server; }
    const RecordingMailer& mailer() const { return m_mailer; }
    QString dataPath() const { return m_dir.path(); }
    RecordStore& records() { return *m_records; }

private:
    QTemporaryDir m_dir;
    RecordingMailer m_mailer;
    S3StandIn* m_standIn = nullptr;
    S3FileStore* m_s3 = nullptr;
    std::unique_ptr<RecordStore> m_records;
    std::unique_ptr<FileStore> m_files;
    std::unique_ptr<ShareServer> m_server;
    std::unique_ptr<ServiceListener> m_listener;
    QHash<QByteArray, QString> m_names;
};

class FakeBackend : public ServiceBackend {
public:
    FakeBackend()
    {
        m_fake.setMaxFileBytes(maxFileBytes);
        m_fake.setClock([this] { return now(); });
    }

    QUrl base() const override { return m_fake.baseUrl(); }

    QByteArray addToken(qint64 quota) override
    {
        const QByteArray token = Secrets::randomToken().toLatin1();
        m_fake.addToken(token, quota);
        return token;
    }

    void revoke(const QByteArray& secret) override { m_fake.revokeToken(secret); }
    void advance(qint64 ms) override { m_offset += ms; }
    int storedFiles() const override { return m_fake.shareCount(); }

private:
    FakeWebService m_fake;
};
