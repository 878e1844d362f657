// The content space of the second Tarvel edition.
MainContentSpaceTarvel {
    videoAreaSource: "VideoAreaTarvel2.qml"
}
