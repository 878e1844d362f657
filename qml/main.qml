ConferenceView {
}
