import QtQuick 2.15

Text {
    renderType: Text.NativeRendering
    // Texts are what assistive tools read and find.
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
