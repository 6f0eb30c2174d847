/*
 * Works out how to turn one ordered list of keys into another with few row changes, and numbers
 * and announces roles for the typed model in the header. edits() plays each step on its own copy
 * of the old keys, so every step is numbered against the list as the steps before it left it; the
 * model has to apply them in the order given. Both lists must hold unique keys, which uniqueKeys()
 * provides.
 */
#include "Foundation/KeyedListModel.h"

#include <QSet>

#include <algorithm>

namespace {

// Marks the members of one longest increasing subsequence of `values`.
std::vector<bool> longestIncreasing(const std::vector<int>& values)
{
    // For {2, 0, 1} the tails end as the indexes of 0 and 1; following `previous` back from the
    // last tail marks those two, and 2 is left out.
    std::vector<int> tails; // index into `values` of the smallest tail of each length
    std::vector<int> previous(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        const auto place
            = std::lower_bound(tails.begin(), tails.end(), values[std::size_t(i)],
                               [&values](int index, int value) { return values[std::size_t(index)] < value; });
        if (place != tails.begin())
            previous[std::size_t(i)] = *(place - 1);
        if (place == tails.end())
            tails.push_back(i);
        else
            *place = i;
    }
    std::vector<bool> member(values.size(), false);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[std::size_t(i)])
        member[std::size_t(i)] = true;
    return member;
}

} // namespace

QStringList KeyedListModelBase::uniqueKeys(QStringList keys)
{
    QHash<QString, int> seen;
    for (QString& key : keys) {
        // Three rows keyed "a" become "a", "a" + null + "1" and "a" + null + "2"; the null
        // character keeps the suffix apart from ordinary text.
        const int occurrence = seen[key]++;
        if (occurrence > 0)
            key += QChar(0) + QString::number(occurrence);
    }
    return keys;
}

std::vector<KeyedListModelBase::Edit> KeyedListModelBase::edits(QStringList from, const QStringList& to)
{
    std::vector<Edit> steps;
    const QSet<QString> wanted(to.cbegin(), to.cend());
    // Going from the end keeps the numbers of the rows still to be checked valid after each
    // removal.
    for (int last = int(from.size()) - 1; last >= 0; --last) {
        if (wanted.contains(from.at(last)))
            continue;
        int first = last;
        while (first > 0 && !wanted.contains(from.at(first - 1)))
            --first;
        steps.push_back({Edit::Remove, first, last});
        from.remove(first, last - first + 1);
        last = first;
    }

    // The rows that stay, in their new order; those on one longest run that
    // is already in order stay put and every other one moves.
    QHash<QString, int> kept;
    for (const QString& key : std::as_const(from))
        kept.insert(key, 0);
    QStringList order;
    for (const QString& key : to)
        if (kept.contains(key)) {
            kept[key] = int(order.size());
            order.append(key);
        }
    std::vector<int> ranks;
    ranks.reserve(std::size_t(from.size()));
    for (const QString& key : std::as_const(from))
        ranks.push_back(kept.value(key));
    const std::vector<bool> inPlace = longestIncreasing(ranks);
    QSet<QString> stable;
    for (std::size_t i = 0; i < inPlace.size(); ++i)
        if (inPlace[i])
            stable.insert(from.at(qsizetype(i)));
    // Each other row goes right after the row that precedes it in the new order.
    for (qsizetype rank = 0; rank < order.size(); ++rank) {
        if (stable.contains(order.at(rank)))
            continue;
        const int at = int(from.indexOf(order.at(rank)));
        // Ranks are handled in ascending order, so the predecessor already stands in its final
        // order when its row is looked up.
        const int after = rank == 0 ? -1 : int(from.indexOf(order.at(rank - 1)));
        if (at == after + 1)
            continue;
        // The step counts the destination before the row is taken out, QList::move after. Moving
        // row 0 behind row 2 gives the step (0, 3) but from.move(0, 2).
        steps.push_back({Edit::Move, at, after + 1});
        from.move(at, at < after ? after : after + 1);
    }

    // The kept rows are in their final order by now, so a mismatch at `first` means that a new key
    // belongs there.
    for (int first = 0; first < int(to.size()); ++first) {
        if (first < from.size() && from.at(first) == to.at(first))
            continue;
        int last = first;
        while (last + 1 < int(to.size()) && !kept.contains(to.at(last + 1)))
            ++last;
        steps.push_back({Edit::Insert, first, last});
        for (int row = first; row <= last; ++row)
            from.insert(row, to.at(row));
        first = last;
    }
    return steps;
}

int KeyedListModelBase::addRoleName(const QByteArray& name)
{
    // KeyedListModel finds a role's functions at role - firstRole, so names must be added in step
    // with its list of functions.
    const int role = firstRole + int(m_roleNames.size());
    m_roleNames.insert(role, name);
    return role;
}

void KeyedListModelBase::announceChanges(const std::vector<QList<int>>& roles)
{
    const int rows = int(roles.size());
    for (int first = 0; first < rows; ++first) {
        const QList<int>& changed = roles[std::size_t(first)];
        if (changed.isEmpty())
            continue;
        // Equal lists in rows 0, 1 and 3 with an empty one in row 2 give two signals: rows 0 to 1,
        // and row 3.
        int last = first;
        while (last + 1 < rows && roles[std::size_t(last + 1)] == changed)
            ++last;
        Q_EMIT dataChanged(index(first), index(last), changed);
        first = last;
    }
}
