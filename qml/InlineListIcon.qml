import QtQuick 2.15

MyImage {
    id: icon

    property bool show: true
    property bool anima: true
    property alias mouse: area
    property alias toolTip: area.text

    width: 32 * SCREEN_SCALE
    height: 32 * SCREEN_SCALE
    anchors.margins: 5 * SCREEN_SCALE
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    Behavior on opacity { NumberAnimation { duration: 150 } }

    states: State {
        name: "hidden"
        when: !icon.show
        PropertyChanges { target: icon; width: 0 }
    }
    transitions: Transition {
        enabled: icon.anima
        NumberAnimation { property: "width"; duration: 150; easing.type: Easing.InOutQuad }
    }

    ClickHighlight {
        source: icon
        spread: 0.55
        maxOpacity: icon.opacity
        show: area.pressed
    }

    ToolTipArea {
        id: area
        acceptPresses: true
        // Icons without a tool tip are known by their object name.
        Accessible.name: text !== "" ? text : icon.objectName
        anchors.margins: icon.show ? -5 * SCREEN_SCALE : 0
    }
}
