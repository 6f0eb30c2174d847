#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// What the island's views ask of whoever shows them: the ear's menu, "Quit"
// and files dropped on the ear. The island's controller answers them; view
// tests answer them with a stand-in that counts.
class IslandCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Handed to the root view by the island's controller")

public:
    using QObject::QObject;

    // The ear's context menu, at the pointer.
    Q_INVOKABLE virtual void showEarMenu() = 0;
    // The footer's "Quit".
    Q_INVOKABLE virtual void quit() = 0;
    // Files dropped on the ear; false when none of `urls` is a local file.
    Q_INVOKABLE virtual bool dropFiles(const QList<QUrl>& urls) = 0;
};
