import QtQuick 2.15
import "Style.js" as Style

FocusScope {
    id: slider

    property real progess: 0
    property real value: 0
    property real maxValue: 100
    property int numTics: maxValue + 1
    property bool changed: false
    property alias description: descriptionText.text
    property alias textField: valueText
    property alias animation: follow
    property alias progessOpacity: level.opacity

    signal selected(real value)
    signal posChanged(real value)

    readonly property real slideLength: rail.width - handle.width

    function setValue(v) {
        value = Math.max(0, Math.min(maxValue, v))
        changed = true
    }

    width: 220 * SCREEN_SCALE
    height: 51 * SCREEN_SCALE
    activeFocusOnTab: true

    Keys.onLeftPressed: { setValue(value - 1); selected(value) }
    Keys.onRightPressed: { setValue(value + 1); selected(value) }

    MyText {
        id: descriptionText
        text: "Slider"
        anchors.left: parent.left
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 2 * SCREEN_SCALE
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
    }

    MyText {
        id: valueText
        anchors.right: parent.right
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 2 * SCREEN_SCALE
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.lightTextColor
    }

    Rectangle {
        id: rail
        objectName: "sliderRail"
        anchors.left: parent.left
        anchors.right: parent.right
        y: parent.height * 0.5 + (handle.height - height) / 2
        height: 5 * SCREEN_SCALE
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
        border.color: slider.activeFocus ? Style.korvanBlue : Style.lightBorderColor
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#a0a0a0" }
            GradientStop { position: 1.0; color: "white" }
        }

        Repeater {
            model: slider.numTics > 1 ? slider.numTics : 0
            Rectangle {
                x: handle.width / 2 + index * slider.slideLength / (slider.numTics - 1)
                width: Math.ceil(0.5 * SCREEN_SCALE)
                height: rail.height
                color: Style.lightBorderColor
            }
        }

        Rectangle {
            id: level
            height: parent.height
            width: slider.maxValue > 0 ? Math.min(1, slider.progess / slider.maxValue) * rail.width : 0
            opacity: 0.8
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.lighter(Style.redTextColor, 1.3) }
                GradientStop { position: 1.0; color: Style.redTextColor }
            }
        }

        MouseArea {
            anchors.fill: parent
            anchors.topMargin: -(HITBOX_WORKAROUND ? 18 : 8) * SCREEN_SCALE
            anchors.bottomMargin: -(HITBOX_WORKAROUND ? 18 : 8) * SCREEN_SCALE
            onClicked: {
                slider.forceActiveFocus()
                slider.setValue(Math.max(0, Math.min(1, mouse.x / slider.slideLength)) * slider.maxValue)
                slider.selected(slider.value)
            }
        }
    }

    Rectangle {
        id: handle
        objectName: "sliderHandle"
        height: 21 * SCREEN_SCALE
        width: (21 * SCREEN_SCALE + 1) / 2
        radius: width / 4
        color: Style.korvanBlue
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
        border.color: Style.lightBorderColor
        y: parent.height * 0.5
        x: slider.maxValue > 0 ? slider.value / slider.maxValue * slider.slideLength : 0
        Behavior on x {
            enabled: !drag.drag.active
            SmoothedAnimation { id: follow; duration: 100 }
        }

        MouseArea {
            id: drag
            anchors.fill: parent
            property bool moved: false
            drag.target: handle
            drag.axis: Drag.XAxis
            drag.minimumX: 0
            drag.maximumX: slider.slideLength
            onPressed: { moved = false; slider.forceActiveFocus() }
            onPositionChanged: {
                if (!drag.active)
                    return
                moved = true
                slider.setValue(handle.x * slider.maxValue / slider.slideLength)
                slider.posChanged(slider.value)
            }
            onReleased: {
                if (moved)
                    slider.selected(slider.value)
                handle.x = Qt.binding(function() {
                    return slider.maxValue > 0 ? slider.value / slider.maxValue * slider.slideLength : 0
                })
            }
        }
    }
}
