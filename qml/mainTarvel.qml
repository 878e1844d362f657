ConferenceView {
    contentSpaceSource: "MainContentSpaceTarvel.qml"
}
