import QtQuick 2.15

PopUp {
    caption: qsTr("Record finish")
    body: qsTr("Open Recordings Folder or Play recorded File?")
    buttonText1: qsTr("Open Folder")
    buttonText2: qsTr("Play File")
    // Closes without opening the folder or playing the file.
    showCloseSign: true

    onAccepted: MyKorvan.slot_openRecordFolder()
    onRejected: MyKorvan.slot_playRecord()
}
