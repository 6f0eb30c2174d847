#pragma once

// The state of the pointer's buttons right now.
class PointerButtons {
public:
    virtual ~PointerButtons() = default;

    // The primary (usually left) button is held down. Always false without a
    // graphical application.
    virtual bool primaryDown() = 0;
};
