#include "Share/CloudShare.h"

#include "Share/ServiceConnector.h"

#include "Foundation/Logging.h"
#include "Foundation/Paths.h"
#include "Foundation/Preferences.h"
#include "Foundation/Uuid.h"
#include "Share/ServiceReply.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/TrayFile.h"
#include "platform/Resources.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int uploadTimeoutMs = 300 * 1000;
constexpr int deleteTimeoutMs = 30 * 1000;

// Characters as the user sees them, so an accented letter counts once.
int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isLoopback(const QString& host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QStringList stringList(const QJsonValue& value)
{
    QStringList strings;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return {};
        strings.append(item.toString());
    }
    return strings;
}

// Milliseconds since 1970 from the service, for a date before the year
// 10000: beyond that no expiry is meant, and the index's seconds would no
// longer read back as the same millisecond.
std::optional<QDateTime> dateFromMilliseconds(const QJsonValue& value)
{
    constexpr double limit = 253402300800000.0; // 10000-01-01
    if (!value.isDouble() || std::abs(value.toDouble()) > limit)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble()), QTimeZone::utc());
}

} // namespace

void CloudShare::readEmbeddedSecret()
{
    embeddedSecret = Resources::trimmedText(secretResource).value_or(QString());
}

CloudShare::CloudShare(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_connector(new ServiceConnector(*this, *m_deps.preferences, this))
    , m_index(lcHub)
    , m_linkModel(new KeyedListModel<CloudShareResult>(&CloudShareResult::id, this))
{
    m_linkModel->addRole("id", &CloudShareResult::id);
    m_linkModel->addRole("url", &CloudShareResult::url);
    // People read the original name, never the stored one.
    m_linkModel->addRole("fileName", &CloudShareResult::displayName);
    m_linkModel->addRole("expiresAt", &CloudShareResult::expiresAt);
    m_linkModel->addRole("emailed", &CloudShareResult::emailed);
    m_linkModel->addRole("emailErrors", &CloudShareResult::emailErrors);
    m_linkModel->addRole("trayItemID",
                         [](const CloudShareResult& link) { return link.trayItemID.value_or(QString()); });
    m_linkModel->addRole("sizeText", [](const CloudShareResult& link) { return formatBytes(link.size); });
    // Redirects carry our headers along, so the secret never follows one to another site.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

CloudShare::~CloudShare()
{
    detachPendingReplies(m_network, this);
}

// --- configuration ---

QUrl CloudShare::baseURL() const
{
    if (const std::optional<QString> configured = m_deps.preferences->string(baseKey)) {
        const QUrl url(*configured, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty())
            return url;
    }
    return QUrl(defaultBaseURL);
}

QString CloudShare::uploadSecret() const
{
    const QString preferred = m_deps.preferences->string(secretKey).value_or(QString());
    if (!preferred.isEmpty())
        return preferred;
    return Resources::trimmedText(secretResource).value_or(embeddedSecret);
}

QString CloudShare::accountIdentifier()
{
    const QString stored = m_deps.preferences->string(accountKey).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    const QString made = Uuid::create();
    m_deps.preferences->setValue(accountKey, made);
    return made;
}

std::optional<QString> CloudShare::configurationProblem(const QString& notConfigured) const
{
    if (uploadSecret().isEmpty())
        return notConfigured;
    const QUrl base = baseURL();
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(base.host())))
        return std::nullopt;
    return notConfigured + QStringLiteral(" The service address must use HTTPS.");
}

QUrl CloudShare::endpoint(const QStringList& parts) const
{
    QUrl url = baseURL();
    QString path = url.path(QUrl::FullyEncoded);
    for (const QString& part : parts) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QString::fromLatin1(QUrl::toPercentEncoding(part));
    }
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

// --- the index ---

QString CloudShare::indexPath() const
{
    return Paths::storeFolder(QStringLiteral("CloudShares")) + QStringLiteral("/index.json");
}

void CloudShare::load()
{
    const QList<CloudShareResult> stored = m_index.load(indexPath());
    const QDateTime now = m_deps.clock();
    QList<CloudShareResult> live;
    std::copy_if(stored.begin(), stored.end(), std::back_inserter(live),
                 [&](const CloudShareResult& result) { return result.expiresAt > now; });
    const bool dropped = live.size() != stored.size();
    setLinks(std::move(live));
    if (dropped)
        save();
}

