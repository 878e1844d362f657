import QtQuick 2.12

// The sharer's cursor drawn over the shared picture.
Image {
    id: cursorImage

    property point cursorPos: Qt.point(0, 0)
    property point cursorOffs: Qt.point(0, 0)
    property real scale: 1
    readonly property string cursorUrl: "image://myimageprovider/cursor.png"

    // Only an enabled picture asks the provider.
    source: enabled ? cursorUrl : ""
    cache: false
    x: (cursorPos.x - cursorOffs.x) / scale
    y: (cursorPos.y - cursorOffs.y) / scale
    width: sourceSize.width / scale
    height: sourceSize.height / scale
    visible: cursorPos.x !== 0 && cursorPos.y !== 0
    Behavior on x { NumberAnimation { duration: 400 } }
    Behavior on y { NumberAnimation { duration: 400 } }

    // Asks the provider again for the current cursor.
    function reload() {
        source = ""
        source = Qt.binding(function () { return enabled ? cursorUrl : "" })
    }
}
