import QtQuick 2.12

// The own camera, microphone and hang-up buttons.
Grid {
    id: grid

    property real imgSize: Math.min(24 * SCREEN_SCALE, Math.floor(width / 3 - 3 * SCREEN_SCALE))
    property real iconScale: 1
    property bool drawBackground: false
    property bool distributeEvenly: false
    property real cellWidth: (width - 2 * spacing) / 3
    property real cellHeight: Math.floor(imgSize + extra)
    readonly property real extra: drawBackground ? 6 * iconScale * SCREEN_SCALE : 0
    readonly property bool vertical: state === "vertical"

    property alias videoButton: videoButton
    property alias audioButton: audioButton
    property alias hangupButton: hangupButton

    // Values of the front's media states.
    readonly property int stateMute: 0
    readonly property int stateHand: 1
    // Without a camera the own video shows as off, whatever its state says.
    readonly property bool cameraMissing: typeof VideoIn !== "undefined" && VideoIn !== null
                                          && VideoIn.captureDevices.length === 0

    function badgeFor(avState) {
        if (avState === stateMute)
            return "svg/off.svg"
        if (avState === stateHand)
            return "svg/hand1_w_border.svg"
        return ""
    }

    columns: 3
    rows: 3
    flow: Grid.LeftToRight
    state: "horizontal"

    states: [
        State {
            name: "horizontal"
        },
        State {
            name: "vertical"
            PropertyChanges {
                target: grid
                flow: Grid.TopToBottom
                imgSize: Math.min(24 * SCREEN_SCALE, Math.floor(grid.height / 3 - 3))
                cellWidth: Math.floor(grid.imgSize + grid.extra)
                cellHeight: (grid.height - 2 * grid.spacing) / 3
            }
        }
    ]

    Rectangle {
        id: videoCell
        width: grid.cellWidth
        height: grid.cellHeight
        color: grid.drawBackground ? "#505050" : "transparent"
        visible: moderator >= 0
        FloatingButton {
            id: videoButton
            objectName: "videoButton"
            imgSize: grid.imgSize
            img.source: grid.drawBackground ? "svg/camera_grey.svg" : "svg/camera_darkgrey.svg"
            anchors.left: !grid.distributeEvenly && !grid.vertical ? parent.left : undefined
            anchors.top: !grid.distributeEvenly && grid.vertical ? parent.top : undefined
            anchors.horizontalCenter: grid.distributeEvenly || grid.vertical ? parent.horizontalCenter : undefined
            anchors.verticalCenter: grid.distributeEvenly || !grid.vertical ? parent.verticalCenter : undefined
            onClicked: MyKorvan.slot_sendVideo(MyKorvan.ownVideoState === grid.stateMute)
            StateBadge { objectName: "videoBadge"; avState: grid.cameraMissing ? grid.stateMute : MyKorvan.ownVideoState }
        }
        MouseArea {
            anchors.fill: parent
            enabled: grid.drawBackground
            onClicked: videoButton.clicked()
        }
    }

    Rectangle {
        id: audioCell
        width: grid.cellWidth
        height: grid.cellHeight
        color: grid.drawBackground ? "#505050" : "transparent"
        visible: moderator >= 0
        FloatingButton {
            id: audioButton
            objectName: "audioButton"
            imgSize: grid.imgSize
            img.source: grid.drawBackground ? "svg/microphone_grey.svg" : "svg/microphone_darkgrey.svg"
            anchors.centerIn: parent
            onClicked: MyKorvan.slot_sendAudio(MyKorvan.ownAudioState === grid.stateMute)
            StateBadge { objectName: "audioBadge"; avState: MyKorvan.ownAudioState }
        }
        MouseArea {
            anchors.fill: parent
            enabled: grid.drawBackground
            onClicked: audioButton.clicked()
        }
    }

    Rectangle {
        id: hangupCell
        width: grid.cellWidth
        height: grid.cellHeight
        color: grid.drawBackground ? "#505050" : "transparent"
        FloatingButton {
            id: hangupButton
            objectName: "hangupButton"
            imgSize: grid.imgSize
            enabled: MyKorvan.inCall
            img.source: grid.drawBackground ? "svg/hangup_grey.svg" : "svg/hangup.svg"
            anchors.right: !grid.distributeEvenly && !grid.vertical ? parent.right : undefined
            anchors.bottom: !grid.distributeEvenly && grid.vertical ? parent.bottom : undefined
            anchors.horizontalCenter: grid.distributeEvenly || grid.vertical ? parent.horizontalCenter : undefined
            anchors.verticalCenter: grid.distributeEvenly || !grid.vertical ? parent.verticalCenter : undefined
            onClicked: MyKorvan.slot_hangup()
        }
        MouseArea {
            anchors.fill: parent
            enabled: grid.drawBackground && hangupButton.enabled
            onClicked: hangupButton.clicked()
        }
    }

    // The state of a medium drawn over the lower right of its button.
    component StateBadge: MyImage {
        property int avState: grid.stateMute
        readonly property Item button: parent
        source: grid.badgeFor(avState)
        visible: source != ""
        width: button.img.width * 0.8
        height: width
        fillMode: Image.PreserveAspectFit
        anchors.right: button.img.right
        anchors.bottom: button.img.bottom
        anchors.rightMargin: -2 * SCREEN_SCALE
        anchors.bottomMargin: -2 * SCREEN_SCALE
    }
}
