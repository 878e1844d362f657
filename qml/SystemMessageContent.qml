import QtQuick 2.15
import "Style.js" as Style

// A line the front wrote about the conference; its "%1" becomes a link to
// the participant it is about.
Item {
    id: systemLine

    property string timeText: Qt.formatTime(model.time)

    height: Math.max(message.height, time.height) + 2 * SCREEN_SCALE

    function messageText() {
        var participant = model.participant ? String(model.participant) : ""
        var name = chatWindow.escapedHtml(chatWindow.splitNameMail(participant).name)
        return String(model.text).replace("%1", "<b><a href=\"" + encodeURIComponent(participant) + "\">"
                                                 + name + "</a></b>")
    }

    Connections {
        target: chatWindow
        function onUpdateTimestamps() {
            systemLine.timeText = chatWindow.formatStamp(model.time)
        }
    }

    MyText {
        id: message
        objectName: "systemText"
        anchors.left: parent.left
        anchors.right: time.left
        anchors.rightMargin: 5 * SCREEN_SCALE
        text: systemLine.messageText()
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font.pixelSize: 12 * SCREEN_SCALE
        color: Style.korvanBlue
        onLinkActivated: chatWindow.writeToNameMail(decodeURIComponent(link))
    }

    MyText {
        id: time
        objectName: "chatTime"
        anchors.right: parent.right
        anchors.top: parent.top
        text: systemLine.timeText
        font.pixelSize: 11 * SCREEN_SCALE
        color: Style.lightTextColor
    }
}
