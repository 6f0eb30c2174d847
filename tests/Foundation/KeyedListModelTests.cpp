/*
 * Checks a keyed list model from two sides: the exact signals it sends for a change, and whether a
 * listener that replays those signals ends up with the model's own rows. Tests write rows as short
 * words, which rowsOf() parses, and pass them to setRows() or have updateRows() edit them in
 * place. They then compare the recorded signal lines, the model's rows and the rows of a Mirror. A
 * Mirror copies the rows when it is built and learns later changes from signals alone, so it has
 * to exist before the change under test.
 */
#include "Foundation/KeyedListModel.h"
#include "support/ModelRecorder.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

namespace {

// A row written as three characters: key, value, note ("a1x").
struct Row {
    QString key;
    QString value;
    QString note;

    bool operator==(const Row&) const = default;
};

// Empty text gives no rows, because empty parts are skipped. The word "b2y" becomes key "b", value
// "2", note "y".
QList<Row> rowsOf(const QString& text)
{
    QList<Row> rows;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        rows.append({word.mid(0, 1), word.mid(1, 1), word.mid(2, 1)});
    return rows;
}

struct Model : KeyedListModel<Row> {
    // The key alone identifies a row, so "a1x" and "a9q" are the same row with a changed value and
    // note.
    Model()
        : KeyedListModel<Row>([](const Row& row) { return row.key; })
    {
        addRole("key", &Row::key);
        addRole("value", &Row::value);
        // Passes a callable where the two roles above pass member pointers, so both forms of
        // addRole() are exercised.
        addRole("note", [](const Row& row) { return row.note; });
    }
};

// The rows as a view keeps them, from the model's signals alone.
struct Mirror : QObject {
    // Held by reference, so the model must outlive the mirror; the tests declare the model first
    // for that reason.
    const Model& model;
    QList<Row> rows;

    explicit Mirror(const Model& watched)
        : model(watched)
        , rows(watched.rows())
    {
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            // Ascending order puts each row straight at its final index. The rows are read while
            // the signal is delivered, so the model must already hold them at these indexes.
            for (int row = first; row <= last; ++row)
                rows.insert(row, read(row));
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { rows.remove(first, last - first + 1); });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int, const QModelIndex&, int before) {
                    // Qt gives the target as a position counted before the row is taken out, while
                    // QList::move() wants the final index. So "move 0 before 3" becomes
                    // rows.move(0, 2), and "move 2 before 0" stays rows.move(2, 0). The last index
                    // is ignored, so a move signal has to cover a single row.
                    rows.move(first, before > first ? before - 1 : before);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    // Whole rows are reread whichever roles the signal names; a wrong role list
                    // shows up only in the recorder's lines.
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                        rows[row] = read(row);
                });
    }

    Row read(int row) const
    {
        // Reads through role ids and data() as a view would, not through rows(), so a broken role
        // shows up as a differing row.
        const QModelIndex index = model.index(row);
        return {index.data(model.role("key")).toString(), index.data(model.role("value")).toString(),
                index.data(model.role("note")).toString()};
    }
};

} // namespace

class KeyedListModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Expected lines stand in the order the signals are sent, and ranges include both ends. The
    // indexes in a line refer to the list as the lines before it left it.
    void setRowsReportsRowByRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unchanged") << "a1x b2y"
                                   << "a1x b2y" << QStringList{};
        QTest::newRow("first rows") << ""
                                    << "a1x b2y" << QStringList{"insert 0..1"};
        QTest::newRow("emptied") << "a1x b2y"
                                 << "" << QStringList{"remove 0..1"};
        QTest::newRow("prepend") << "a1x b2y"
                                 << "c3z a1x b2y" << QStringList{"insert 0..0"};
        QTest::newRow("append") << "a1x"
                                << "a1x b2y c3z" << QStringList{"insert 1..2"};
        QTest::newRow("middle removed") << "a1x b2y c3z d4w"
                                        << "a1x d4w" << QStringList{"remove 1..2"};
        // Runs go from back to front: taking out c and d at 2..3 first leaves a still at index 0.
        QTest::newRow("two runs removed") << "a1x b2y c3z d4w"
                                          << "b2y" << QStringList{"remove 2..3", "remove 0..0"};
        QTest::newRow("last to first") << "a1x b2y c3z"
                                       << "c3z a1x b2y" << QStringList{"move 2 before 0"};
        QTest::newRow("first to last") << "a1x b2y c3z"
                                       << "b2y c3z a1x" << QStringList{"move 0 before 3"};
        QTest::newRow("swap") << "a1x b2y"
                              << "b2y a1x" << QStringList{"move 0 before 2"};
        QTest::newRow("one role") << "a1x b2y"
                                  << "a1x b5y" << QStringList{"change 1..1 value"};
        QTest::newRow("two roles") << "a1x b2y"
                                   << "a9q b2y" << QStringList{"change 0..0 value,note"};
        QTest::newRow("neighbours share one signal") << "a1x b2y c3z"
                                                     << "a1q b2q c3z" << QStringList{"change 0..1 note"};
        // Traced: a b c d loses 1..2 and is a d; moving 0 before 2 gives d a; inserting at 1 gives
        // d e a; then a, now at 2, changes its note from x to q.
        QTest::newRow("everything at once")
            << "a1x b2y c3z d4w"
            << "d4w e5v a1q" << QStringList{"remove 1..2", "move 0 before 2", "insert 1..1", "change 2..2 note"};
        // Rows with an equal key pair up in order of appearance, so the two old rows change in
        // place instead of moving, and the third "a" is an insert.
        QTest::newRow("repeated key") << "a1x a2y"
                                      << "a2y a1x a3z" << QStringList{"insert 2..2", "change 0..1 value,note"};
    }

    void setRowsReportsRowByRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, expected);
        Model model;
        ModelRecorder recorder(&model);
        model.setRows(rowsOf(before));
        // Drops the signals of the first fill, so that only the second setRows() is compared.
        recorder.take();
        Mirror mirror(model);
        model.setRows(rowsOf(after));
        QCOMPARE(recorder.lines, expected);
        QCOMPARE(model.rows(), rowsOf(after));
        QCOMPARE(mirror.rows, rowsOf(after));
    }

    // Random lists of up to 26 rows: a view that follows only the signals
    // ends with exactly the model's rows.
    void anyChangeKeepsAViewInStep()
    {
        // A fixed seed gives the same lists on each run, so a failing round can be repeated.
        QRandomGenerator random(20240611);
        const auto randomRows = [&random] {
            QStringList keys;
            for (char key = 'a'; key <= 'z'; ++key)
                keys << QString(QLatin1Char(key));
            QList<Row> rows;
            const int size = int(random.bounded(27));
            for (int i = 0; i < size; ++i) {
                // Taking the key out keeps keys unique within a list. With at most 26 rows,
                // bounded() is never asked for a range of 0.
                const QString key = keys.takeAt(random.bounded(keys.size()));
                // So few values and notes make a key that survives a round come out sometimes
                // changed, sometimes not.
                rows.append({key, QString::number(random.bounded(3)), QString::number(random.bounded(2))});
            }
            return rows;
        };
        Model model;
        ModelRecorder recorder(&model);
        Mirror mirror(model);
        for (int round = 0; round < 300; ++round) {
            const QList<Row> next = randomRows();
            model.setRows(next);
            QCOMPARE(model.rows(), next);
            QCOMPARE(mirror.rows, next);
            QCOMPARE(model.count(), int(next.size()));
        }
        // The recorder is not emptied between rounds, so this covers all 300 of them.
        QVERIFY(!recorder.lines.contains(QStringLiteral("reset")));
    }

    void updateRowsAnnouncesOnlyTheGivenRoleForChangedRows()
    {
        Model model;
        ModelRecorder recorder(&model);
        model.setRows(rowsOf("a1x b2y c3z d4w"));
        recorder.take();
        Mirror mirror(model);
        // The callback's result says whether it changed the row: a and c are declined, b and d are
        // edited.
        model.updateRows({model.role("note")}, [](Row& row) {
            if (row.key == QLatin1String("a") || row.key == QLatin1String("c"))
                return false;
            row.note = QStringLiteral("n");
            return true;
        });
        // Rows 1 and 3 are not neighbours, so they need two signals.
        QCOMPARE(recorder.take(), (QStringList{"change 1..1 note", "change 3..3 note"}));
        QCOMPARE(mirror.rows, rowsOf("a1x b2n c3z d4n"));
        model.updateRows({model.role("note")}, [](Row&) { return false; });
        QVERIFY(recorder.lines.isEmpty());
    }

    void countFollowsTheRows()
    {
        Model model;
        QSignalSpy counted(&model, &KeyedListModelBase::countChanged);
        model.setRows(rowsOf("a1x b2y"));
        model.setRows(rowsOf("a1x b3y"));
        model.setRows(rowsOf("b3y"));
        // The count goes 0 to 2, stays 2 while only a value changes, then drops to 1: two signals
        // for three calls.
        QCOMPARE(counted.count(), 2);
        QCOMPARE(model.property("count").toInt(), 1);
        QCOMPARE(model.indexOf(QStringLiteral("b")), 0);
        QCOMPARE(model.indexOf(QStringLiteral("a")), -1);
        QCOMPARE(model.roleNames().value(model.role("value")), QByteArray("value"));
    }
};

TESSERMOOR_TEST_MAIN(KeyedListModelTests)
#include "KeyedListModelTests.moc"
