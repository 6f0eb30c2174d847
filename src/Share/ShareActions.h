#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class CloudShare;
class FileTrayStore;
class LocalHub;
class Pasteboard;
struct CloudShareResult;

// What the share view does with the tray's files and the links: makes a
// Wi-Fi link (served by the local hub) or a worldwide one (uploaded with a
// password) and copies it, deletes a file together with its links, copies a
// link. Main thread only.
class ShareActions : public QObject {
    Q_OBJECT
    // Ids of the tray files that have a worldwide link.
    Q_PROPERTY(QStringList sharedWorldwide READ sharedWorldwide NOTIFY sharedWorldwideChanged)
    // The Wi-Fi link made last, until the share view has shown it.
    Q_PROPERTY(QString linkToShow READ linkToShow NOTIFY linkToShowChanged)

public:
    struct Dependencies {
        LocalHub* hub;
        CloudShare* cloud;
        FileTrayStore* tray;
        Pasteboard* pasteboard;
    };

    explicit ShareActions(Dependencies dependencies, QObject* parent = nullptr);

    // The view appeared: the hub starts listening, the tray is read again
    // and the cloud links are loaded (once per run).
    Q_INVOKABLE void viewAppeared();
    Q_INVOKABLE bool acceptsPassword(const QString& password) const;

    // Makes a link for the tray file and copies it: a Wi-Fi link at once
    // (nothing while the hub is not ready), or, `worldwide`, once the upload
    // is done. A worldwide link is copied with its password (and the
    // recipients e-mailed), marked concealed so no clipboard history keeps it.
    // Folders are not shared.
    Q_INVOKABLE void share(const QString& trayFileID, bool worldwide, const QString& password, const QString& emails);
    // Makes a Wi-Fi link for the tray file and copies it; false when none
    // was made (the hub is not ready, there is no such file or it is a
    // folder). The share view shows the new link (see linkToShow).
    Q_INVOKABLE bool shareWifiLink(const QString& trayFileID);
    // The share view shows linkToShow: it is cleared and returned.
    Q_INVOKABLE QString takeLinkToShow();
    QString linkToShow() const { return m_linkToShow; }
    // Removes the tray file after deleting its worldwide links (`worldwide`)
    // or revoking its Wi-Fi links.
    Q_INVOKABLE void deleteTrayItem(const QString& trayFileID, bool worldwide);
    // Deletes the worldwide link with this id on the service (and from the list).
    Q_INVOKABLE void deleteCloudLink(const QString& linkID);
    // Puts the link on the clipboard as plain text.
    Q_INVOKABLE void copyLink(const QString& linkID, const QUrl& url);

    QStringList sharedWorldwide() const { return m_sharedWorldwide; }

    // The clipboard text for a worldwide link: the link, its password and
    // the recipients it was e-mailed to, one a line.
    static QString worldwideText(const CloudShareResult& result, const QString& password);

Q_SIGNALS:
    // A link was copied; the view shows "Copied" on its row.
    void copied(const QString& linkID);
    void sharedWorldwideChanged();
    void linkToShowChanged();

private:
    void updateSharedWorldwide();

    Dependencies m_deps;
    QStringList m_sharedWorldwide;
    QString m_linkToShow;
};
