#pragma once

#include <QString>

// What happens when the user clicks one of our banners.
namespace NotchNotificationDelegate {

// Selects the alerts module and posts openAlertsNotification, so the island
// opens on the inbox.
void didReceive(const QString& identifier);

} // namespace NotchNotificationDelegate
