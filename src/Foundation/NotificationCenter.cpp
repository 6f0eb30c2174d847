/*
 * Relays each posted name to whatever is connected to the shared object.
 */
#include "Foundation/NotificationCenter.h"

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString& name)
{
    Q_EMIT posted(name);
}
