import QtQuick 2.12
import QtQuick.Window 2.12

// The conference view: button column, mute buttons, floating panels, the
// content space and the status overlay. The editions differ only in the
// content space they load.
Item {
    id: main

    property string contentSpaceSource: "MainContentSpace.qml"
    property bool debugRect: false
    readonly property bool portraitScreen: Screen.orientation === Qt.PortraitOrientation
                                           || Screen.orientation === Qt.InvertedPortraitOrientation
    readonly property real buttonSpace: buttonColumn.horizontalButtons ? width : height
    property real iconScale: buttonSpace > 512 * SCREEN_SCALE ? 1
                             : buttonSpace > 400 * SCREEN_SCALE ? 0.75
                             : SCREEN_SCALE > 1 ? 2 / 3 : 0.5
    readonly property Item mainContentSpace: contentLoader.item

    anchors.fill: parent
    opacity: 0
    Behavior on opacity { MyDefaultAnim {} }
    Behavior on iconScale { NumberAnimation { duration: 200 } }

    Component.onCompleted: {
        if (typeof topLevel !== "undefined") {
            topLevel.showStatus("")
            if (topLevel.korvanLogo)
                topLevel.korvanLogo.opacity = 0
            else if (typeof korvanLogo !== "undefined")
                korvanLogo.opacity = 0
        }
        main.opacity = 1
        if (mainContentSpace && mainContentSpace.videoArea)
            mainContentSpace.videoArea.vidFramesRepeater.model = MAX_NUM_VIDEO_ITEMS
        MyKorvan.korvanViewCreated()
    }

    Connections {
        target: MyKorvan
        function onInvited(caller) {
            topLevel.loadView("PopUpInvite.qml", { "caller": caller })
        }
    }

    states: State {
        name: "horizontalButtons"
        when: buttonColumn.horizontalButtons
        AnchorChanges {
            target: extraAvMuteButtonsContainer
            anchors.left: main.left
            anchors.bottom: undefined
        }
        PropertyChanges {
            target: extraAvMuteButtonsContainer
            width: undefined
            // Hidden, it takes no room above the content.
            height: extraAvMuteButtonsContainer.shown ? extraAvMuteButtons.height : 0
        }
        PropertyChanges {
            target: extraAvMuteButtons
            state: "horizontal"
        }
        AnchorChanges {
            target: contentLoader
            anchors.left: main.left
            anchors.right: main.right
            anchors.top: extraAvMuteButtonsContainer.bottom
            anchors.bottom: buttonColumn.top
        }
    }

    ButtonColumn {
        id: buttonColumn
        objectName: "buttonColumn"
        horizontalButtons: main.height > main.width && main.portraitScreen
        showExtraAvMuteButtons: TouchUi && main.iconScale < 0.75
    }

    Item {
        id: extraAvMuteButtonsContainer
        objectName: "extraAvMuteButtonsContainer"
        readonly property bool shown: buttonColumn.showExtraAvMuteButtons
        visible: shown
        z: 4
        anchors.right: main.right
        anchors.top: main.top
        anchors.bottom: main.bottom
        anchors.margins: shown ? 10 * SCREEN_SCALE : 0
        width: shown ? extraAvMuteButtons.width : 0

        Rectangle {
            anchors.fill: parent
            visible: main.debugRect
            color: "transparent"
            border.color: "blue"
        }

        AVMuteButtons {
            id: extraAvMuteButtons
            objectName: "extraAvMuteButtons"
            state: "vertical"
            drawBackground: true
            distributeEvenly: true
            iconScale: 0.75
            spacing: 10 * SCREEN_SCALE
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.right: buttonColumn.horizontalButtons ? parent.right : undefined
            // The column's height, or in a row the cells' own (a released
            // bottom anchor would keep the column's height).
            height: buttonColumn.horizontalButtons ? implicitHeight : parent.height
        }
    }

    FloatingTools {
        id: tools
        objectName: "tools"
        anchors.fill: parent
        z: 5
    }

    Loader {
        id: contentLoader
        anchors.left: buttonColumn.right
        anchors.right: extraAvMuteButtonsContainer.left
        anchors.top: main.top
        anchors.bottom: main.bottom
        source: main.contentSpaceSource
    }

    DetailedStatusInfo {
        id: detailedStatus
        objectName: "detailedStatus"
        anchors.top: contentLoader.top
        anchors.right: contentLoader.right
        anchors.margins: 10 * SCREEN_SCALE
    }
}
