/*
 * Polls a media source and turns its answers into the properties that views bind to. A timer tick,
 * a chosen player or a finished command leads to refresh(), whose answer arrives in apply(); that
 * rewrites the track, the player rows and the artwork address, and asks the loader for the
 * picture. The picture may come later, so its URL is worked out again when the loader settles the
 * shown address. Until start() has bound the source, refresh() applies the empty state.
 */
#include "Media/NowPlayingStore.h"

#include "Foundation/ImageSources.h"
#include "Foundation/MainQueue.h"

#include <QPointer>

#include <memory>

NowPlayingStore::NowPlayingStore(NowPlayingSource& source, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_playerModel(new KeyedListModel<NowPlayingPlayer>(&NowPlayingPlayer::id, this))
{
    m_playerModel->addRole("id", &NowPlayingPlayer::id);
    m_playerModel->addRole("name", &NowPlayingPlayer::name);
    m_playerModel->addRole("isPlaying", &NowPlayingPlayer::isPlaying);
    m_playerModel->addRole("iconSource", [](const NowPlayingPlayer& player) {
        return player.desktopFile.isEmpty() ? QUrl() : ImageSources::url(ImageSources::appIcon, player.desktopFile);
    });
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &NowPlayingStore::refresh);
    connect(&m_artwork, &ArtworkLoader::settled, this, [this](const QString& address) {
        // The picture may belong to a track that is no longer shown; it stays in the cache but
        // must not touch the current info.
        if (address != m_artUrl)
            return;
        m_info.artworkSource = artworkSource();
        Q_EMIT infoChanged();
    });
}

void NowPlayingStore::start()
{
    MainQueue::assertMainThread();
    m_bound = m_source.bind();
    setAvailable(m_bound);
    m_timer.start(); // restarting replaces the running poll
    refresh();
}

void NowPlayingStore::stop()
{
    MainQueue::assertMainThread();
    m_timer.stop();
}

void NowPlayingStore::toggle()
{
    send(NowPlayingSource::togglePlayPause, toggleRefreshDelayMs);
}

void NowPlayingStore::next()
{
    send(NowPlayingSource::nextTrack, skipRefreshDelayMs);
}

void NowPlayingStore::previous()
{
    send(NowPlayingSource::previousTrack, skipRefreshDelayMs);
}

void NowPlayingStore::choose(const QString& playerID)
{
    MainQueue::assertMainThread();
    if (!m_bound)
        return;
    m_source.choose(playerID);
    refresh();
}

void NowPlayingStore::send(uint32_t command, int refreshDelayMs)
{
    MainQueue::assertMainThread();
    // The refresh that follows shows the state after the command: it waits
    // for the session's answer (or its timeout) as well as the short delay.
    auto waits = std::make_shared<int>(m_bound ? 2 : 1);
    QPointer<NowPlayingStore> self(this);
    // Bound, a toggle starts at 2: the answer and the 250 ms delay each take one, and whichever
    // comes last refreshes. Unbound, the count is 1 and the delay alone refreshes.
    const auto arrived = [self, waits] {
        if (--*waits == 0 && self)
            self->refresh();
    };
    if (m_bound)
        m_source.sendCommand(command, arrived);
    MainQueue::after(refreshDelayMs, this, arrived);
}

void NowPlayingStore::refresh()
{
    if (!m_bound) {
        apply(std::nullopt);
        return;
    }
    // The source outlives the store, so an answer may arrive after the store is gone; the guarded
    // pointer is null then.
    QPointer<NowPlayingStore> self(this);
    m_source.requestInfo([self](std::optional<NowPlayingTrack> track) {
        if (self)
            self->apply(track);
    });
}

void NowPlayingStore::apply(const std::optional<NowPlayingTrack>& track)
{
    if (!track) {
        m_info = NowPlayingInfo();
    } else {
        // The placeholder is for a session without a title; with no session at all the title stays
        // empty.
        m_info.title = track->title.isEmpty() ? QStringLiteral("Not playing") : track->title;
        m_info.artist = track->artist;
        m_info.album = track->album;
        // A paused player has rate 0 and normal speed is 1; the small margin keeps a rate of
        // almost zero from counting as playing.
        m_info.isPlaying = track->playbackRate > 0.01;
        m_info.bundleID = track->bundleID;
    }
    m_playerID = track ? track->playerID : QString();
    const std::vector<NowPlayingPlayer> players = m_bound ? m_source.players() : std::vector<NowPlayingPlayer>();
    m_playerModel->setRows(QList<NowPlayingPlayer>(players.cbegin(), players.cend()));
    m_artUrl = track ? track->artUrl : QString();
    // Calling this on every poll is cheap, as a known or pending address returns at once. A cached
    // picture shows up in the next line already, a new one through the settled handler.
    m_artwork.load(m_artUrl);
    m_info.artworkSource = artworkSource();
    Q_EMIT infoChanged();
}

QUrl NowPlayingStore::artworkSource() const
{
    // Still loading and failed look the same here, so views get an empty URL in both cases.
    if (m_artUrl.isEmpty() || m_artwork.cache()->image(m_artUrl).isNull())
        return {};
    return ImageSources::url(ImageSources::mediaArtwork, m_artUrl);
}

void NowPlayingStore::setAvailable(bool available)
{
    // Repeated calls to start() with the same outcome emit nothing.
    if (m_available == available)
        return;
    m_available = available;
    Q_EMIT availableChanged();
}
