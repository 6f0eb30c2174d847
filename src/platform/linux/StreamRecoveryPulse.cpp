/*
 * Keeps a small text file of stream indexes and process ids for each run id, and has
 * PulseAudioHardware restore the streams it lists. writeNotes replaces the whole file and
 * readNotes parses it back. restoreRun reads the notes, connects, restores and then clears them,
 * in that order.
 */
#include "platform/StreamRecovery.h"

#include "platform/linux/PulseAudioHardware.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace StreamRecovery {

namespace {

QString notesPath(const QString& run)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/tessermoor-streams-") + run;
}

} // namespace

QString currentRun()
{
    static const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return run;
}

void writeNotes(const QString& run, const std::map<StreamIndex, pid_t>& streams)
{
    const QString path = notesPath(run);
    // No streams means no file, which readNotes reports as an empty map.
    if (streams.empty()) {
        QFile::remove(path);
        return;
    }
    QByteArray text;
    for (const auto& [stream, pid] : streams)
        text += QByteArray::number(stream) + ' ' + QByteArray::number(pid) + '\n';
    // QSaveFile renames a temporary file into place on commit, so a reader finds the old notes or
    // the new ones, not half of them.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.commit();
    }
}

std::map<StreamIndex, pid_t> readNotes(const QString& run)
{
    std::map<StreamIndex, pid_t> streams;
    QFile file(notesPath(run));
    if (!file.open(QIODevice::ReadOnly))
        return streams;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        bool streamOk = false;
        bool pidOk = false;
        // The newline that ends the text leaves one empty piece after the split, which is skipped
        // here.
        if (fields.size() != 2)
            continue;
        const uint stream = fields[0].toUInt(&streamOk);
        const int pid = fields[1].toInt(&pidOk);
        if (streamOk && pidOk && pid > 0)
            streams[StreamIndex(stream)] = pid_t(pid);
    }
    return streams;
}

int restoreRun(const QString& run, int connectTimeoutMs)
{
    if (run.isEmpty())
        return 0;
    const auto streams = readNotes(run);
    if (streams.empty())
        return 0;
    PulseAudioHardware hardware(connectTimeoutMs, false);
    // The notes stay when there is no connection, so a later call can try again.
    if (!hardware.isConnected())
        return -1;
    const int restored = hardware.restoreStreams(streams);
    writeNotes(run, {});
    return restored;
}

} // namespace StreamRecovery
