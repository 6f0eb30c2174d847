#pragma once

#include <QSet>
#include <QString>

#include <vector>

// Which of the running media players the media view follows: the one the
// user last controlled, for as long as it runs; when the user has
// controlled none that still runs, the last one to start playing; else
// one that plays, else the first. A player that pauses therefore stays in
// view, and the next press of play reaches it again.
class PlayerChoice {
public:
    struct Seen {
        QString id;
        bool isPlaying = false;
    };

    // The player to show among `players` (in a stable order), seen now;
    // empty when there is none.
    QString choose(const std::vector<Seen>& players);
    // The user controlled (or picked) this player.
    void controlled(const QString& id);

private:
    QString m_kept;
    bool m_byUser = false;
    QSet<QString> m_playing; // as last seen
};
