#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>

// Collects the warnings of one logging category while it lives (on any
// thread), and passes every message on to the handler it replaced.
class LogCapture {
public:
    explicit LogCapture(const QLoggingCategory& category)
    {
        s_category = category.categoryName();
        s_warnings().clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }

    QStringList warnings() const
    {
        const QMutexLocker lock(&s_mutex);
        return s_warnings();
    }

    // The warnings that contain `text`.
    qsizetype count(const QString& text) const { return warnings().filter(text).size(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && context.category && qstrcmp(context.category, s_category) == 0) {
            const QMutexLocker lock(&s_mutex);
            s_warnings().append(message);
        }
        s_previous(type, context, message);
    }

    static QStringList& s_warnings()
    {
        static QStringList list;
        return list;
    }

    static inline const char* s_category = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
};
