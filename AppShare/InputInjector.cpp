/*
 * Turns replayed remote input into X11 key, button and pointer events. Callers fetch the current
 * injector through inputInjector(); by default that is the X one, and setInputInjector() can put
 * another in its place. Key codes pass through a fixed table to keysyms, mouse events become a
 * pointer move plus a button change, and wheel deltas become clicks of the X wheel buttons. The
 * table is indexed by the key code, so its entries must keep their positions.
 */
#include "InputInjector.h"

#include "Replaceable.h"
#include "WindowServer.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The protocol's key codes follow the macOS layout; code 55 (the command
// key, which carries shortcuts there) is Control here, and the Control key
// codes 59 and 62 are the Super keys.
// clang-format off
const unsigned long kKeysyms[127] = {
    XK_a, XK_s, XK_d, XK_f, XK_h, XK_g, XK_z, XK_x,                                 // 0-7
    XK_c, XK_v, 0, XK_b, XK_q, XK_w, XK_e, XK_r,                                    // 8-15
    XK_y, XK_t, XK_1, XK_2, XK_3, XK_4, XK_6, XK_5,                                 // 16-23
    XK_equal, XK_9, XK_7, XK_minus, XK_8, XK_0, XK_bracketright, XK_o,              // 24-31
    XK_u, XK_bracketleft, XK_i, XK_p, XK_Return, XK_l, XK_j, XK_apostrophe,         // 32-39
    XK_k, XK_semicolon, XK_backslash, XK_comma, XK_slash, XK_n, XK_m, XK_period,    // 40-47
    XK_Tab, XK_space, XK_grave, XK_BackSpace, 0, XK_Escape, 0, XK_Control_L,        // 48-55
    XK_Shift_L, XK_Caps_Lock, XK_Alt_L, XK_Super_L, XK_Shift_R, XK_Alt_R, XK_Super_R, 0, // 56-63
    XK_F17, XK_KP_Decimal, 0, XK_KP_Multiply, 0, XK_KP_Add, 0, XK_Clear,            // 64-71
    XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume, XF86XK_AudioMute, XK_KP_Divide,
    XK_KP_Enter, 0, XK_KP_Subtract, XK_F18,                                         // 72-79
    XK_F19, XK_KP_Equal, XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4, XK_KP_5,      // 80-87
    XK_KP_6, XK_KP_7, XK_F20, XK_KP_8, XK_KP_9, 0, 0, 0,                            // 88-95
    XK_F5, XK_F6, XK_F7, XK_F3, XK_F8, XK_F9, 0, XK_F11,                            // 96-103
    0, XK_F13, XK_F16, XK_F14, 0, XK_F10, 0, XK_F12,                                // 104-111
    0, XK_F15, XK_Help, XK_Home, XK_Prior, XK_Delete, XK_F4, XK_End,                // 112-119
    XK_F2, XK_Next, XK_F1, XK_Left, XK_Right, XK_Down, XK_Up,                       // 120-126
};
// clang-format on

// One wheel step of the toolkit's deltas; a record never turns into more than
// kMaxWheelClicks clicks per axis.
constexpr int kWheelStep = 120;
constexpr int kMaxWheelClicks = 10;

class XInjector : public InputInjector
{
public:
    void postText(char16_t unit, bool down) override
    {
        // The text is typed whole on the press.
        if (down)
            injectText(unit);
    }
    void postVirtualKey(int code, bool down) override
    {
        // Codes without a key give 0 and are dropped, on the press and the release alike.
        if (const unsigned long sym = keysymOfVirtualKey(code))
            injectKeysym(sym, down);
    }
    void postMouse(int event, int x, int y, int) override
    {
        // The pointer moves first, so that the button acts at the event's position. A kMoved event
        // matches no case below and ends with the move.
        injectPointerMove(x, y);
        switch (event) {
        // X numbers the buttons 1 left, 2 middle and 3 right, so the protocol's other button is 2.
        // The event type alone decides; the button argument is not used.
        case kLeftDown: injectButton(1, true); break;
        case kLeftUp: injectButton(1, false); break;
        case kRightDown: injectButton(3, true); break;
        case kRightUp: injectButton(3, false); break;
        case kOtherDown: injectButton(2, true); break;
        case kOtherUp: injectButton(2, false); break;
        default: break;
        }
    }
    void postWheel(int vertical, int horizontal) override
    {
        // X reports the wheel as buttons: 4 up, 5 down, 6 left and 7 right.
        clicks(vertical, 4, 5);
        clicks(horizontal, 6, 7);
    }

private:
    static void clicks(int delta, int positive, int negative)
    {
        if (delta == 0)
            return;
        // A delta of 300 gives 2 clicks, 30 is raised to 1 so that a small turn still scrolls, and
        // 5000 is cut from 41 to 10.
        const int n = std::min(kMaxWheelClicks, std::max(1, std::abs(delta) / kWheelStep));
        for (int i = 0; i < n; ++i) {
            injectButton(delta > 0 ? positive : negative, true);
            injectButton(delta > 0 ? positive : negative, false);
        }
    }
};

// Must stay above g_injector, which is constructed from it; objects in one file are initialised in
// order of definition.
XInjector g_xInjector;
Replaceable<InputInjector> g_injector(g_xInjector);

} // namespace

unsigned long keysymOfVirtualKey(int code)
{
    // The range test guards the table's 127 entries, and gaps inside it hold 0 as well. Code 55
    // gives XK_Control_L, code 52 and code 127 give 0.
    return code >= 0 && code < 127 ? kKeysyms[code] : 0;
}

InputInjector *setInputInjector(InputInjector *injector)
{
    return g_injector.install(injector);
}

InputInjector *inputInjector()
{
    return g_injector.get();
}
