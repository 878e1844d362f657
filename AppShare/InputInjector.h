#pragma once
// Where replayed remote input goes: the window server's input (XTest) unless
// a test installs its own. Keys come as virtual key codes of the sharing
// protocol's key table (the macOS layout codes), mouse events with their
// event type and button as the protocol names them.

#include <cstdint>

class InputInjector
{
public:
    // Mouse event types.
    enum MouseEvent : int {
        kLeftDown = 1,
        kLeftUp = 2,
        kRightDown = 3,
        kRightUp = 4,
        kMoved = 5,
        kOtherDown = 25,
        kOtherUp = 26,
    };
    enum Button : int { kLeft = 0, kRight = 1, kCenter = 2 };

    virtual ~InputInjector() = default;
    // One UTF-16 unit as text; `down` false for the key's release.
    virtual void postText(char16_t unit, bool down) = 0;
    virtual void postVirtualKey(int code, bool down) = 0;
    // At (x, y) in screen coordinates.
    virtual void postMouse(int event, int x, int y, int button) = 0;
    // Line units; positive vertical scrolls up, positive horizontal left.
    virtual void postWheel(int vertical, int horizontal) = 0;
};

// Installs another injector (null: the window server's again) and returns the previous one.
InputInjector *setInputInjector(InputInjector *injector);
InputInjector *inputInjector();

// The X keysym a virtual key code stands for; 0 for none.
unsigned long keysymOfVirtualKey(int code);
