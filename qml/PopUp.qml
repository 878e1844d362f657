import QtQuick 2.15
import "Style.js" as Style
import "MyHelpers.js" as My

// The message pop-up: rich-text body, an optional link line to another view,
// "Do not show this message again" and one or two buttons.
PopUpBase {
    id: popUp

    property string body: "body"
    property string url: ""
    property alias linkText: link.text
    property string linkedView: ""
    property var linkedViewParams: ({})
    property bool doQuit: false
    property bool restartOnQuit: false
    property int dialogDisableId: 0
    property bool canDisableDialog: false
    property alias buttonText1: button1.text
    property alias buttonText2: button2.text
    property alias selectByMouse: bodyText.selectByMouse

    readonly property real sideMargin: 20 * SCREEN_SCALE

    contentItem: content
    preferredWidth: Math.max(240 * SCREEN_SCALE, bodyMeasure.implicitWidth + 2 * sideMargin,
                             link.implicitWidth + 2 * sideMargin)
    minWidth: button1.width + 2 * sideMargin + (button2.text !== "" ? button2.width + 20 * SCREEN_SCALE : 0)
    allowCancel: button2.text !== ""

    onBodyChanged: console.log(body)
    onAccepted: close()
    onRejected: if (allowCancel) close()
    onClosing: {
        if (canDisableDialog && disableLine.checked)
            Settings.disableDialog(dialogDisableId)
    }
    Component.onDestruction: {
        if (doQuit) {
            if (restartOnQuit)
                QMLManager.restartApplication()
            Qt.quit()
        }
    }

    Item {
        id: content
        width: popUp.width
        height: 3 * popUp.sideMargin + bodyText.height + link.height + link.anchors.topMargin + disableLine.height
                + button1.height

        // The body's unwrapped width (the wrapped text's own would follow the
        // pop-up's width, which follows it).
        Text {
            id: bodyMeasure
            visible: false
            text: bodyText.text
            textFormat: Text.RichText
            font: bodyText.font
        }

        TextEdit {
            id: bodyText
            objectName: "popUpBody"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: popUp.sideMargin
            text: popUp.body.replace(/\n/g, "<br>")
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.WordWrap
            readOnly: true
            selectByMouse: false
            font.pixelSize: 14 * SCREEN_SCALE
            color: Style.titleTextColor
            onLinkActivated: if (My.isWebLink(link)) Qt.openUrlExternally(link)

            MouseArea {
                anchors.fill: parent
                enabled: popUp.url !== ""
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: {
                    popUp.visible = false
                    Qt.openUrlExternally(popUp.url)
                    popUp.destroy()
                }
            }
        }

        MyText {
            id: link
            objectName: "popUpLink"
            readonly property bool active: text !== "" && popUp.linkedView !== ""
            anchors.top: bodyText.bottom
            anchors.topMargin: active ? 1 * SCREEN_SCALE : 0
            anchors.horizontalCenter: parent.horizontalCenter
            height: active ? implicitHeight : 0
            visible: active
            font.pixelSize: 14 * SCREEN_SCALE
            font.weight: Font.DemiBold
            font.underline: true
            color: Style.korvanBlue
            MouseArea {
                anchors.fill: parent
                enabled: link.active
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    popUp.doQuit = false
                    topLevel.loadView(popUp.linkedView, popUp.linkedViewParams ? popUp.linkedViewParams : {})
                    popUp.rejected()
                    popUp.close()
                }
            }
        }

        CheckBoxLine {
            id: disableLine
            objectName: "popUpDisableDialog"
            anchors.top: link.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10 * SCREEN_SCALE
            anchors.rightMargin: 10 * SCREEN_SCALE
            width: parent.width - 20 * SCREEN_SCALE
            height: visible ? 21 * SCREEN_SCALE : 0
            visible: popUp.canDisableDialog
            text: qsTr("Do not show this message again")
        }

        RoundedButton {
            id: button1
            objectName: "popUpButton1"
            text: "Ok"
            anchors.top: disableLine.bottom
            anchors.topMargin: 20 * SCREEN_SCALE
            x: button2.text !== "" ? popUp.sideMargin : (parent.width - width) / 2
            onClicked: popUp.accepted()
        }

        RoundedButton {
            id: button2
            objectName: "popUpButton2"
            text: ""
            visible: text !== ""
            enabled: visible
            anchors.top: button1.top
            anchors.right: parent.right
            anchors.rightMargin: popUp.sideMargin
            onClicked: popUp.rejected()
        }
    }
}
