import QtQuick 2.15
import "Style.js" as Style

FocusScope {
    id: combo

    property var listEntries: []
    property string value: ""
    property int selectedIndex: -1
    property alias description: descriptionText.text
    property alias textHint: hintText.text

    signal selected(string entry)
    signal opened()
    signal closed()

    // Open while it has the focus, until an entry is chosen or Escape.
    property bool isOpen: false

    function toggleState() {
        if (activeFocus)
            isOpen = !isOpen
        else
            forceActiveFocus()
    }

    function entryCount() {
        return listEntries ? listEntries.length : 0
    }

    function indexOfValue() {
        for (var i = 0; i < entryCount(); ++i) {
            if (listEntries[i] === value)
                return i
        }
        return -1
    }

    function selectIndex(i) {
        selectedIndex = i
        value = listEntries[i]
        selected(listEntries[i])
    }

    width: 220 * SCREEN_SCALE
    height: 51 * SCREEN_SCALE
    z: state === "open" ? 10 : 0
    activeFocusOnTab: true

    // The height the open list takes under the box.
    readonly property real dropDownHeight: entryCount() * box.height

    Component.onCompleted: selectedIndex = indexOfValue()
    onListEntriesChanged: selectedIndex = indexOfValue()

    onStateChanged: state === "open" ? opened() : closed()

    Keys.onPressed: {
        var n = entryCount()
        if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
            isOpen = true
            if (n > 0) {
                var i = selectedIndex + (event.key === Qt.Key_Down ? 1 : -1)
                selectedIndex = Math.max(0, Math.min(n - 1, i))
            }
            event.accepted = true
        } else if (state === "open" && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                        || event.key === Qt.Key_Space)) {
            if (selectedIndex >= 0 && selectedIndex < n)
                selectIndex(selectedIndex)
            isOpen = false
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && state === "open") {
            isOpen = false
            event.accepted = true
        }
    }

    MyText {
        id: descriptionText
        text: "Combo Box"
        anchors.left: parent.left
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 2 * SCREEN_SCALE
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
    }

    Rectangle {
        id: box
        anchors.top: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        height: 21 * SCREEN_SCALE
        radius: height / 4
        color: "white"
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
        border.color: combo.activeFocus ? Style.korvanBlue : Style.lightBorderColor

        MyText {
            id: valueText
            anchors.left: parent.left
            anchors.leftMargin: 6 * SCREEN_SCALE
            anchors.right: caret.left
            anchors.verticalCenter: parent.verticalCenter
            text: combo.value
            elide: Text.ElideRight
            font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
            color: Style.titleTextColor
        }
        MyText {
            id: hintText
            anchors.fill: valueText
            verticalAlignment: Text.AlignVCenter
            visible: combo.value === ""
            elide: Text.ElideRight
            font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
            color: Style.lightBorderColor
        }
        MyImage {
            id: caret
            anchors.right: parent.right
            anchors.rightMargin: 4 * SCREEN_SCALE
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height - 8 * SCREEN_SCALE
            width: height
            source: "svg/combo_caret.svg"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: combo.activeFocus ? combo.toggleState() : combo.forceActiveFocus()
        }
    }

    Rectangle {
        id: dropDown
        objectName: "comboList"
        anchors.top: box.bottom
        anchors.left: box.left
        anchors.right: box.right
        height: 0
        clip: true
        color: "white"
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
        border.color: Style.lightBorderColor
        visible: height > 0
        Behavior on height { NumberAnimation { duration: 100 } }

        Column {
            width: parent.width
            Repeater {
                model: combo.listEntries
                Rectangle {
                    width: dropDown.width
                    height: box.height
                    color: index === combo.selectedIndex ? Style.listHighlightColor : "transparent"
                    MyText {
                        anchors.left: parent.left
                        anchors.leftMargin: 6 * SCREEN_SCALE
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData
                        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
                        color: Style.titleTextColor
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            combo.selectIndex(index)
                            combo.isOpen = false
                        }
                    }
                }
            }
        }
    }

    onActiveFocusChanged: isOpen = activeFocus

    states: State {
        name: "open"
        when: combo.isOpen
        PropertyChanges { target: dropDown; height: combo.dropDownHeight }
    }
}
