#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// What KeyedListModel<Row> shares whatever its rows are: the role names, the
// count and the edit steps that turn one list of keys into another.
class KeyedListModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Roles are numbered from here in the order they are added.
    static constexpr int firstRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    QHash<int, QByteArray> roleNames() const override { return m_roleNames; }
    int count() const { return rowCount(); }
    // The role called `name`, or -1.
    int role(const QByteArray& name) const { return m_roleNames.key(name, -1); }

    // One structural step: rows [first, last] removed; `count` rows of the
    // new list, from `first` on, inserted at `first`; row `first` moved so
    // that it lands before row `last` of the list as it was before the move
    // (the numbering of beginMoveRows).
    struct Edit {
        enum Kind { Remove, Insert, Move };
        Kind kind;
        int first;
        int last;

        bool operator==(const Edit&) const = default;
    };
    // The fewest moves, and removals and insertions of whole runs, that turn
    // rows keyed `from` into rows keyed `to`: removals first (from the end),
    // then moves, then insertions. Keys are unique in each list.
    static std::vector<Edit> edits(QStringList from, const QStringList& to);
    // The keys made unique: a key's second and later occurrences get a
    // suffix, so lists read from a damaged file still diff row by row.
    static QStringList uniqueKeys(QStringList keys);

Q_SIGNALS:
    void countChanged();

protected:
    int addRoleName(const QByteArray& name);
    // Announces `roles[i]` for every row i whose list is not empty, one
    // dataChanged per run of neighbouring rows with the same roles.
    void announceChanges(const std::vector<QList<int>>& roles);

private:
    QHash<int, QByteArray> m_roleNames;
};

// A list model of `Row` records identified by a key (their id), for views.
// `setRows` compares the new list with the current one by key and reports
// the difference row by row: removals, moves, insertions and, for rows that
// stay, dataChanged with only the roles whose values differ. Each role is a
// projection of the row; its values are compared with the projection's own
// operator==. Main thread only.
template<typename Row> class KeyedListModel : public KeyedListModelBase {
public:
    using KeyOf = std::function<QString(const Row&)>;

    explicit KeyedListModel(KeyOf key, QObject* parent = nullptr)
        : KeyedListModelBase(parent)
        , m_key(std::move(key))
    {}

    // Adds a role `name` whose value is `project(row)` (a member pointer or
    // a callable); returns its role number.
    template<typename Projection> int addRole(const QByteArray& name, Projection project)
    {
        using Value = std::decay_t<std::invoke_result_t<Projection, const Row&>>;
        m_roles.push_back({
            [project](const Row& row) { return QVariant::fromValue<Value>(std::invoke(project, row)); },
            [project](const Row& a, const Row& b) { return std::invoke(project, a) == std::invoke(project, b); },
        });
        return addRoleName(name);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const std::size_t column = std::size_t(role - firstRole);
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
            || column >= m_roles.size())
            return {};
        return m_roles[column].value(m_rows.at(index.row()));
    }

    const QList<Row>& rows() const { return m_rows; }
    // The row whose key is `key`, or -1.
    int indexOf(const QString& key) const
    {
        for (qsizetype row = 0; row < m_rows.size(); ++row)
            if (m_key(m_rows.at(row)) == key)
                return int(row);
        return -1;
    }

    void setRows(const QList<Row>& next)
    {
        const int before = int(m_rows.size());
        if (!sameKeys(next)) {
            QStringList from;
            from.reserve(m_rows.size());
            for (const Row& row : std::as_const(m_rows))
                from.append(m_key(row));
            QStringList to;
            to.reserve(next.size());
            for (const Row& row : next)
                to.append(m_key(row));
            for (const Edit& edit : edits(uniqueKeys(from), uniqueKeys(to)))
                apply(edit, next);
        }
        // The rows now stand where they stand in `next`.
        std::vector<QList<int>> changed(std::size_t(next.size()));
        bool any = false;
        for (qsizetype row = 0; row < next.size(); ++row) {
            changed[std::size_t(row)] = changedRoles(m_rows.at(row), next.at(row));
            any = any || !changed[std::size_t(row)].isEmpty();
        }
        m_rows = next;
        if (any)
            announceChanges(changed);
        if (before != int(m_rows.size()))
            Q_EMIT countChanged();
    }

    // Lets `update(row)` change rows in place; it returns whether it changed
    // the row, and changed rows announce `roles` only. For frequent updates
    // of one field (a level meter) without building a new list.
    template<typename Update> void updateRows(const QList<int>& roles, Update update)
    {
        std::vector<QList<int>> changed;
        bool any = false;
        for (qsizetype row = 0; row < m_rows.size(); ++row) {
            if (!update(m_rows[row]))
                continue;
            if (!any)
                changed.resize(std::size_t(m_rows.size()));
            changed[std::size_t(row)] = roles;
            any = true;
        }
        if (any)
            announceChanges(changed);
    }

private:
    struct RoleFunctions {
        std::function<QVariant(const Row&)> value;
        std::function<bool(const Row&, const Row&)> same;
    };

    bool sameKeys(const QList<Row>& next) const
    {
        if (next.size() != m_rows.size())
            return false;
        for (qsizetype row = 0; row < next.size(); ++row)
            if (m_key(next.at(row)) != m_key(m_rows.at(row)))
                return false;
        return true;
    }

    QList<int> changedRoles(const Row& before, const Row& after) const
    {
        QList<int> roles;
        if (before == after)
            return roles;
        for (std::size_t column = 0; column < m_roles.size(); ++column)
            if (!m_roles[column].same(before, after))
                roles.append(firstRole + int(column));
        return roles;
    }

    void apply(const Edit& edit, const QList<Row>& next)
    {
        switch (edit.kind) {
        case Edit::Remove:
            beginRemoveRows({}, edit.first, edit.last);
            m_rows.remove(edit.first, edit.last - edit.first + 1);
            endRemoveRows();
            break;
        case Edit::Insert:
            beginInsertRows({}, edit.first, edit.last);
            for (int row = edit.first; row <= edit.last; ++row)
                m_rows.insert(row, next.at(row));
            endInsertRows();
            break;
        case Edit::Move:
            beginMoveRows({}, edit.first, edit.first, {}, edit.last);
            m_rows.move(edit.first, edit.last > edit.first ? edit.last - 1 : edit.last);
            endMoveRows();
            break;
        }
    }

    KeyOf m_key;
    std::vector<RoleFunctions> m_roles;
    QList<Row> m_rows;
};
