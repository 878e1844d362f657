import QtQuick 2.15
import "Style.js" as Style

// The root scene of the main window: every view and pop-up is created in it
// by name through loadView.
Rectangle {
    id: topLevel

    property Item callingPopUp: null
    property alias toolTip: toolTip

    // Creates "qrc:///qml/" + file_name in the view container with
    // `parameters` as initial property values; `handlers` maps signal names of
    // the new object to functions.
    function loadView(file_name, parameters, handlers) {
        var component = Qt.createComponent(file_name, Component.Asynchronous)
        var finish = function() {
            if (component.status !== Component.Ready) {
                if (component.status === Component.Error)
                    console.log("Error loading component: " + file_name + "\n" + component.errorString())
                return
            }
            var view = component.createObject(viewContainer, parameters ? parameters : {})
            if (view === null) {
                console.log("Error loading component: " + file_name + "\n" + component.errorString())
                return
            }
            if (handlers) {
                for (var name in handlers)
                    view[name].connect(handlers[name])
            }
        }
        if (component.status === Component.Ready)
            finish()
        else if (component.status === Component.Loading)
            component.statusChanged.connect(finish)
        else
            console.log("Error loading component: " + file_name + "\n" + component.errorString())
    }

    function showStatus(display_string) {
        statusText.text = display_string
    }

    onWidthChanged: console.log(width + "x" + height)
    onHeightChanged: console.log(width + "x" + height)

    gradient: Gradient {
        GradientStop { position: 0.0; color: Style.bgTopColor }
        GradientStop { position: 1.0; color: Style.bgBottomColor }
    }

    Connections {
        target: QMLManager
        function onLoadView(file_name, parameters) { topLevel.loadView(file_name, parameters) }
        function onStatusUpdate(display) { topLevel.showStatus(display) }
    }

    MyImage {
        id: korvanLogo
        objectName: "korvanLogo"
        source: "png/logo.png"
        width: 1448 * SCREEN_SCALE
        height: 90 * SCREEN_SCALE
        fillMode: Image.PreserveAspectFit
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: Math.min(Math.max(128 * SCREEN_SCALE, parent.width - width),
                                     parent.width - 300 * SCREEN_SCALE, parent.width / 8)
        anchors.topMargin: Math.min(128 * SCREEN_SCALE,
                                    (parent.height - statusText.height) / 2 - height - 10 * SCREEN_SCALE)
        Behavior on opacity { MyDefaultAnim {} }
    }

    MyText {
        id: statusText
        objectName: "statusText"
        anchors.centerIn: parent
        font.pixelSize: 24 * SCREEN_SCALE
        color: Style.lightTextColor
        style: Text.Raised
        styleColor: Style.textOutlineColor
        text: ""
    }

    Item {
        id: viewContainer
        objectName: "viewContainer"
        anchors.fill: parent
        anchors.bottomMargin: QMLManager ? QMLManager.keyboardHeight : 0
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    ToolTip {
        id: toolTip
        objectName: "toolTip"
    }
}
