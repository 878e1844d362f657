.pragma library

var korvanBlue = "#73aac7"
var titleTextColor = "#333333"
var iconTextColor = titleTextColor
var redTextColor = "#b82025"
var listBGColor = "#eeeeee"
var lightTextColor = "#555555"
var listHighlightColor = "#c0c0c0"
var textOutlineColor = listBGColor
var lightBorderColor = "#b3c3c3"
var iconColor = korvanBlue
var disabledButtonColor = "#adaeaf"
var infoTextColor = disabledButtonColor
var infoTextOutline = listBGColor
var toolTipColor = "#ffffe0"
var bgTopColor = "#eaebec"
var bgBottomColor = "#b2b2b2"
var overlayButtonsBG = "#55000000"
var dialogFontSize = 12

// "#" + alpha in lower-case hex (no leading zero) + the colour's own digits.
function makeTransparent(color, opacity) {
    var c = String(color)
    return "#" + Math.round(255 * opacity).toString(16) + c.substring(c.indexOf("#") + 1)
}
