import QtQuick 2.15
import "Style.js" as Style

// The modal frame of every pop-up: header, drop shadow, a dimmed window
// behind, keys, callbacks and the fade in and out. The frame is as high as the
// derived pop-up's content item: `contentItem`, or else the first child item
// the derived document declares (its item with id `content`).
Rectangle {
    id: popupBase

    property bool shouldClose: true
    property bool allowCancel: true
    property var callbackObject: null
    property string acceptedCallback: "popUpAccepted"
    property string rejectedCallback: "popUpRejected"
    property string destroyedCallback: "popUpDestroyed"
    property real preferredWidth: 240 * SCREEN_SCALE
    property real minWidth: 100 * SCREEN_SCALE
    property real maxWidth: topLevel.width - 40 * SCREEN_SCALE
    property alias caption: captionText.text
    property Item contentItem: null
    property bool isClosing: false
    // A close sign in the header: closes without accepting or rejecting.
    property bool showCloseSign: false

    signal accepted()
    signal rejected()
    signal closing()

    function close() {
        if (isClosing)
            return
        isClosing = true
        closing()
        opacity = 0
        deferredDestroy.start()
    }

    function callBack(name) {
        if (callbackObject && typeof callbackObject[name] === "function")
            callbackObject[name]()
    }

    readonly property real headerNeeds: logo.width + logo.anchors.leftMargin + captionText.implicitWidth
                                        + captionText.anchors.leftMargin + captionText.anchors.rightMargin
                                        + (showCloseSign ? closeSign.width + closeSign.anchors.rightMargin : 0)

    width: Math.ceil(Math.max(minWidth, Math.min(maxWidth, Math.max(preferredWidth, headerNeeds))))
    height: contentItem ? contentItem.height : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 + header.height / 2 : 0
    z: 100
    color: Style.listBGColor
    focus: true
    opacity: 0

    Behavior on opacity { NumberAnimation { duration: deferredDestroy.interval } }

    onAccepted: callBack(acceptedCallback)
    onRejected: {
        if (allowCancel) {
            callBack(rejectedCallback)
            close()
        }
    }

    Keys.onPressed: {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back) {
            if (allowCancel)
                rejected()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            accepted()
            event.accepted = true
        }
    }

    Component.onCompleted: {
        if (!contentItem) {
            for (var i = 0; i < children.length; ++i) {
                var c = children[i]
                if (c !== dimmer && c !== shadow && c !== shadowFrame && c !== header) {
                    contentItem = c
                    break
                }
            }
        }
        forceActiveFocus()
        opacity = 1
    }
    Component.onDestruction: callBack(destroyedCallback)

    Timer {
        id: deferredDestroy
        interval: 150
        onTriggered: if (popupBase.shouldClose) popupBase.destroy()
    }

    // Dims the window and swallows its clicks: the pop-up is modal.
    Rectangle {
        id: dimmer
        z: -2
        color: "black"
        opacity: 0.4
        width: topLevel.width + 100 * SCREEN_SCALE
        height: topLevel.height + 100 * SCREEN_SCALE
        x: (popupBase.width - width) / 2
        y: (popupBase.height - height) / 2
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel.accepted = true
        }
        ToolTipArea {}
    }

    Item {
        id: shadowFrame
        y: -header.height
        width: popupBase.width
        height: popupBase.height + header.height
    }
    MyDropShadow {
        id: shadow
        z: -1
        refObj: shadowFrame
    }

    Rectangle {
        id: header
        width: popupBase.width
        height: 32 * SCREEN_SCALE
        anchors.bottom: popupBase.top
        color: Style.bgTopColor

        MyImage {
            id: logo
            source: "qrc:/icons/icon64.png"
            width: 32 * SCREEN_SCALE
            height: width
            anchors.left: parent.left
            anchors.leftMargin: 4 * SCREEN_SCALE
            anchors.verticalCenter: parent.verticalCenter
        }
        MyText {
            id: captionText
            objectName: "popUpCaption"
            text: "Brevonix"
            textFormat: Text.PlainText
            anchors.left: logo.right
            anchors.leftMargin: 12 * SCREEN_SCALE
            anchors.right: popupBase.showCloseSign ? closeSign.left : parent.right
            anchors.rightMargin: 12 * SCREEN_SCALE
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 14 * SCREEN_SCALE
            color: Style.titleTextColor
            clip: true
        }
        MyImage {
            id: closeSign
            objectName: "closeSign"
            visible: popupBase.showCloseSign
            source: "svg/x.svg"
            width: 14 * SCREEN_SCALE
            height: width
            anchors.right: parent.right
            anchors.rightMargin: 9 * SCREEN_SCALE
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("close")
            MouseArea {
                anchors.fill: parent
                anchors.margins: -6 * SCREEN_SCALE
                enabled: popupBase.showCloseSign
                cursorShape: Qt.PointingHandCursor
                onClicked: popupBase.close()
            }
        }
    }
}
