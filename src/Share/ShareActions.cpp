/*
 * Carries out the share view's commands by combining the tray, the local hub, the cloud links and
 * the clipboard. Each command looks its file or link up again by id, so a stale id does nothing.
 * Wi-Fi links are made and copied within the call, while worldwide uploads and deletions finish in
 * callbacks that may outlive the objects they use. The list of files shared worldwide is derived
 * from the tray and the cloud, and recomputed when either changes.
 */
#include "Share/ShareActions.h"

#include "Foundation/MainQueue.h"
#include "Share/CloudShare.h"
#include "Hub/LocalHub.h"
#include "Tray/FileTrayStore.h"
#include "platform/Pasteboard.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr int worldwideDays = 7;

QString linkText(const QUrl& url)
{
    // Fully encoded, so a space becomes %20 and the pasted link stays in one piece.
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

ShareActions::ShareActions(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(dependencies)
{
    connect(m_deps.cloud, &CloudShare::linksChanged, this, &ShareActions::updateSharedWorldwide);
    connect(m_deps.tray, &FileTrayStore::itemsChanged, this, &ShareActions::updateSharedWorldwide);
    // Takes in links and files already loaded before the signals were connected.
    updateSharedWorldwide();
}

void ShareActions::viewAppeared()
{
    m_deps.hub->start();
    m_deps.tray->ensureFolder();
    m_deps.tray->load();
    m_deps.cloud->loadOnce();
}

bool ShareActions::acceptsPassword(const QString& password) const
{
    return CloudShare::acceptsPassword(password);
}

void ShareActions::share(const QString& trayFileID, bool worldwide, const QString& password, const QString& emails)
{
    MainQueue::assertMainThread();
    const std::optional<TrayFile> file = m_deps.tray->item(trayFileID);
    // While a file is being copied in, its stored path may hold only part of it.
    if (!file || m_deps.tray->isCopying(file->id) || m_deps.tray->isFolder(*file))
        return;
    if (!worldwide) {
        shareWifiLink(trayFileID);
        return;
    }
    const QString path = m_deps.tray->storedPath(*file);
    // The upload may end after this object is gone, so the callback tests the guarded pointer
    // before using any member.
    QPointer<ShareActions> self(this);
    m_deps.cloud->upload(
        path, file->originalName, password, worldwideDays, emails, file->id,
        [self, password](std::optional<CloudShareResult> result) {
            if (!self || !result)
                return; // the cloud's lastError says why
            self->m_deps.pasteboard->write({.text = worldwideText(*result, password), .concealed = true});
            Q_EMIT self->copied(result->id);
        });
}

bool ShareActions::shareWifiLink(const QString& trayFileID)
{
    MainQueue::assertMainThread();
    const std::optional<TrayFile> file = m_deps.tray->item(trayFileID);
    if (!file || m_deps.tray->isCopying(file->id) || m_deps.tray->isFolder(*file))
        return false;
    const std::optional<LocalHub::ShareLink> link
        = m_deps.hub->share(m_deps.tray->storedPath(*file), file->originalName);
    if (!link)
        return false;
    copyLink(link->id, link->url);
    // Set before the signal, so a handler that calls takeLinkToShow at once gets the new id.
    m_linkToShow = link->id;
    Q_EMIT linkToShowChanged();
    return true;
}

QString ShareActions::takeLinkToShow()
{
    // Cleared before the signal, so handlers already read an empty value; a second call returns an
    // empty string and signals nothing.
    const QString link = std::exchange(m_linkToShow, QString());
    if (!link.isEmpty())
        Q_EMIT linkToShowChanged();
    return link;
}

void ShareActions::deleteTrayItem(const QString& trayFileID, bool worldwide)
{
    MainQueue::assertMainThread();
    const std::optional<TrayFile> file = m_deps.tray->item(trayFileID);
    if (!file)
        return;
    if (worldwide) {
        QPointer<FileTrayStore> tray(m_deps.tray);
        m_deps.cloud->deleteLinks(*file, [tray, id = file->id](bool) {
            // The file leaves the tray only once the cloud has answered, since deleteLinks is
            // given the tray entry, and it leaves whether or not the deletion succeeded.
            if (tray)
                tray->remove(id); // a failed delete shows in the cloud's lastError
        });
        return;
    }
    // Held in a local list, so revoking a link cannot disturb the loop.
    const QList<LocalHub::ShareLink> links = m_deps.hub->shareLinks();
    for (const LocalHub::ShareLink& link : links)
        if (link.fileName == file->originalName)
            m_deps.hub->revokeShare(link.id);
    m_deps.tray->remove(file->id);
}

void ShareActions::deleteCloudLink(const QString& linkID)
{
    const QList<CloudShareResult>& links = m_deps.cloud->links();
    const auto found
        = std::find_if(links.begin(), links.end(), [&](const CloudShareResult& link) { return link.id == linkID; });
    // Passes a copy, because `found` points into the cloud's own list, which may change during the
    // deletion.
    if (found != links.end())
        m_deps.cloud->deleteLink(CloudShareResult(*found));
}

void ShareActions::copyLink(const QString& linkID, const QUrl& url)
{
    m_deps.pasteboard->write({.text = linkText(url)});
    Q_EMIT copied(linkID);
}

QString ShareActions::worldwideText(const CloudShareResult& result, const QString& password)
{
    QString text = linkText(result.url) + QStringLiteral("\nPassword: ") + password;
    if (!result.emailed.isEmpty())
        text += QStringLiteral("\nEmailed: ") + result.emailed.join(QStringLiteral(", "));
    return text;
}

void ShareActions::updateSharedWorldwide()
{
    QStringList shared;
    for (const TrayFile& file : m_deps.tray->items())
        if (!m_deps.cloud->links(file).isEmpty())
            shared.append(file.id);
    // Ids follow tray order: with links on the first and third of files a, b, c the list is a, c.
    // A second link for a leaves it equal, so no signal goes out, whereas a changed order does
    // count as a change.
    if (shared == m_sharedWorldwide)
        return;
    m_sharedWorldwide = shared;
    Q_EMIT sharedWorldwideChanged();
}
