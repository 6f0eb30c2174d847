#pragma once

#include "Foundation/JsonFile.h"
#include "Foundation/KeyedListModel.h"
#include "Share/CloudShareResult.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class NotchInboxStore;
class Preferences;
class QHttpMultiPart;
class QIODevice;
class QNetworkReply;
struct ServiceReply;
struct TrayFile;

// Uploads tray files to the web service as password-protected worldwide
// links, keeps the links in "CloudShares/index.json" of the support folder
// (newest first), deletes them on the service and posts an alert for each
// share made or deleted. Also the source of the service's address and upload
// secret for the companion relay. Main thread only.
class CloudShare : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The links for views, one row per link keyed by id.
    Q_PROPERTY(KeyedListModelBase* links READ linkModel CONSTANT)
    Q_PROPERTY(QString usageLine READ usageLine NOTIFY linksChanged)
    Q_PROPERTY(double usedBytes READ usedBytesForView NOTIFY linksChanged)
    // How much of the uploads under way has been sent, 0…1 (0 when none is).
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)

public:
    static constexpr qint64 poolSize = 2147483648LL;
    static inline const QString tier = QStringLiteral("paid");
    static inline const QString defaultBaseURL = QStringLiteral("https://share.tessermoor.app/");
    static inline const QString baseKey = QStringLiteral("tessermoorShareBase");
    static inline const QString secretKey = QStringLiteral("tessermoorUploadSecret");
    static inline const QString accountKey = QStringLiteral("tessermoorShareAccount");
    static inline const QString secretResource = QStringLiteral("ShareSecret.txt");
    static inline const QString notConfiguredText = QStringLiteral("Share is not configured on this build.");

    // The built-in secret, read from the installed resource once at launch.
    static inline QString embeddedSecret;
    static void readEmbeddedSecret();

    struct Dependencies {
        Preferences* preferences;
        NotchInboxStore* inbox;
        std::function<QDateTime()> clock;
    };

    explicit CloudShare(Dependencies dependencies, QObject* parent = nullptr);
    ~CloudShare() override;

    // --- configuration ---
    QUrl baseURL() const;
    QString uploadSecret() const;
    // The request header that carries uploadSecret() to the service.
    static constexpr char uploadSecretHeader[] = "x-tessermoor-upload";
    QString accountIdentifier();
    // Why requests cannot be made: `notConfigured` when there is no secret,
    // or that text and a sentence asking for an HTTPS address when the
    // secret would travel in clear. Nothing when requests may go out.
    std::optional<QString> configurationProblem(const QString& notConfigured) const;
    // baseURL with `parts` appended as path segments. Each part is escaped
    // whole, so an id from the service stays one segment.
    QUrl endpoint(const QStringList& parts) const;

    // --- the index ---
    bool didLoad = false;
    void load();
    // load() the first time it is asked for in a run (sets didLoad).
    void loadOnce();
    void save();
    QString indexPath() const;

    const QList<CloudShareResult>& links() const { return m_links; }
    KeyedListModel<CloudShareResult>* linkModel() const { return m_linkModel; }
    QList<CloudShareResult> links(const TrayFile& file) const;
    qint64 usedBytes() const;
    QString usageLine() const;

    // --- operations; completions run on the main thread ---
    using UploadCompletion = std::function<void(std::optional<CloudShareResult>)>;
    void upload(const QString& filePath, const QString& password, int days, const QString& emails,
                const std::optional<QString>& trayItemID, UploadCompletion done = {});
    void deleteLink(const CloudShareResult& result, std::function<void()> done = {});
    void deleteLinks(const TrayFile& file, std::function<void(bool allDeleted)> done = {});
    void wipeRemote(const QString& id, std::function<void(bool deleted)> done);

    bool busy() const { return m_operations > 0; }
    double uploadProgress() const { return m_shownUploadProgress; }
    const std::optional<QString>& lastError() const { return m_lastError; }

    // --- pure pieces ---
    // What an upload sent, for the link its reply makes.
    struct Upload {
        QString fileName;
        int days = 0;
        std::optional<QString> trayItemID;
        qint64 fileSize = 0;
    };
    // The link the service's reply to `upload` describes: nothing unless the
    // reply is a success with a string "id" and an absolute "url". Without
    // a usable "expiresAt" the link lasts the days asked for from `now`.
    static std::optional<CloudShareResult> uploadResult(const ServiceReply& reply, const Upload& upload,
                                                        const QDateTime& now);
    static QString formatBytes(qint64 bytes);
    // Whether a password is long enough for a link: 4 characters as the
    // user sees them.
    static bool acceptsPassword(const QString& password);
    static QString errorMessage(const std::optional<QJsonObject>& object, int status);
    // The upload's form, sent with `file` (which it takes) read as it goes.
    static QHttpMultiPart* multipartBody(const QString& boundary, const QString& password, int days,
                                         const QString& account, const QString& emails, const QString& fileName,
                                         QIODevice* file);

Q_SIGNALS:
    void lastErrorChanged();
    void busyChanged();
    void linksChanged();
    void uploadProgressChanged();

private:
    struct UploadJob {
        Upload upload;
        UploadCompletion done;
    };

    void finishUpload(QNetworkReply* reply, const UploadJob& job);
    void deleteNext(QList<CloudShareResult> remaining, bool allDeleted, std::function<void(bool)> done);
    void removeLink(const QString& id);
    void setLinks(QList<CloudShareResult> links);
    void setLastError(const std::optional<QString>& text);
    void publishUploadProgress();
    void beginOperation();
    void endOperation();
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    double usedBytesForView() const { return double(usedBytes()); }

    Dependencies m_deps;
    QNetworkAccessManager m_network;
    JsonListFile<CloudShareResult> m_index;
    std::optional<QString> m_lastError;
    QList<CloudShareResult> m_links;
    KeyedListModel<CloudShareResult>* m_linkModel;
    int m_operations = 0; // overlapping uploads and deletes; busy until the last one ends
    QHash<QNetworkReply*, QPair<qint64, qint64>> m_uploadProgress; // bytes sent and to send, per upload
    double m_shownUploadProgress = 0;
};
