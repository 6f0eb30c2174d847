#pragma once

#include <QString>

// Advice sentences that depend on the platform the program runs on.
namespace PlatformAdvice {

// Follows the description of a failed audio capture.
QString audioCapture();
// Precedes the description of a failed login-item change.
QString loginItemFailed();
// Shown when the login item is registered but still waits for the user.
QString loginItemNeedsApproval();

} // namespace PlatformAdvice
