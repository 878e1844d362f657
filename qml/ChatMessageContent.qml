import QtQuick 2.15
import "Style.js" as Style
import "MyHelpers.js" as My

// One chat line of the log: sender (and recipient of a direct message), the
// time and the text. Reads the row's roles through `model`.
Item {
    id: chatLine

    property string hoveredLink: ""
    property string timeText: Qt.formatTime(model.time)

    height: header.height + body.height + 2 * SCREEN_SCALE

    // The other side is a link to write to it; the own side reads "Me".
    function party(nameMail, own) {
        if (own)
            return qsTr("Me")
        var name = chatWindow.escapedHtml(chatWindow.splitNameMail(nameMail).name)
        var link = encodeURIComponent(nameMail)
        var decoration = hoveredLink === link ? "underline" : "none"
        return "<a href=\"" + link + "\" style=\"color:" + header.color + ";text-decoration:" + decoration + "\">"
                + name + "</a>"
    }

    function headerText() {
        var text = "<b>" + party(model.from, model.is_own) + "</b>"
        if (model.direct)
            text += " \u2192 " + party(model.to, !model.is_own)
        return text
    }

    Connections {
        target: chatWindow
        function onUpdateTimestamps() {
            chatLine.timeText = chatWindow.formatStamp(model.time)
        }
    }

    MyText {
        id: header
        objectName: "chatHeader"
        anchors.left: parent.left
        anchors.right: time.left
        anchors.rightMargin: 5 * SCREEN_SCALE
        text: chatLine.headerText()
        textFormat: Text.RichText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        font.pixelSize: 12 * SCREEN_SCALE
        color: model.direct ? Style.redTextColor : Style.titleTextColor
        onLinkActivated: chatWindow.writeToNameMail(decodeURIComponent(link))
        onLinkHovered: chatLine.hoveredLink = link
    }

    MyText {
        id: time
        objectName: "chatTime"
        anchors.right: parent.right
        anchors.baseline: header.baseline
        text: chatLine.timeText
        font.pixelSize: 11 * SCREEN_SCALE
        color: Style.lightTextColor
    }

    TextEdit {
        id: body
        objectName: "chatText"
        Accessible.role: Accessible.StaticText
        Accessible.name: getText(0, length)
        anchors.top: header.bottom
        anchors.topMargin: 2 * SCREEN_SCALE
        width: parent.width
        text: model.text
        // The front hands every text as escaped markup whose only links are web addresses.
        textFormat: TextEdit.RichText
        readOnly: true
        selectByMouse: TouchUi !== true
        wrapMode: TextEdit.WrapAnywhere
        font.pixelSize: 12 * SCREEN_SCALE
        color: Style.titleTextColor
        onLinkActivated: if (My.isWebLink(link)) Qt.openUrlExternally(link)
    }
}
