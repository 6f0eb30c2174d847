#pragma once

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

// Counts the atomic writes of a file in a folder: each one renames or links
// a finished temporary file onto the name.
class ReplaceCounter {
public:
    ReplaceCounter(const QString& folder, QString name)
        : m_fd(inotify_init1(IN_NONBLOCK))
        , m_name(std::move(name))
    {
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~ReplaceCounter() { close(m_fd); }

    int count()
    {
        alignas(inotify_event) char buffer[8192];
        ssize_t length;
        while ((length = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len && QFile::decodeName(event->name) == m_name)
                    ++m_count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd;
    QString m_name;
    int m_count = 0;
};