void CloudShare::loadOnce()
{
    if (didLoad)
        return;
    didLoad = true;
    load();
}

void CloudShare::save()
{
    m_index.save(indexPath(), m_links);
}

QList<CloudShareResult> CloudShare::links(const TrayFile& file) const
{
    QList<CloudShareResult> byID;
    QList<CloudShareResult> byName;
    for (const CloudShareResult& result : m_links) {
        if (result.trayItemID == file.id)
            byID.append(result);
        else if (result.fileName == file.originalName)
            byName.append(result);
    }
    return byID.isEmpty() ? byName : byID;
}

qint64 CloudShare::usedBytes() const
{
    const QDateTime now = m_deps.clock();
    qint64 used = 0;
    for (const CloudShareResult& result : m_links)
        if (result.expiresAt > now)
            used += std::max<qint64>(0, result.size);
    return used;
}

QString CloudShare::usageLine() const
{
    return formatBytes(usedBytes()) + QStringLiteral(" of ") + formatBytes(poolSize);
}

// --- upload ---

void CloudShare::upload(const QString& filePath, const QString& name, const QString& password, int days,
                        const QString& emails, const std::optional<QString>& trayItemID, UploadCompletion done)
{
    beginOperation();
    setLastError(std::nullopt);
    auto fail = [&](const QString& text) {
        setLastError(text);
        endOperation();
        if (done)
            done(std::nullopt);
    };
    if (const std::optional<QString> problem = configurationProblem(notConfiguredText))
        return fail(*problem);
    if (!acceptsPassword(password))
        return fail(QStringLiteral("Password must be at least 4 characters."));
    const QFileInfo info(filePath);
    const qint64 size = info.size();
    const qint64 used = usedBytes();
    const qint64 remaining = std::max<qint64>(0, poolSize - used);
    const QString pool = formatBytes(poolSize);
    if (size <= 0)
        return fail(QStringLiteral("Could not read the file size."));
    if (size > poolSize)
        return fail(QStringLiteral("File is larger than your remaining Share storage (%1 of %2).")
                        .arg(formatBytes(remaining), pool));
    if (size > remaining)
        return fail(QStringLiteral("Worldwide Share is full (%1 of %2). Delete a link to free space.")
                        .arg(formatBytes(used), pool));
    // The file goes out from disk as the request is sent, never whole in memory.
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Could not read the file."));

    const QString boundary = QStringLiteral("TM-") + Uuid::create();
    const QString account = accountIdentifier();
    QNetworkRequest request(endpoint({QStringLiteral("api"), QStringLiteral("share"), QStringLiteral("upload")}));
    request.setTransferTimeout(uploadTimeoutMs);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    request.setRawHeader(uploadSecretHeader, uploadSecret().toUtf8());
    request.setRawHeader("x-tessermoor-tier", tier.toUtf8());
    request.setRawHeader("x-tessermoor-account", account.toUtf8());
    const QString downloadName = name.isEmpty() ? info.fileName() : name;
    QHttpMultiPart* body = multipartBody(boundary, password, days, account, emails, downloadName, file.release());
    QNetworkReply* reply = m_network.post(request, body);
    body->setParent(reply);
    m_uploadProgress.insert(reply, {0, size});
    publishUploadProgress();
    connect(reply, &QNetworkReply::uploadProgress, this, [this, reply, size](qint64 sent, qint64 total) {
        m_uploadProgress[reply] = {sent, total > 0 ? total : size};
        publishUploadProgress();
    });
    const UploadJob job{{info.fileName(), days, trayItemID, size}, std::move(done)};
    connect(reply, &QNetworkReply::finished, this, [this, reply, job] {
        reply->deleteLater();
        m_uploadProgress.remove(reply);
        publishUploadProgress();
        finishUpload(reply, job);
    });
}

