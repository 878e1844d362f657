import QtQuick 2.15
import "Style.js" as Style

// Camera, resolution, audio devices and volumes, bit rate and automatic
// answering. Every choice goes straight into the settings object; device
// changes take effect at once.
PopUpBase {
    id: popUpSettings
    objectName: "popUpSettings"

    readonly property var bitRates: [48, 64, 80, 96, 128, 160, 192, 256, 320, 384, 512, 640, 768, 1024, 1280, 0]
    readonly property var videoIn: typeof VideoIn !== "undefined" ? VideoIn : null
    readonly property var audioIO: typeof AudioIO !== "undefined" ? AudioIO : null
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null
    readonly property bool verticalLayout: width < preferredWidth - 40 * SCREEN_SCALE
    readonly property real fadeHeight: 80 * SCREEN_SCALE

    property string inStatus: inStatusRule()
    property string outStatus: outStatusRule()

    // Every read of the hub's device lists asks the sound system for its
    // devices, which can take a good part of a second; the lists are read
    // once the pop-up has faded in (so it shows at once) and again when a
    // rescan announces them.
    property var inDevices: []
    property var outDevices: []
    property bool devicesRead: false

    caption: qsTr("Settings")
    contentItem: content
    preferredWidth: 512 * SCREEN_SCALE
    minWidth: 320 * SCREEN_SCALE

    // What the choosers show; a choice made in a chooser replaces its value,
    // so the rule is bound again afterwards.
    function cameraValue() {
        return videoIn ? videoIn.currentDevice : ""
    }
    function resolutionValue() {
        return Settings.videoSize.width + "x" + Settings.videoSize.height
    }
    function inDeviceValue() {
        return inStatus !== "" || !audioIO ? "" : audioIO.currentInDevice
    }
    function outDeviceValue() {
        return outStatus !== "" || !audioIO ? "" : audioIO.currentOutDevice
    }

    function inStatusRule() {
        return audioIO && audioIO.currentInDevice !== "" && !audioIO.isInRunning ? qsTr("failed to start device") : ""
    }
    function outStatusRule() {
        return audioIO && audioIO.currentOutDevice !== "" && !audioIO.isOutRunning ? qsTr("failed to start device") : ""
    }

    // "240x144" and the custom size, sorted by pixel count, without empty
    // entries, "0x0" and repeats.
    function resolutionList() {
        var custom = Settings.customVidSize
        var list = ["240x144", "320x192", "480x288", "640x384", custom.width + "x" + custom.height]
        var seen = {}
        list = list.filter(function (entry) {
            if (entry === "" || entry === "0x0" || seen[entry])
                return false
            seen[entry] = true
            return true
        })
        function pixels(entry) {
            var p = entry.split("x")
            return Number(p[0]) * Number(p[1])
        }
        list.sort(function (a, b) { return pixels(a) - pixels(b) })
        return list
    }

    function bitRatePosition(rate) {
        var i = bitRates.indexOf(rate)
        return i < 0 ? 14 : i
    }

    function bitRateText(position) {
        var rate = bitRates[Math.max(0, Math.min(bitRates.length - 1, Math.round(position)))]
        return qsTr("Bitrate: ") + (rate === 0 ? "\u221e" : rate) + " kbit/s"
    }

    function restartPreview(device) {
        if (!front)
            return
        front.stop_preview_video(false)
        front.start_preview_video(Settings.videoSize.width, Settings.videoSize.height, device, false)
    }

    function chooseInDevice(entry) {
        inStatus = qsTr("waiting for device...")
        Settings.audioInDev = entry
        audioIO.currentInDevice = entry
        if (!audioIO.isInRunning)
            audioIO.startAudioIn()
        inStatus = Qt.binding(inStatusRule)
        inDeviceBox.value = Qt.binding(inDeviceValue)
    }

    function chooseOutDevice(entry) {
        outStatus = qsTr("waiting for device...")
        Settings.audioOutDev = entry
        audioIO.currentOutDevice = entry
        if (!audioIO.isOutRunning)
            audioIO.startAudioOut()
        outStatus = Qt.binding(outStatusRule)
        outDeviceBox.value = Qt.binding(outDeviceValue)
    }

    // Scrolls the content so that `item` (and `below` more under it, an
    // open list) lies clear of the fades.
    function ensureVisible(item, below) {
        if (!item || flick.contentHeight <= flick.height)
            return
        var top = item.mapToItem(flick.contentItem, 0, 0).y
        var bottom = top + item.height + (below ? below : 0)
        var margin = Math.min(fadeHeight, flick.height / 4)
        if (top - margin < flick.contentY)
            flick.contentY = Math.max(0, top - margin)
        else if (bottom + margin > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom + margin - flick.height)
    }

    function scrollToSection(section) {
        flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, section.y))
    }

    function openLogin() {
        rejected()
        topLevel.loadView("PopUpLogin.qml", { "allowCancel": true })
    }

    function readDevices() {
        if (audioIO) {
            inDevices = audioIO.inDevices
            outDevices = audioIO.outDevices
        }
        devicesRead = true
    }

    onAccepted: close()

    Component.onCompleted: {
        Qt.callLater(function () { cameraBox.forceActiveFocus() })
        deviceTimer.start()
    }

    Timer {
        id: deviceTimer
        interval: 200
        onTriggered: popUpSettings.readDevices()
    }

    Connections {
        target: popUpSettings.audioIO
        function onNewInVolumeChanged(vol) { inVolumeSlider.value = vol * 100 }
        function onNewOutVolumeChanged(vol) { outVolumeSlider.value = vol * 100 }
        function onInDevicesChanged(device_list) { popUpSettings.inDevices = device_list }
        function onOutDevicesChanged(device_list) { popUpSettings.outDevices = device_list }
    }

    Item {
        id: content
        width: parent.width
        height: Math.min(sections.height + 120 * SCREEN_SCALE, topLevel.height - 32 * SCREEN_SCALE)

        Flickable {
            id: flick
            objectName: "settingsFlick"
            anchors.fill: parent
            anchors.topMargin: 20 * SCREEN_SCALE
            anchors.bottomMargin: 100 * SCREEN_SCALE
            contentWidth: width
            contentHeight: sections.height
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: sections
                width: flick.width
                spacing: 10 * SCREEN_SCALE

                FadedSeparator {
                    id: videoTitle
                    width: parent.width
                    text: qsTr("Video")
                    onClicked: popUpSettings.scrollToSection(videoTitle)
                }

                Grid {
                    id: videoGrid
                    // An open list draws over the sections below.
                    z: cameraBox.state === "open" || resolutionBox.state === "open" ? 1 : 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    columns: popUpSettings.verticalLayout ? 1 : 2
                    columnSpacing: 20 * SCREEN_SCALE
                    rowSpacing: 10 * SCREEN_SCALE
                    move: Transition { NumberAnimation { properties: "x,y"; duration: 200 } }

                    ComboBox {
                        id: cameraBox
                        objectName: "cameraBox"
                        description: qsTr("Camera")
                        listEntries: popUpSettings.videoIn ? popUpSettings.videoIn.captureDevices : []
                        value: popUpSettings.cameraValue()
                        textHint: listEntries.length > 0 ? qsTr("please select a camera") : qsTr("no camera found")
                        KeyNavigation.tab: resolutionBox
                        KeyNavigation.backtab: loginLink
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(cameraBox)
                        onOpened: {
                            if (popUpSettings.videoIn)
                                popUpSettings.videoIn.checkDevices()
                            popUpSettings.ensureVisible(cameraBox, dropDownHeight)
                        }
                        onSelected: {
                            Settings.videoInDev = entry
                            popUpSettings.restartPreview(entry)
                            value = Qt.binding(popUpSettings.cameraValue)
                        }
                    }

                    ComboBox {
                        id: resolutionBox
                        objectName: "resolutionBox"
                        description: qsTr("Resolution")
                        listEntries: popUpSettings.resolutionList()
                        value: popUpSettings.resolutionValue()
                        KeyNavigation.tab: inDeviceBox
                        KeyNavigation.backtab: cameraBox
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(resolutionBox)
                        onOpened: popUpSettings.ensureVisible(resolutionBox, dropDownHeight)
                        onSelected: {
                            var parts = String(entry).match(/(\d+)\D+(\d+)/)
                            if (parts) {
                                Settings.videoSize = Qt.size(Number(parts[1]), Number(parts[2]))
                                popUpSettings.restartPreview(Settings.videoInDev)
                            }
                            value = Qt.binding(popUpSettings.resolutionValue)
                        }
                    }
                }

                FadedSeparator {
                    id: audioTitle
                    width: parent.width
                    text: qsTr("Audio")
                    onClicked: popUpSettings.scrollToSection(audioTitle)
                }

                Grid {
                    id: audioGrid
                    // An open list draws over the sections below.
                    z: inDeviceBox.state === "open" || outDeviceBox.state === "open" ? 1 : 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    columns: popUpSettings.verticalLayout ? 1 : 2
                    columnSpacing: 20 * SCREEN_SCALE
                    rowSpacing: 10 * SCREEN_SCALE
                    move: Transition { NumberAnimation { properties: "x,y"; duration: 200 } }

                    ComboBox {
                        id: inDeviceBox
                        objectName: "inDeviceBox"
                        description: qsTr("Audio input")
                        listEntries: popUpSettings.inDevices
                        value: popUpSettings.inDeviceValue()
                        textHint: popUpSettings.inStatus !== "" ? popUpSettings.inStatus
                                  : listEntries.length > 0 ? qsTr("please select an audio input")
                                  : popUpSettings.devicesRead ? qsTr("no audio input found") : ""
                        KeyNavigation.tab: inVolumeSlider
                        KeyNavigation.backtab: resolutionBox
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(inDeviceBox)
                        onOpened: {
                            if (popUpSettings.audioIO)
                                popUpSettings.audioIO.rescanInDevices()
                            popUpSettings.ensureVisible(inDeviceBox, dropDownHeight)
                        }
                        onSelected: if (popUpSettings.audioIO) popUpSettings.chooseInDevice(entry)
                    }

                    Slider {
                        id: inVolumeSlider
                        objectName: "inVolumeSlider"
                        maxValue: 100
                        numTics: 0
                        value: popUpSettings.audioIO ? popUpSettings.audioIO.inVolume * 100 : 0
                        description: qsTr("Volume: ") + Math.round(value) + "%"
                        progess: popUpSettings.audioIO ? popUpSettings.audioIO.inPower * 100 : 0
                        progessOpacity: popUpSettings.audioIO ? Math.max(0.5, popUpSettings.audioIO.inPower) : 0.5
                        KeyNavigation.tab: outDeviceBox
                        KeyNavigation.backtab: inDeviceBox
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(inVolumeSlider)
                        onPosChanged: if (popUpSettings.audioIO) popUpSettings.audioIO.inVolume = value / 100
                        onSelected: if (popUpSettings.audioIO) popUpSettings.audioIO.inVolume = value / 100
                    }

                    ComboBox {
                        id: outDeviceBox
                        objectName: "outDeviceBox"
                        description: qsTr("Audio output")
                        listEntries: popUpSettings.outDevices
                        value: popUpSettings.outDeviceValue()
                        textHint: popUpSettings.outStatus !== "" ? popUpSettings.outStatus
                                  : listEntries.length > 0 ? qsTr("please select an audio output")
                                  : popUpSettings.devicesRead ? qsTr("no audio output found") : ""
                        KeyNavigation.tab: outVolumeSlider
                        KeyNavigation.backtab: inVolumeSlider
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(outDeviceBox)
                        onOpened: {
                            if (popUpSettings.audioIO)
                                popUpSettings.audioIO.rescanOutDevices()
                            popUpSettings.ensureVisible(outDeviceBox, dropDownHeight)
                        }
                        onSelected: if (popUpSettings.audioIO) popUpSettings.chooseOutDevice(entry)
                    }

                    Slider {
                        id: outVolumeSlider
                        objectName: "outVolumeSlider"
                        maxValue: 100
                        numTics: 0
                        value: popUpSettings.audioIO ? popUpSettings.audioIO.outVolume * 100 : 0
                        description: qsTr("Volume: ") + Math.round(value) + "%"
                        progess: popUpSettings.audioIO ? popUpSettings.audioIO.outPower * 100 : 0
                        progessOpacity: popUpSettings.audioIO ? Math.max(0.5, popUpSettings.audioIO.outPower) : 0.5
                        KeyNavigation.tab: bitRateSlider
                        KeyNavigation.backtab: outDeviceBox
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(outVolumeSlider)
                        onPosChanged: if (popUpSettings.audioIO) popUpSettings.audioIO.outVolume = value / 100
                        onSelected: if (popUpSettings.audioIO) popUpSettings.audioIO.outVolume = value / 100
                    }
                }

                FadedSeparator {
                    id: generalTitle
                    width: parent.width
                    text: qsTr("General")
                    onClicked: popUpSettings.scrollToSection(generalTitle)
                }

                Grid {
                    id: generalGrid
                    anchors.horizontalCenter: parent.horizontalCenter
                    columns: popUpSettings.verticalLayout ? 1 : 2
                    columnSpacing: 20 * SCREEN_SCALE
                    rowSpacing: 10 * SCREEN_SCALE
                    move: Transition { NumberAnimation { properties: "x,y"; duration: 200 } }

                    Slider {
                        id: bitRateSlider
                        objectName: "bitRateSlider"
                        maxValue: popUpSettings.bitRates.length - 1
                        value: popUpSettings.bitRatePosition(Settings.bitRate)
                        description: popUpSettings.bitRateText(value)
                        KeyNavigation.tab: autoAcceptBox
                        KeyNavigation.backtab: outVolumeSlider
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(bitRateSlider)
                        onSelected: Settings.bitRate = popUpSettings.bitRates[Math.max(0, Math.min(
                                        popUpSettings.bitRates.length - 1, Math.round(value)))]
                    }

                    CheckBoxLine {
                        id: autoAcceptBox
                        objectName: "autoAcceptBox"
                        height: 51 * SCREEN_SCALE
                        text: qsTr("Automatically accept calls")
                        checked: Settings.autoaccept
                        KeyNavigation.tab: loginLink
                        KeyNavigation.backtab: bitRateSlider
                        onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(autoAcceptBox)
                        onCheckedChanged: if (Settings.autoaccept !== checked) Settings.autoaccept = checked
                    }
                }

                MyText {
                    id: loginLink
                    objectName: "loginLink"
                    visible: !QMLManager.isLight
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Click here to change your login data")
                    font.pixelSize: 14 * SCREEN_SCALE
                    font.weight: Font.DemiBold
                    font.underline: true
                    color: Style.korvanBlue
                    style: activeFocus || loginMouse.pressed ? Text.Outline : Text.Normal
                    styleColor: Style.lightBorderColor
                    activeFocusOnTab: true
                    KeyNavigation.tab: cameraBox
                    KeyNavigation.backtab: autoAcceptBox
                    onActiveFocusChanged: if (activeFocus) popUpSettings.ensureVisible(loginLink)
                    Keys.onSpacePressed: popUpSettings.openLogin()

                    MouseArea {
                        id: loginMouse
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: popUpSettings.openLogin()
                    }
                }
            }
        }

        Rectangle {
            id: topFade
            objectName: "topFade"
            anchors.left: flick.left
            anchors.right: flick.right
            anchors.top: flick.top
            height: Math.min(popUpSettings.fadeHeight, flick.height / 2)
            visible: flick.contentY > 0
            gradient: Gradient {
                GradientStop { position: 0.0; color: Style.listBGColor }
                GradientStop { position: 0.5; color: Style.makeTransparent(Style.listBGColor, 0.8) }
                GradientStop { position: 1.0; color: "transparent" }
            }
        }

        Rectangle {
            id: bottomFade
            objectName: "bottomFade"
            anchors.left: flick.left
            anchors.right: flick.right
            anchors.bottom: flick.bottom
            height: Math.min(popUpSettings.fadeHeight, flick.height / 2)
            visible: flick.contentY < flick.contentHeight - flick.height - 1
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 0.5; color: Style.makeTransparent(Style.listBGColor, 0.8) }
                GradientStop { position: 1.0; color: Style.listBGColor }
            }
        }

        RoundedButton {
            id: closeButton
            objectName: "closeButton"
            text: qsTr("Close")
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 40 * SCREEN_SCALE
            onClicked: popUpSettings.rejected()
        }

        MyText {
            id: statusToggle
            objectName: "statusToggle"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8 * SCREEN_SCALE
            font.pixelSize: 8 * SCREEN_SCALE
            font.underline: true
            color: Style.lightBorderColor
            text: Settings.showStatus ? qsTr("hide detailed status info") : qsTr("display detailed status info")

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Settings.showStatus = !Settings.showStatus
            }
        }
    }
}
