#pragma once

#include "Http/RequestHead.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;
class QTimer;

// One request as the service sees it.
struct ServiceRequest {
    QString method;
    QString path; // percent-decoded, without the query
    Http::RequestHead head;
    QHostAddress peer;
    qint64 bodyLength = 0;
    QByteArray body; // for requests whose body is read whole

    // The first header of that (lower-case) name; empty when missing.
    QString header(const QString& lowerCaseName) const;
};

// One answer: a status, header lines, and a body in memory, then from a
// device: a file, or a stream whose bytes arrive while it is sent.
struct ServiceAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QList<QByteArray> headers;
    QByteArray body;
    std::unique_ptr<QIODevice> file; // sent after `body`: `fileLength` bytes
    qint64 fileLength = 0;

    static ServiceAnswer json(int status, const QByteArray& body);
    static ServiceAnswer error(int status, const QString& sentence);
};

// What takes a request's body as it arrives, for uploads too large to hold.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void feed(QByteArrayView bytes) = 0;
    // The whole body has arrived; the answer goes to `reply`.
    virtual void finish(std::function<void(ServiceAnswer)> reply) = 0;
};

// The service's side of the HTTP transport.
class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;
    // A sink for this request's body, or null to have it read whole (up to
    // ServiceListener::maxBufferedBody) and passed to handle.
    virtual std::unique_ptr<BodySink> sinkFor(const ServiceRequest& request) = 0;
    // Answers now or later through `reply`, which does nothing once the
    // connection is gone.
    virtual void handle(const ServiceRequest& request, std::function<void(ServiceAnswer)> reply) = 0;
};

// Accepts connections and reads one request from each with the HTTP core's
// request-head reader; answers with its answer writer and closes.
class ServiceListener : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBufferedBody = 1024 * 1024;
    static constexpr int idleTimeoutMs = 30000;

    explicit ServiceListener(ServiceHandler& handler, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return m_server.errorString(); }
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }

private:
    ServiceHandler& m_handler;
    QTcpServer m_server;
};
