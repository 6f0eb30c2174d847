/*
 * Answers a clicked banner by making alerts the active module before posting the notification,
 * whatever identifier the banner had.
 */
#include "Notifications/NotchNotificationDelegate.h"

#include "Foundation/NotificationCenter.h"
#include "Notifications/NotchInboxStore.h"
#include "UI/IslandChrome.h"

namespace NotchNotificationDelegate {

void didReceive(const QString&)
{
    IslandChrome::shared().setActiveModule(IslandModule::alerts);
    NotificationCenter::shared().post(openAlertsNotification);
}

} // namespace NotchNotificationDelegate
