import QtQuick 2.15
import "Style.js" as Style

// A row of a FoldableList that folds away when not shown.
FocusScope {
    id: entry

    property bool show: true
    property bool isSelected: false

    width: ListView.view ? ListView.view.width : implicitWidth
    height: show ? implicitHeight : 0
    visible: height > 0
    z: height === implicitHeight ? 1 : -1
    clip: height < implicitHeight

    Behavior on height {
        enabled: !(entry.ListView.view && entry.ListView.view.moving)
        NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: Math.ceil(0.5 * SCREEN_SCALE)
        color: entry.isSelected ? Style.listHighlightColor : Style.listBGColor
        Behavior on color { ColorAnimation { duration: 150 } }
    }
}
