/*
 * Keeps preferences in a QSettings file behind a layer of pending changes. Setting or removing a
 * key touches only m_pending and starts the timer; reads look there first and then in the file,
 * and flush() moves everything pending into QSettings and syncs it. When the file is refused there
 * is no QSettings object, so m_pending is never emptied and serves as the whole store.
 */
#include "Foundation/Preferences.h"

#include "Foundation/Logging.h"
#include "Foundation/Paths.h"
#include "Foundation/PreferencesFile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Why the file at `path` is not used, or nothing when it may be: it is
// missing or a regular file of a sensible size. Asked without opening it.
std::optional<QString> refusal(const QString& path)
{
    const QFileInfo info(path);
    // A missing file is accepted, because the first flush creates it.
    if (!info.exists())
        return std::nullopt;
    if (!info.isFile())
        return QStringLiteral("is not a regular file");
    if (info.size() > Preferences::largestFile)
        return QStringLiteral("is larger than any preferences file");
    return std::nullopt;
}

} // namespace

Preferences::Preferences(const QString& filePath)
{
    if (const std::optional<QString> why = refusal(filePath))
        qCWarning(lcFoundation).noquote() << "The preferences file" << filePath << *why
                                          << "- it is left alone, and preferences are kept until the program ends";
    else
        m_settings = std::make_unique<QSettings>(filePath, PreferencesFile::format());
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushDelayMs);
    // The timer is the context object because Preferences is not a QObject; both connections end
    // when this member is destroyed, so neither lambda can run on a dead object.
    QObject::connect(&m_flushTimer, &QTimer::timeout, &m_flushTimer, [this] { flush(); });
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_flushTimer, [this] { flush(); });
}

Preferences::~Preferences()
{
    // Members are destroyed after this body, so the settings and the pending changes still exist
    // here.
    flush();
}

QString Preferences::defaultFilePath()
{
    return Paths::configHome() + QStringLiteral("/Tessermoor/Tessermoor.conf");
}

QVariant Preferences::value(const QString& key) const
{
    // A pending removal has to answer as well: falling through would bring back the value the file
    // still holds.
    if (const auto pending = m_pending.constFind(key); pending != m_pending.cend())
        return pending->value_or(QVariant());
    return m_settings ? m_settings->value(key) : QVariant();
}

bool Preferences::contains(const QString& key) const
{
    if (const auto pending = m_pending.constFind(key); pending != m_pending.cend())
        return pending->has_value();
    return m_settings && m_settings->contains(key);
}

std::optional<QString> Preferences::string(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

std::optional<QVariantMap> Preferences::dictionary(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    m_pending.insert(key, value);
    schedule();
}

void Preferences::remove(const QString& key)
{
    m_pending.insert(key, std::nullopt);
    schedule();
}

// The first change of a burst starts the timer; later ones ride along.
void Preferences::schedule()
{
    // Restarting the timer on each change would put the write off for as long as changes keep
    // coming; this way the first change sets the deadline.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void Preferences::flush()
{
    m_flushTimer.stop();
    // Without a file, the pending changes are the preferences.
    if (m_pending.isEmpty() || !m_settings)
        return;
    for (auto change = m_pending.cbegin(); change != m_pending.cend(); ++change) {
        if (change.value())
            m_settings->setValue(change.key(), *change.value());
        else
            m_settings->remove(change.key());
    }
    m_pending.clear();
    // Writes now instead of when QSettings next chooses to, and brings the status checked below up
    // to date.
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError)
        qCWarning(lcFoundation) << "Could not write the preferences to" << m_settings->fileName();
}
