/*
 * Tells whether the left mouse button is down, from the state Qt keeps for the GUI application.
 */
#include "platform/linux/DesktopServices.h"

#include "platform/PointerButtons.h"

#include <QGuiApplication>

namespace {

class DesktopPointerButtons : public PointerButtons {
public:
    bool primaryDown() override
    {
        // The cast gives null for a plain QCoreApplication and for no application.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return false;
        return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
    }
};

} // namespace

std::unique_ptr<PointerButtons> DesktopServices::pointerButtons()
{
    return std::make_unique<DesktopPointerButtons>();
}
