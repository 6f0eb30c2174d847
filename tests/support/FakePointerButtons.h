#pragma once

#include "platform/PointerButtons.h"

// The primary button is down exactly when the test says so.
class FakePointerButtons : public PointerButtons {
public:
    bool down = false;
    bool primaryDown() override { return down; }
};
