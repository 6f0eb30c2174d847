#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QObject>
#include <QStringList>
#include <QVariantList>

// Checks a list model with QAbstractItemModelTester while it changes and
// writes each of its signals as one line: "insert 0..1", "remove 2..2",
// "move 1 before 0", "change 0..0 value,note" (the roles by name), "reset".
class ModelRecorder : public QObject {
public:
    explicit ModelRecorder(QAbstractItemModel* model)
        : m_model(model)
        , m_tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            lines << QStringLiteral("insert %1..%2").arg(first).arg(last);
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
            lines << QStringLiteral("remove %1..%2").arg(first).arg(last);
        });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int, const QModelIndex&, int before) {
                    lines << QStringLiteral("move %1 before %2").arg(first).arg(before);
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                    QStringList names;
                    for (int role : roles)
                        names << QString::fromLatin1(m_model->roleNames().value(role));
                    lines << QStringLiteral("change %1..%2 %3")
                                 .arg(topLeft.row())
                                 .arg(bottomRight.row())
                                 .arg(names.join(QLatin1Char(',')));
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { lines << QStringLiteral("reset"); });
    }

    QStringList lines;

    // The lines so far; the record starts again empty.
    QStringList take() { return std::exchange(lines, {}); }

    // The value of the role called `name` in every row, in row order.
    QVariantList column(const QByteArray& name) const
    {
        const int role = m_model->roleNames().key(name, -1);
        QVariantList values;
        for (int row = 0; row < m_model->rowCount(); ++row)
            values << m_model->index(row, 0).data(role);
        return values;
    }

private:
    QAbstractItemModel* m_model;
    QAbstractItemModelTester m_tester;
};
