import QtQuick 2.12
import "Style.js" as Style

// An icon with a label under it, as used by the button column and the
// mute buttons. iconScale comes from the document that places the button.
Item {
    id: floatButton

    property real imgSize: 64 * SCREEN_SCALE
    property string align: "left"
    property bool show: true
    property bool clickHighlightActive: false
    property bool rowLayout: false
    property real listAnchorsOffs: 15 * SCREEN_SCALE
    property real listAnchorX: rowLayout ? width / 2 : width + listAnchorsOffs
    property real listAnchorY: rowLayout ? -listAnchorsOffs : height / 2
    property alias img: picture
    property alias text: label.text
    // Where a press counts as the button's (picture and label).
    readonly property alias hitArea: mouse

    signal clicked()

    // Icon-only buttons are known to assistive tools by their object name.
    Accessible.role: Accessible.Button
    Accessible.name: label.text !== "" ? label.text : objectName

    readonly property bool hasLabel: label.text !== ""
    readonly property real labelMargin: Math.ceil(2 * iconScale * SCREEN_SCALE)

    implicitWidth: show ? picture.width : 0
    implicitHeight: show ? picture.height + (hasLabel ? label.height + labelMargin : 0) : 0
    opacity: (enabled ? 1 : 0.3) * (show ? 1 : 0)
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    MyImage {
        id: picture
        width: floatButton.imgSize * iconScale
        height: width
        fillMode: Image.PreserveAspectFit
        anchors.top: parent.top
        anchors.horizontalCenter: floatButton.align === "center" || floatButton.align === "fill"
                                  ? parent.horizontalCenter : undefined
        anchors.left: floatButton.align === "left" ? parent.left : undefined
        anchors.right: floatButton.align === "right" ? parent.right : undefined
    }

    MyText {
        id: label
        anchors.top: picture.bottom
        anchors.topMargin: floatButton.labelMargin
        anchors.horizontalCenter: floatButton.align === "center" || floatButton.align === "fill"
                                  ? picture.horizontalCenter : undefined
        anchors.left: floatButton.align === "left" ? picture.left : undefined
        anchors.right: floatButton.align === "right" ? picture.right : undefined
        width: floatButton.align === "fill" ? picture.width : implicitWidth
        horizontalAlignment: Text.AlignHCenter
        elide: floatButton.align === "fill" ? Text.ElideRight : Text.ElideNone
        visible: floatButton.hasLabel
        font.pixelSize: Math.max(1, 16 * iconScale * SCREEN_SCALE)
        color: Style.iconTextColor
        style: Text.Raised
        styleColor: Style.textOutlineColor
    }

    ClickHighlight {
        anchors.fill: picture
        source: picture
        spread: 0.52
        show: mouse.pressed || floatButton.clickHighlightActive
    }

    MouseArea {
        id: mouse
        readonly property real hitLeft: floatButton.hasLabel ? Math.min(picture.x, label.x) : picture.x
        readonly property real hitRight: floatButton.hasLabel ? Math.max(picture.x + picture.width, label.x + label.width)
                                                           : picture.x + picture.width
        x: hitLeft
        width: hitRight - hitLeft
        height: floatButton.height
        enabled: floatButton.enabled && floatButton.show
        onClicked: floatButton.clicked()
    }
}
