#pragma once

#include "Foundation/KeyedListModel.h"
#include "Media/ArtworkLoader.h"
#include "platform/NowPlayingSource.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>

// The track the media view shows.
struct NowPlayingInfo {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString artist MEMBER artist)
    Q_PROPERTY(QString album MEMBER album)
    Q_PROPERTY(bool isPlaying MEMBER isPlaying)
    Q_PROPERTY(QString bundleID MEMBER bundleID)
    Q_PROPERTY(QUrl artworkSource MEMBER artworkSource)

public:
    QString title;
    QString artist;
    QString album;
    bool isPlaying = false;
    QString bundleID;
    // The track's picture for views once it has loaded, else empty.
    QUrl artworkSource = {};

    bool operator==(const NowPlayingInfo&) const = default;
};

// Shows and drives the desktop's current media session: polls its track
// once a second and sends play/pause, next and previous. The session stays
// the one the user last controlled (see PlayerChoice); the others are
// listed so the user can pick one. Main thread only.
class NowPlayingStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(NowPlayingInfo info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    // Every running player, keyed by id, by name; and the one shown.
    Q_PROPERTY(KeyedListModelBase* players READ playerModel CONSTANT)
    Q_PROPERTY(QString playerID READ playerID NOTIFY infoChanged)

public:
    // `source` must outlive the store.
    explicit NowPlayingStore(NowPlayingSource& source, QObject* parent = nullptr);

    static constexpr int pollIntervalMs = 1000;
    static constexpr int toggleRefreshDelayMs = 250;
    static constexpr int skipRefreshDelayMs = 200;

    const NowPlayingInfo& info() const { return m_info; }
    bool available() const { return m_available; }
    KeyedListModel<NowPlayingPlayer>* playerModel() const { return m_playerModel; }
    const QString& playerID() const { return m_playerID; }

    // Binds to the source again and restarts the poll; safe to call often.
    Q_INVOKABLE void start();
    // Stops the poll; the last track stays shown.
    void stop();
    // Each command is followed by a refresh once the session answered it and
    // the command's refresh delay has passed.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // Shows and controls this player from now on.
    Q_INVOKABLE void choose(const QString& playerID);

    // The loaded track pictures, for the view's image provider.
    std::shared_ptr<const ArtworkCache> artworkCache() const { return m_artwork.cache(); }

Q_SIGNALS:
    // Emitted on every refresh, even when the track is unchanged.
    void infoChanged();
    void availableChanged();

private:
    void refresh();
    void apply(const std::optional<NowPlayingTrack>& track);
    void send(uint32_t command, int refreshDelayMs);
    void setAvailable(bool available);
    QUrl artworkSource() const;

    NowPlayingSource& m_source;
    NowPlayingInfo m_info;
    bool m_available = false;
    bool m_bound = false;
    QTimer m_timer;
    ArtworkLoader m_artwork;
    QString m_artUrl; // the shown track's artwork address
    QString m_playerID;
    KeyedListModel<NowPlayingPlayer>* m_playerModel;
};