void CloudShare::finishUpload(QNetworkReply* networkReply, const UploadJob& job)
{
    const ServiceReply reply = ServiceReply::from(*networkReply);
    const std::optional<CloudShareResult> made = uploadResult(reply, job.upload, m_deps.clock());
    if (!made) {
        qCWarning(lcHub).noquote() << "the share service refused an upload:" << reply.summary();
        setLastError(reply.transportError ? *reply.transportError : errorMessage(reply.object, reply.status));
        endOperation();
        if (job.done)
            job.done(std::nullopt);
        return;
    }
    const CloudShareResult& result = *made;
    QList<CloudShareResult> links = m_links;
    links.prepend(result);
    setLinks(std::move(links));
    save();
    if (!result.emailErrors.isEmpty())
        setLastError(result.emailErrors.join(QStringLiteral(" · ")));
    const QString link = result.url.toString(QUrl::FullyEncoded);
    const QString body = result.emailed.isEmpty()
        ? link
        : QStringLiteral("Emailed ") + result.emailed.join(QStringLiteral(", ")) + QStringLiteral(" · ") + link;
    m_deps.inbox->post(NotchAlert::Kind::System, QStringLiteral("Worldwide share ready"), body, true);
    endOperation();
    if (job.done)
        job.done(result);
}

// --- deletes ---

void CloudShare::wipeRemote(const QString& id, std::function<void(bool)> done)
{
    if (const std::optional<QString> problem = configurationProblem(notConfiguredText)) {
        setLastError(*problem);
        return done(false);
    }
    QNetworkRequest request(endpoint({QStringLiteral("api"), QStringLiteral("share"), id}));
    request.setTransferTimeout(deleteTimeoutMs);
    request.setRawHeader(uploadSecretHeader, uploadSecret().toUtf8());
    QNetworkReply* networkReply = m_network.deleteResource(request);
    connect(networkReply, &QNetworkReply::finished, this, [this, networkReply, done = std::move(done)] {
        networkReply->deleteLater();
        const ServiceReply reply = ServiceReply::from(*networkReply);
        if (reply.isSuccess() || reply.status == 404)
            return done(true);
        qCWarning(lcHub).noquote() << "the share service refused to delete a link:" << reply.summary();
        if (reply.transportError) {
            setLastError(*reply.transportError);
            return done(false);
        }
        setLastError(
            reply.string(QStringLiteral("error")).value_or(QStringLiteral("Delete failed (%1).").arg(reply.status)));
        done(false);
    });
}

// A link the service refused to delete stays in the list (and on screen), so
// the user can see the file is still public and try again.
void CloudShare::deleteLink(const CloudShareResult& result, std::function<void()> done)
{
    beginOperation();
    setLastError(std::nullopt);
    wipeRemote(result.id, [this, result, done = std::move(done)](bool deleted) {
        if (deleted) {
            removeLink(result.id);
            save();
            m_deps.inbox->post(NotchAlert::Kind::System, QStringLiteral("Worldwide share deleted"), result.displayName(),
                               false);
        }
        endOperation();
        if (done)
            done();
    });
}

void CloudShare::deleteLinks(const TrayFile& file, std::function<void(bool)> done)
{
    const QList<CloudShareResult> matches = links(file);
    if (matches.isEmpty()) {
        if (done)
            done(true);
        return;
    }
    beginOperation();
    setLastError(std::nullopt);
    deleteNext(matches, true, std::move(done));
}

void CloudShare::deleteNext(QList<CloudShareResult> remaining, bool allDeleted, std::function<void(bool)> done)
{
    if (remaining.isEmpty()) {
        save();
        endOperation();
        if (done)
            done(allDeleted);
        return;
    }
    const QString id = remaining.takeFirst().id;
    wipeRemote(id, [this, id, remaining, allDeleted, done = std::move(done)](bool deleted) mutable {
        if (deleted)
            removeLink(id);
        deleteNext(std::move(remaining), allDeleted && deleted, std::move(done));
    });
}

void CloudShare::removeLink(const QString& id)
{
    QList<CloudShareResult> links = m_links;
    links.removeIf([&](const CloudShareResult& result) { return result.id == id; });
    setLinks(std::move(links));
}

// --- pure pieces ---

