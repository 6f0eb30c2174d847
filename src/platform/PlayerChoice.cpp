/*
 * Follows one player across successive lists. Each choose compares the new list with the players
 * that were playing at the previous call, and controlled pins a player until a list no longer
 * holds it.
 */
#include "platform/PlayerChoice.h"

#include <algorithm>

QString PlayerChoice::choose(const std::vector<Seen>& players)
{
    QString started;
    QSet<QString> playing;
    for (const Seen& player : players) {
        if (!player.isPlaying)
            continue;
        playing.insert(player.id);
        // Playing now but not last time counts as started; when several start at once, the first
        // listed wins.
        if (started.isEmpty() && !m_playing.contains(player.id))
            started = player.id;
    }
    m_playing = playing;
    const auto runs = [&players](const QString& id) {
        return std::any_of(players.cbegin(), players.cend(), [&id](const Seen& player) { return player.id == id; });
    };
    if (!runs(m_kept)) {
        m_kept.clear();
        m_byUser = false;
    }
    if (!m_byUser && !started.isEmpty())
        m_kept = started;
    if (m_kept.isEmpty() && !players.empty()) {
        const auto first = std::find_if(players.cbegin(), players.cend(), [](const Seen& player) { return player.isPlaying; });
        m_kept = first != players.cend() ? first->id : players.front().id;
    }
    return m_kept;
}

void PlayerChoice::controlled(const QString& id)
{
    if (id.isEmpty())
        return;
    m_kept = id;
    m_byUser = true;
}
