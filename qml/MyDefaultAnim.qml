import QtQuick 2.15

NumberAnimation {
    duration: 200
    easing.type: Easing.InOutQuad
}
