import QtQuick 2.15
import "Style.js" as Style

// A floating panel that opens from its button (refButton) with a caret
// pointing at it: beside a column of buttons, above a row of them.
FocusScope {
    id: foldableList

    property bool show: false
    property real maxTopPos: 0
    property real maxWidth: 250 * SCREEN_SCALE
    property real caretOffs: 40 * SCREEN_SCALE
    property real iconScale: 1
    property real margins: 20 * iconScale * SCREEN_SCALE
    property bool fullWidthList: parent ? parent.width < maxWidth + 2 * margins : false
    property real preferredHeight: head.height + list.contentHeight
    property alias title: titleText.text
    property alias titleContent: titleLoader.sourceComponent
    property alias spacing: list.spacing
    property alias showEventScript: showScript.script
    property alias hideEventScript: hideScript.script
    property Item refButton: null
    property alias delegate: list.delegate
    property alias header: list.header
    property alias footer: list.footer
    property alias model: list.model
    property alias count: list.count
    property alias list: list

    // Where the caret points, in the parent's coordinates.
    property real anchorX: 0
    property real anchorY: 0
    readonly property bool rowLayout: refButton !== null && refButton.listAnchorY !== undefined
                                      && refButton.listAnchorY < 0
    readonly property real toolsWidth: parent ? parent.width : 0
    readonly property real toolsHeight: parent ? parent.height : 0

    // Escape that no field inside took for itself: the panel should go.
    signal closeRequested()

    Keys.onEscapePressed: {
        if (show) {
            closeRequested()
            event.accepted = true
        }
    }

    function positionViewAtBeginning() { list.positionViewAtBeginning() }
    function positionViewAtEnd() { list.positionViewAtEnd() }

    function ensureRectVisible(refItem, rect) {
        var p = refItem.mapToItem(list.contentItem, rect.x, rect.y)
        if (p.y < list.contentY)
            list.contentY = p.y
        else if (p.y + rect.height > list.contentY + list.height)
            list.contentY = p.y + rect.height - list.height
    }

    function updateAnchor() {
        if (!refButton || !parent)
            return
        var p = refButton.mapToItem(parent, refButton.listAnchorX, refButton.listAnchorY)
        anchorX = p.x
        anchorY = p.y
    }

    function listRoom() {
        return rowLayout ? anchorY - head.height - margins : toolsHeight - head.height - 2 * margins
    }

    onShowChanged: updateAnchor()
    onRefButtonChanged: updateAnchor()
    onToolsWidthChanged: updateAnchor()
    onToolsHeightChanged: updateAnchor()

    // The button moves when its column turns into a row (or back) and when
    // buttons before it come or go: the panel and its caret follow it.
    Connections {
        target: foldableList.refButton
        function onXChanged() { foldableList.updateAnchor() }
        function onYChanged() { foldableList.updateAnchor() }
    }
    Connections {
        // The column that holds the button's layout.
        target: foldableList.refButton && foldableList.refButton.parent ? foldableList.refButton.parent.parent : null
        function onXChanged() { foldableList.updateAnchor() }
        function onYChanged() { foldableList.updateAnchor() }
        function onWidthChanged() { foldableList.updateAnchor() }
        function onHeightChanged() { foldableList.updateAnchor() }
    }

    x: anchorX
    y: anchorY
    width: 0
    height: 0
    visible: false
    z: 10

    MyDropShadow {
        refObj: panel
        visible: panel.width > 0 && panel.height > 0
    }

    Item {
        id: caret
        visible: foldableList.show
        x: foldableList.anchorX - foldableList.x - width / 2
        y: foldableList.anchorY - foldableList.y - height / 2
        width: 16 * SCREEN_SCALE
        height: width
        MyDropShadow { refObj: caretBox }
        Rectangle {
            id: caretBox
            anchors.fill: parent
            rotation: 45
            color: Style.listBGColor
        }
    }

    Item {
        id: panel
        anchors.fill: parent
        clip: true

        Rectangle {
            id: head
            width: parent.width
            height: 32 * SCREEN_SCALE
            color: Style.listBGColor
            z: 2
            MyText {
                id: titleText
                anchors.left: parent.left
                anchors.leftMargin: 5 * SCREEN_SCALE
                anchors.right: titleLoader.left
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 12 * SCREEN_SCALE
                font.bold: true
                color: Style.titleTextColor
                elide: Text.ElideRight
            }
            MouseArea {
                anchors.fill: parent
                onClicked: list.positionViewAtBeginning()
            }
            Loader {
                id: titleLoader
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
            }
        }

        Rectangle {
            anchors.top: head.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: list.height
            color: Style.listHighlightColor
        }

        ListView {
            id: list
            anchors.top: head.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(1 * SCREEN_SCALE, Math.min(contentHeight, foldableList.listRoom()))
            clip: true
            snapMode: ListView.SnapToItem
            cacheBuffer: 500
            boundsBehavior: Flickable.StopAtBounds
        }
    }

    states: [
        State {
            name: "Landscape"
            when: foldableList.show && !foldableList.rowLayout
            PropertyChanges {
                target: foldableList
                visible: true
                width: foldableList.maxWidth
                height: head.height + list.height
                x: foldableList.anchorX
                y: foldableList.anchorY + Math.max(-foldableList.anchorY + foldableList.margins,
                                                   Math.min(-foldableList.caretOffs,
                                                            foldableList.toolsHeight - foldableList.anchorY
                                                            - foldableList.preferredHeight - foldableList.margins))
            }
        },
        State {
            name: "Portrait"
            when: foldableList.show && foldableList.rowLayout
            PropertyChanges {
                target: foldableList
                visible: true
                width: foldableList.fullWidthList ? foldableList.toolsWidth : foldableList.maxWidth
                height: head.height + list.height
                x: foldableList.fullWidthList ? 0
                   : foldableList.anchorX + Math.max(-foldableList.anchorX + foldableList.margins,
                                                     Math.min(-foldableList.caretOffs,
                                                              foldableList.toolsWidth - foldableList.anchorX
                                                              - foldableList.maxWidth - foldableList.margins))
                y: foldableList.anchorY - head.height - list.height
            }
        },
        State {
            name: "hidden"
            when: !foldableList.show
            PropertyChanges { target: foldableList; visible: false; width: 0; height: 0; focus: false }
        }
    ]

    transitions: [
        Transition {
            to: "Landscape,Portrait"
            SequentialAnimation {
                ScriptAction {
                    script: {
                        if (list.headerItem) list.headerItem.visible = true
                        if (list.footerItem) list.footerItem.visible = true
                    }
                }
                PropertyAction { target: foldableList; property: "visible" }
                NumberAnimation { properties: "x,y,width,height"; duration: 150; easing.type: Easing.InOutQuad }
                ScriptAction {
                    script: {
                        if (!TouchUi && list.headerItem)
                            list.headerItem.forceActiveFocus()
                        else if (list.footerItem)
                            list.footerItem.forceActiveFocus()
                        else
                            foldableList.forceActiveFocus()
                    }
                }
                ScriptAction { id: showScript }
            }
        },
        Transition {
            to: "hidden"
            SequentialAnimation {
                NumberAnimation { properties: "x,y,width,height"; duration: 150; easing.type: Easing.InOutQuad }
                PropertyAction { target: foldableList; property: "visible" }
                ScriptAction {
                    script: {
                        list.focus = false
                        foldableList.focus = false
                        Qt.inputMethod.hide()
                        if (list.headerItem) list.headerItem.visible = false
                        if (list.footerItem) list.footerItem.visible = false
                    }
                }
                ScriptAction { id: hideScript }
            }
        }
    ]
}
