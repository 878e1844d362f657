// The content space of the first Tarvel edition: its own video area, and
// with the frame on the left fixed room beside the background picture
// (plain pixels, not scaled).
MainContentSpace {
    id: mainContentSpaceTarvel
    videoAreaSource: "VideoAreaTarvel.qml"
    hiddenAppLeftWidth: 210
    appLeftVideoRightMargin: 330
}
