ConferenceView {
    contentSpaceSource: "MainContentSpaceTarvel2.qml"
}
