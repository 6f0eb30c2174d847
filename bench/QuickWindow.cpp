// The baseline of bench/idle: the smallest Qt Quick program with a window,
// a frameless QQuickView showing one black rectangle with a line of text.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    view.setColor(Qt::transparent);
    view.setTitle(QStringLiteral("Quick window"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\n"
                      "Rectangle { color: \"black\"; radius: 8\n"
                      "  Text { anchors.centerIn: parent; text: \"Quick window\"; color: \"white\" } }\n",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root)
        return 1;
    view.setContent(QUrl(), &component, root);
    view.setGeometry(536, 0, 208, 32);
    view.show();
    return QGuiApplication::exec();
}