std::optional<CloudShareResult> CloudShare::uploadResult(const ServiceReply& reply, const Upload& upload,
                                                         const QDateTime& now)
{
    const std::optional<QString> id = reply.string(QStringLiteral("id"));
    const std::optional<QUrl> url = reply.url(QStringLiteral("url"));
    if (reply.transportError || !reply.isSuccess() || !id || !url)
        return std::nullopt;
    const QJsonObject& object = *reply.object;
    CloudShareResult result;
    result.id = *id;
    result.url = CloudShareResult::storedLink(*url);
    result.fileName = upload.fileName;
    result.expiresAt = dateFromMilliseconds(object.value(QStringLiteral("expiresAt")))
                           .value_or(now.addSecs(qint64(upload.days) * 86400));
    result.emailed = stringList(object.value(QStringLiteral("emailed")));
    result.emailErrors = stringList(object.value(QStringLiteral("emailErrors")));
    result.trayItemID = upload.trayItemID;
    result.size = object.value(QStringLiteral("size")).toInteger(upload.fileSize);
    return result;
}

QString CloudShare::formatBytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("0 B");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::asprintf("%.0f KB", double(bytes) / 1024.0);
    if (bytes < 1073741824)
        return QString::asprintf("%.1f MB", double(bytes) / 1048576.0);
    return QString::asprintf("%.1f GB", double(bytes) / 1073741824.0);
}

bool CloudShare::acceptsPassword(const QString& password)
{
    return characterCount(password) >= 4;
}

QString CloudShare::errorMessage(const std::optional<QJsonObject>& object, int status)
{
    const QJsonValue error = object ? object->value(QStringLiteral("error")) : QJsonValue();
    const QString code = object ? object->value(QStringLiteral("code")).toString() : QString();
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    if (code == QLatin1String("file_too_large"))
        return QStringLiteral("File is too large for your Share plan.");
    if (code == QLatin1String("quota_exceeded"))
        return QStringLiteral("Worldwide Share storage is full.");
    return QStringLiteral("Upload failed (%1).").arg(status);
}

QByteArray CloudShare::quotedString(const QString& name)
{
    QByteArray quoted = "\"";
    for (const char byte : name.toUtf8()) {
        if (byte == '\r' || byte == '\n' || byte == '\0')
            continue;
        if (byte == '"' || byte == '\\')
            quoted += '\\';
        quoted += byte;
    }
    return quoted + '"';
}

QHttpMultiPart* CloudShare::multipartBody(const QString& boundary, const QString& password, int days,
                                          const QString& account, const QString& emails, const QString& fileName,
                                          QIODevice* file)
{
    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    body->setBoundary(boundary.toUtf8());
    auto field = [body](const QByteArray& name, const QByteArray& value) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
        part.setBody(value);
        body->append(part);
    };
    field("password", password.toUtf8());
    field("days", QByteArray::number(days));
    field("tier", tier.toUtf8());
    field("account", account.toUtf8());
    if (!emails.trimmed().isEmpty())
        field("emails", emails.toUtf8());
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quotedString(fileName));
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBodyDevice(file);
    file->setParent(body);
    body->append(filePart);
    return body;
}

// --- published state ---

void CloudShare::setLinks(QList<CloudShareResult> links)
{
    if (links == m_links)
        return;
    m_links = std::move(links);
    m_linkModel->setRows(m_links);
    Q_EMIT linksChanged();
}

void CloudShare::setLastError(const std::optional<QString>& text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void CloudShare::publishUploadProgress()
{
    qint64 sent = 0;
    qint64 total = 0;
    for (const auto& [uploadSent, uploadTotal] : std::as_const(m_uploadProgress)) {
        sent += uploadSent;
        total += uploadTotal;
    }
    const double progress = total > 0 ? std::clamp(double(sent) / double(total), 0.0, 1.0) : 0.0;
    if (progress == m_shownUploadProgress)
        return;
    m_shownUploadProgress = progress;
    Q_EMIT uploadProgressChanged();
}

void CloudShare::beginOperation()
{
    if (m_operations++ == 0)
        Q_EMIT busyChanged();
}

void CloudShare::endOperation()
{
    if (--m_operations == 0)
        Q_EMIT busyChanged();
}
