#pragma once

#include "Clipboard/ClipboardStore.h"
#include "Foundation/Preferences.h"
#include "Share/CloudShare.h"
#include "Hub/LocalHub.h"
#include "Share/ShareActions.h"
#include "Alerts/NotchInboxStore.h"
#include "Tray/FileTrayStore.h"
#include "support/FakeNetworkInterfaces.h"
#include "support/FakePasteboard.h"
#include "support/FakeSystemNotifications.h"
#include "support/FakeThumbnailer.h"
#include "support/FakeWebService.h"
#include "support/FakeWorkspace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The sharing stores on fakes: the file tray, the cloud links talking to the
// fake web service, a real local hub on loopback, the clipboard history
// polling the fake pasteboard, and the share actions over them. For tests
// that link tm_Hub and tm_Clipboard.
struct ShareRig {
    static inline const QByteArray secret = "share-rig-secret";

    QTemporaryDir files;
    FakeWebService service;
    FakePasteboard pasteboard;
    FakeThumbnailer thumbnailer;
    FakeSystemNotifications notifications;
    FakeNetworkInterfaces interfaces;
    FakeWorkspace workspace;
    Preferences preferences{files.filePath(QStringLiteral("share.conf"))};
    NotchInboxStore inbox{notifications};
    FileTrayStore tray{{&pasteboard, &thumbnailer, &inbox, &workspace}};
    CloudShare cloud{{&preferences, &inbox, [] { return QDateTime::currentDateTimeUtc(); }}};
    LocalHub hub{interfaces, preferences};
    ClipboardStore clipboard{pasteboard, ClipboardStore::Timing{20, 1200}};
    ShareActions actions{{&hub, &cloud, &tray, &pasteboard}};

    ShareRig()
    {
        service.setSecret(secret);
        preferences.setValue(CloudShare::baseKey, service.baseUrl().toString());
        preferences.setValue(CloudShare::secretKey, QString::fromUtf8(secret));
    }
    ~ShareRig()
    {
        clipboard.stop();
        hub.stop();
    }

    // Copies a new file with these contents into the tray; its tray entry.
    TrayFile addToTray(const QString& name, const QByteArray& contents)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        file.close();
        tray.ingest({QUrl::fromLocalFile(path)});
        QTest::qWaitFor([this] { return !tray.copying(); }, 15000); // copied in on a worker
        for (const TrayFile& item : tray.items())
            if (item.originalName == name)
                return item;
        return {};
    }

    bool hubRunning()
    {
        hub.start();
        return QTest::qWaitFor([&] { return hub.isRunning(); }, 15000);
    }
};
