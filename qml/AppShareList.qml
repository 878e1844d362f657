import QtQuick 2.15
import QtQuick.Dialogs 1.3
import "Style.js" as Style

// The applications that can be shared, the shared one marked; a video file
// can be sent as the second stream from the title bar.
FoldableList {
    id: appList

    property string selectedApp: ""

    title: qsTr("App Share List")
    model: AppListModel

    function toggleShare(name, isShared) {
        tools.state = ""
        if (isShared)
            MyKorvan.slot_unshareApp(name)
        else
            MyKorvan.slot_shareApp(name)
    }

    function videoChosen(fileUrls) {
        console.log("You chose: " + fileUrls)
        MyKorvan.slot_send_video(fileUrls[0])
    }

    function askForVideo() {
        topLevel.loadView("PopUp.qml", {
            "caption": qsTr("Video Sending"),
            "body": qsTr("Do you want to send a video file?"),
            "buttonText1": qsTr("Select File"),
            "buttonText2": qsTr("Cancel")
        }, {
            "accepted": function() { videoDialog.open() }
        })
    }

    // Opened, the list shows what is known at once and asks for a fresh one.
    Connections {
        target: appList
        function onShowChanged() {
            if (appList.show)
                MyKorvan.slot_checkAppShare()
        }
    }

    FileDialog {
        id: videoDialog
        title: qsTr("Choose a file to send")
        nameFilters: [qsTr("video files (*.mov *.mp4)")]
        onAccepted: appList.videoChosen(fileUrls)
    }

    titleContent: Component {
        Row {
            height: 32 * SCREEN_SCALE
            layoutDirection: Qt.RightToLeft
            InlineListIcon {
                objectName: "fileTransButton"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: MyKorvan.inCall && MyKorvan.allowAppShare && canSendVideo === true && TouchUi !== true
                      && moderator > 0
                source: "svg/share.svg"
                toolTip: qsTr("send video file")
                mouse.onClicked: appList.askForVideo()
            }
        }
    }

    delegate: FoldableListEntry {
        id: entry

        readonly property int cut: name.lastIndexOf(" - ")
        readonly property string appTitle: cut >= 0 ? name.substring(0, cut) : name
        readonly property string appSubtitle: cut >= 0 ? name.substring(cut + 3) : ""

        objectName: "app_" + index
        width: ListView.view ? ListView.view.width : 0
        implicitHeight: 41 * SCREEN_SCALE
        isSelected: appList.selectedApp === name
        state: isSelected ? "selected" : ""
        // An icon's click also reaches the row below it; the icon took it.
        property bool iconTook: false

        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (entry.iconTook)
                    entry.iconTook = false
                else
                    appList.selectedApp = entry.isSelected ? "" : name
            }
            onDoubleClicked: appList.toggleShare(name, isShared)
        }

        InlineListIcon {
            id: sharedIcon
            objectName: "sharedIcon"
            anchors.left: parent.left
            height: parent.height - 10 * SCREEN_SCALE
            width: height
            show: isShared
            source: "svg/app_sharing.svg"
        }

        Item {
            anchors.left: sharedIcon.right
            anchors.leftMargin: 5 * SCREEN_SCALE
            anchors.right: actionIcon.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: 2 * SCREEN_SCALE

            MyText {
                objectName: "appTitle"
                width: parent.width
                anchors.top: entry.cut >= 0 ? parent.top : undefined
                anchors.verticalCenter: entry.cut >= 0 ? undefined : parent.verticalCenter
                text: entry.appTitle
                elide: Text.ElideRight
                font.pixelSize: 14 * SCREEN_SCALE
                color: Style.titleTextColor
            }
            MyText {
                objectName: "appSubtitle"
                width: parent.width
                anchors.bottom: parent.bottom
                visible: entry.cut >= 0
                text: entry.appSubtitle
                elide: Text.ElideRight
                font.pixelSize: 10 * SCREEN_SCALE
                color: Style.lightTextColor
            }
        }

        InlineListIcon {
            id: actionIcon
            objectName: "actionIcon"
            anchors.right: parent.right
            height: parent.height - 10 * SCREEN_SCALE
            width: height
            show: entry.isSelected
            source: isShared ? "svg/trash.svg" : "svg/plus.svg"
            mouse.onClicked: {
                entry.iconTook = true
                appList.toggleShare(name, isShared)
            }
        }
    }
}
