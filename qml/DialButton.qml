import QtQuick 2.15

// A key of the dial pad: `key` is the tone sent, `input` what it types into
// the address field (empty for the keys that only exist during a SIP call).
RoundedButton {
    property int key: 0
    property string input: ""

    width: 70 * SCREEN_SCALE
    height: 36 * SCREEN_SCALE
}
