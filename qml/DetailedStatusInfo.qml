import QtQuick 2.12
import RenderTimer 1.0
import "Style.js" as Style

// Diagnostics over the top right of the content space, while the setting
// asks for them.
Rectangle {
    id: detailedStatus

    readonly property real textMargin: 5 * SCREEN_SCALE
    readonly property string videoInInfo: VideoIn ? VideoIn.info : ""

    function twoDigits(value) {
        return Number(value).toPrecision(2)
    }

    function lines() {
        var l = []
        l.push("Brevonix Version " + ApplicationVersion + "  " + SvnRevision)
        l.push("compiled with Qt " + QtVersion + " (" + CPUNumBits + "Bit)")
        l.push(MyKorvan.info)
        l.push("Quality: " + MyKorvan.qualityInfo)
        l.push("Send Video: " + MyKorvan.sendVideoInfo)
        l.push("Send Audio: " + MyKorvan.sendAudioInfo)
        if (videoInInfo !== "")
            l.push(videoInInfo)
        if (MyKorvan.numIntelEncoders > 0)
            l.push("using Intel Encoder (" + MyKorvan.numIntelEncoders + ")")
        if (MyKorvan.numIntelDecoders > 0)
            l.push("using Intel Decoder (" + MyKorvan.numIntelDecoders + ")")
        if (QMLManager.info !== "")
            l.push(QMLManager.info)
        l.push("Avg. render time: " + twoDigits(renderTimer.averageRenderTime)
               + "ms  fps: " + twoDigits(renderTimer.averageFPS))
        return l.join("\n")
    }

    width: statusText.implicitWidth + 2 * textMargin
    height: statusText.implicitHeight + 2 * textMargin
    color: Style.makeTransparent(Style.listBGColor, 0.4)
    border.color: Style.makeTransparent(Style.lightBorderColor, 0.4)
    opacity: Settings.showStatus ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { MyDefaultAnim {} }

    RenderTimer {
        id: renderTimer
    }

    MyText {
        id: statusText
        objectName: "statusText"
        x: detailedStatus.textMargin
        y: detailedStatus.textMargin
        font.pixelSize: 12 * SCREEN_SCALE
        color: Style.infoTextColor
        style: Text.Outline
        styleColor: Style.listBGColor
        text: detailedStatus.lines()
    }

    MyImage {
        id: closeSign
        objectName: "closeSign"
        source: "svg/x.svg"
        width: 10 * SCREEN_SCALE
        height: width
        anchors.left: parent.right
        anchors.bottom: parent.top
        anchors.leftMargin: 3 * SCREEN_SCALE - width
        anchors.bottomMargin: 3 * SCREEN_SCALE - height
        MouseArea {
            anchors.fill: parent
            anchors.margins: -3 * SCREEN_SCALE
            onClicked: Settings.showStatus = false
        }
    }
}
