// Another program's window for the island's tests: it shows itself at the
// geometry given and reports on standard output each left press it receives
// ("press X Y", global pixels). Given files, a press starts dragging them
// (a file manager's drag, over XDND) and "dropped ACTION" reports how the
// drag ended. Files dropped on it are reported as "received URL", one a
// line; "over" reports each position of a drag of files over it, after its
// answer to the dragging program was sent. Each key pressed in it is
// reported as "key TEXT".
//
// Usage: panel_test_window WIDTHxHEIGHT+X+Y [FILE…]
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class TestWindow : public QWidget {
public:
    explicit TestWindow(QList<QUrl> files)
        : m_files(std::move(files))
    {
        setWindowTitle(QStringLiteral("Tessermoor test window"));
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        // The answer to a position goes out when this handler returns, so
        // the line is written on the next turn of the loop, after it.
        QMetaObject::invokeMethod(
            this,
            [] {
                std::printf("over\n");
                std::fflush(stdout);
            },
            Qt::QueuedConnection);
    }

    void dropEvent(QDropEvent* event) override
    {
        for (const QUrl& url : event->mimeData()->urls())
            std::printf("received %s\n", url.toEncoded().constData());
        std::fflush(stdout);
        event->acceptProposedAction();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        std::printf("key %s\n", qPrintable(event->text()));
        std::fflush(stdout);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint at = event->globalPosition().toPoint();
        std::printf("press %d %d\n", at.x(), at.y());
        std::fflush(stdout);
        if (m_files.isEmpty())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_files);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("dropped %s\n", action == Qt::CopyAction ? "copy" : "none");
        std::fflush(stdout);
    }

private:
    QList<QUrl> m_files;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    QList<QUrl> files;
    for (const QString& file : arguments.mid(2))
        files << QUrl::fromLocalFile(file);
    TestWindow window(files);
    // "WxH+X+Y"
    const QStringList parts = arguments[1].split(QRegularExpression(QStringLiteral("[x+]")));
    if (parts.size() != 4)
        return 2;
    window.setGeometry(parts[2].toInt(), parts[3].toInt(), parts[0].toInt(), parts[1].toInt());
    window.show();
    return QApplication::exec();
}
