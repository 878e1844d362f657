import QtQuick 2.15

Text {
    renderType: Text.NativeRendering
}
