/*
 * Plays the server's side of an SMTP dialogue on the Qt event loop. Each accepted socket is
 * greeted, and its incoming bytes go to read(), which cuts them into lines and answers them one by
 * one. Finished messages gather in a public list for the test to inspect. The parsing state
 * belongs to the object and not to a socket, which is why clients have to come one after another.
 * The owning thread must run its event loop, or nothing is accepted or answered.
 */
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

// A mail server on a loopback port, just enough SMTP for one client at a
// time: it takes every message, and refuses recipients whose address
// begins with "bounce". Held, it takes a message's data but answers only
// once released, as a slow server does.
class SmtpStandIn : public QObject {
public:
    struct Message {
        QByteArray from;
        QList<QByteArray> to;
        QByteArray data;
    };

    SmtpStandIn()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("220 stand-in ESMTP\r\n");
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QList<Message> messages;

    void hold() { m_holding = true; }
    // A message waits for its answer.
    bool holdsOne() const { return !m_waiting.isEmpty(); }
    void release()
    {
        m_holding = false;
        // The list is emptied before the answers go out, so each held message is answered once. An
        // entry is null if its client hung up and the socket was deleted meanwhile.
        for (QTcpSocket* socket : std::exchange(m_waiting, {}))
            if (socket)
                socket->write("250 queued\r\n");
    }

private:
    void read(QTcpSocket* socket)
    {
        m_buffer += socket->readAll();
        qsizetype end;
        // A line can arrive in pieces: whatever follows the last CRLF stays in the buffer for the
        // next read.
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (m_inData) {
                if (line == ".") {
                    m_inData = false;
                    messages.append(m_current);
                    m_current = {};
                    if (m_holding)
                        m_waiting.append(socket);
                    else
                        socket->write("250 queued\r\n");
                } else {
                    m_current.data += line + "\r\n";
                }
                continue;
            }
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "EHLO" || verb == "HELO") {
                // A single line without extensions, so the client is offered neither
                // authentication nor TLS.
                socket->write("250 stand-in\r\n");
            } else if (verb == "MAIL") {
                // "MAIL FROM:" is ten characters long, so the sender is kept with its angle
                // brackets. Starting a new message also drops recipients left from an unfinished
                // one.
                m_current = {line.mid(10), {}, {}};
                socket->write("250 OK\r\n");
            } else if (verb == "RCPT") {
                const QByteArray address = line.mid(8);
                if (address.startsWith("<bounce")) {
                    socket->write("550 no such user\r\n");
                } else {
                    m_current.to.append(address);
                    socket->write("250 OK\r\n");
                }
            } else if (verb == "DATA") {
                m_inData = true;
                socket->write("354 go ahead\r\n");
            } else if (verb == "QUIT") {
                socket->write("221 bye\r\n");
                socket->disconnectFromHost();
            } else {
                socket->write("250 OK\r\n");
            }
        }
    }

    QTcpServer m_server;
    QByteArray m_buffer;
    bool m_inData = false;
    Message m_current;
    bool m_holding = false;
    QList<QPointer<QTcpSocket>> m_waiting;
};
