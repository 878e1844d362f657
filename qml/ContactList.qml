import QtQuick 2.15
import QtQuick.XmlListModel 2.0
import "Style.js" as Style
import "MyHelpers.js" as My

// The user's contact list as the directory keeps it, with a search on the
// server for new contacts. The lists are read by the panel itself; adding and
// deleting contacts are plain GET requests.
FoldableList {
    id: contactList
    objectName: "contactList"

    property int reloadInterval: 120000
    property int searchDelay: 500
    property var lastUpdated
    property bool first_update: true
    // text name + "/" + e-mail -> {online, conf, locked, away}
    property var statusOverrides: ({})
    property bool showOffline: false
    property bool searchOnServer: false
    property string filterString: ""
    property string searchString: ""
    property string selectedContact: ""
    property var filterRegEx: filterString.length > 0 ? new RegExp(quoteRegExp(filterString), "i") : undefined

    signal contactListUpdated()
    signal clearSearchField()

    title: qsTr("Contacts")
    model: searchOnServer ? contactSearchModel : contactListModel

    // The directory writes these six letters as numeric references.
    readonly property var htmlChars: [["&#286;", "\u011E"], ["&#287;", "\u011F"], ["&#304;", "\u0130"],
                                      ["&#305;", "\u0131"], ["&#350;", "\u015E"], ["&#351;", "\u015F"]]

    function escapeHtmlChars(name) {
        var s = name === undefined || name === null ? "" : String(name)
        for (var i = 0; i < htmlChars.length; ++i)
            s = s.split(htmlChars[i][0]).join(htmlChars[i][1])
        return s
    }

    function setHtmlChars(name) {
        var s = name === undefined || name === null ? "" : String(name)
        for (var i = 0; i < htmlChars.length; ++i)
            s = s.split(htmlChars[i][1]).join(htmlChars[i][0])
        return s
    }

    // The search text is matched as typed, not as a pattern.
    function quoteRegExp(text) {
        return text.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&")
    }

    // Number roles of a missing element come back empty (or not a number).
    function isEmptyValue(v) {
        return v === undefined || v === null || v === "" || (typeof v === "number" && isNaN(v))
    }

    function hasError(error) {
        return !isEmptyValue(error) && Number(error) !== 0
    }

    function isAccepted(buddyflag) {
        return Number(buddyflag) !== 0
    }

    function directoryUrl(op) {
        return Settings.databaseURL + op + "?teilnehmer_mail=" + encodeURIComponent(Settings.user_mail)
    }

    function isLoading() {
        return contactListModel.status === XmlListModel.Loading
    }

    function isContact(email) {
        for (var i = 0; i < contactListModel.count; ++i) {
            if (contactListModel.get(i).email === email)
                return true
        }
        return false
    }

    function reloadContacts(only_if_old) {
        if (only_if_old && lastUpdated !== undefined && new Date() - lastUpdated < reloadInterval / 4)
            return false
        if (isLoading())
            return false
        contactListModel.reload()
        return true
    }

    function reloadUnlessLoading() {
        if (!isLoading())
            contactListModel.reload()
    }

    function getContacts() {
        var result = []
        for (var i = 0; i < contactListModel.count; ++i) {
            var row = contactListModel.get(i)
            if (hasError(row.error))
                continue
            var entry = {
                "name": escapeHtmlChars(row.name), "email": row.email, "firma": row.firma, "land": row.land,
                "online": row.online, "conf": row.conf, "locked": row.locked, "away": row.away,
                "buddyflag": row.buddyflag
            }
            var live = statusOverrides[entry.name + "/" + entry.email]
            if (live !== undefined) {
                entry.online = live.online
                entry.conf = live.conf
                entry.locked = live.locked
                entry.away = live.away
            }
            result.push(entry)
        }
        return result
    }

    function getStringOnlineContacts() {
        var contacts = getContacts()
        var result = []
        for (var i = 0; i < contacts.length; ++i) {
            if (contacts[i].online && Number(contacts[i].online) !== 0 && isAccepted(contacts[i].buddyflag))
                result.push(contacts[i].name + "/" + contacts[i].email)
        }
        return result
    }

    function startCall(name, email, buddyflag) {
        var nameMail = escapeHtmlChars(name) + "/" + email
        if (isAccepted(buddyflag)) {
            selectedContact = ""
            MyKorvan.create_call(nameMail)
        } else {
            topLevel.loadView("PopUp.qml", {
                "caption": nameMail,
                "body": qsTr("This participant has to accept your contact request first!")
            })
        }
    }

    function leaveServerSearch() {
        searchTimer.stop()
        searchOnServer = false
        searchString = ""
    }

    function startServerSearch() {
        searchTimer.stop()
        searchOnServer = true
        if (searchString === filterString)
            contactSearchModel.reload()
        else
            searchString = filterString // the new source loads by itself
    }

    // The search field's text changed.
    function filterTyped(text) {
        filterString = text
        if (text.length === 0) {
            leaveServerSearch()
            return
        }
        if (!searchOnServer)
            return
        var onlyError = contactSearchModel.count === 1 && hasError(contactSearchModel.get(0).error)
        if (text.toLowerCase().indexOf(searchString.toLowerCase()) < 0 || onlyError) {
            searchTimer.stop()
            searchString = filterString
        } else {
            searchTimer.restart()
        }
    }

    function filterAccepted() {
        if (searchOnServer && searchString !== filterString) {
            searchTimer.stop()
            searchString = filterString
            return
        }
        if (!isLoading())
            model.reload()
    }

    function footerText() {
        if (searchOnServer)
            return qsTr("exit search")
        if (filterString.length > 0)
            return qsTr("search on server")
        return showOffline ? qsTr("show online contacts only") : qsTr("show offline contacts")
    }

    function footerClicked() {
        if (searchOnServer)
            clearSearchField()
        else if (filterString.length > 0)
            startServerSearch()
        else
            showOffline = !showOffline
    }

    // Asks first, then adds ("add") or deletes ("delete") the contact.
    function changeContact(action, name, email) {
        var text = escapeHtmlChars(name)
        topLevel.loadView("PopUp.qml", {
            "body": (action === "add" ? qsTr("Really add %1 to contact list?")
                                      : qsTr("Really delete %1 from contact list?")).arg(My.escapeTags(text)),
            "buttonText1": qsTr("Yes"),
            "buttonText2": qsTr("No")
        }, {
            "accepted": function() { sendContactChange(action, text, email) }
        })
    }

    function sendContactChange(action, name, email) {
        var url = directoryUrl(action === "add" ? "buddylist_save.php" : "buddylist_delete.php")
                  + "&buddy_mail=" + encodeURIComponent(email)
        selectedContact = ""
        var request = new XMLHttpRequest()
        request.onreadystatechange = function() {
            if (request.readyState !== XMLHttpRequest.DONE)
                return
            if (request.status !== 200) {
                topLevel.loadView("PopUp.qml", {
                    "caption": qsTr("Error"),
                    "body": qsTr("Communication to database failed.\n\n") + qsTr("Could not ") + action + " '" + My.escapeTags(name) + "'."
                })
                return
            }
            MyKorvan.slot_sendRefresh(name + "/" + email, action === "delete")
            leaveServerSearch()
            reloadUnlessLoading()
        }
        request.open("GET", url)
        request.send()
    }

    onShowChanged: {
        if (show)
            reloadUnlessLoading()
    }

    XmlListModel {
        id: contactListModel
        source: directoryUrl("buddylist_select.php")
        query: "/daten/user"
        XmlRole { name: "error"; query: "error/number()" }
        XmlRole { name: "name"; query: "name/string()" }
        XmlRole { name: "email"; query: "email/string()" }
        XmlRole { name: "firma"; query: "firma/string()" }
        XmlRole { name: "land"; query: "land/string()" }
        XmlRole { name: "online"; query: "online/number()" }
        XmlRole { name: "conf"; query: "konferenz/number() mod 10" }
        XmlRole { name: "locked"; query: "(konferenz/number() mod 100 ) idiv 10" }
        XmlRole { name: "away"; query: "konferenz/number() idiv 100" }
        XmlRole { name: "buddyflag"; query: "buddyflag/number()" }

        onStatusChanged: {
            if (status === XmlListModel.Ready) {
                console.log("contactListModel: " + count)
                contactList.lastUpdated = new Date()
                contactList.statusOverrides = {}
                contactList.contactListUpdated()
                reloadTimer.restart()
                if (contactList.first_update) {
                    contactList.first_update = false
                    MyKorvan.slot_sendUpdate(true)
                }
            } else if (status === XmlListModel.Error) {
                console.log("contactListModel: " + errorString())
                reloadTimer.restart()
            }
        }
    }

    XmlListModel {
        id: contactSearchModel
        source: searchString.length === 0 ? ""
                : directoryUrl("data_select_xml.php") + "&default_search=" + encodeURIComponent(setHtmlChars(searchString))
        query: "/daten/user"
        XmlRole { name: "error"; query: "error/number()" }
        XmlRole { name: "name"; query: "name/string()" }
        XmlRole { name: "email"; query: "email/string()" }
        XmlRole { name: "firma"; query: "firma/string()" }
        XmlRole { name: "land"; query: "land/string()" }
        XmlRole { name: "online"; query: "online/number()" }
        XmlRole { name: "conf"; query: "konferenz/number() mod 10" }
        XmlRole { name: "locked"; query: "(konferenz/number() mod 100 ) idiv 10" }
        XmlRole { name: "away"; query: "konferenz/number() idiv 100" }
        XmlRole { name: "buddyflag"; query: "buddyflag/number()" }
    }

    Timer {
        id: reloadTimer
        interval: reloadInterval
        repeat: true
        running: true
        onTriggered: reloadUnlessLoading()
    }

    Timer {
        id: searchTimer
        interval: searchDelay
        onTriggered: searchString = filterString
    }

    Connections {
        target: MyKorvan
        function onDoContactListUpdate() {
            reloadUnlessLoading()
        }
        function onContactChangedState(name_mail, online, conf, locked, away) {
            var overrides = {}
            for (var key in statusOverrides)
                overrides[key] = statusOverrides[key]
            overrides[name_mail] = { "online": online, "conf": conf, "locked": locked, "away": away }
            statusOverrides = overrides
        }
    }

    header: Item {
        width: ListView.view ? ListView.view.width : 0
        height: 35 * SCREEN_SCALE

        RoundedTextInput {
            id: searchField
            objectName: "contactSearchField"
            anchors.fill: parent
            anchors.margins: 5 * SCREEN_SCALE
            textHint: qsTr("Search")
            onTextChanged: contactList.filterTyped(text)
            onAccepted: contactList.filterAccepted()
            onCanceled: {
                text = ""
                contactList.forceActiveFocus()
            }
            onKeyPressed: {
                if (event.key !== Qt.Key_Escape)
                    reloadTimer.restart()
            }
            input.onActiveFocusChanged: {
                if (input.activeFocus)
                    reloadTimer.restart()
            }
            Connections {
                target: contactList
                function onClearSearchField() {
                    searchField.text = ""
                }
            }
        }
    }

    footer: Item {
        width: ListView.view ? ListView.view.width : 0
        height: footerLabel.height + 10 * SCREEN_SCALE

        MyText {
            id: footerLabel
            objectName: "contactFooter"
            anchors.centerIn: parent
            text: contactList.footerText()
            font.pixelSize: 12 * SCREEN_SCALE
            font.bold: true
            font.underline: true
            color: Style.iconColor
            MouseArea {
                anchors.fill: parent
                anchors.margins: -5 * SCREEN_SCALE
                onClicked: contactList.footerClicked()
            }
        }
    }

    delegate: FoldableListEntry {
        id: entry

        readonly property string textName: contactList.escapeHtmlChars(name)
        readonly property var live: contactList.statusOverrides[textName + "/" + email]
        readonly property var isOnline: live !== undefined ? live.online : online
        readonly property bool onlineEmpty: live === undefined && contactList.isEmptyValue(online)
        readonly property bool online_: !onlineEmpty && !!isOnline && Number(isOnline) !== 0
        readonly property bool inConf: !!(live !== undefined ? live.conf : conf) && Number(live !== undefined ? live.conf : conf) !== 0
        readonly property bool isLocked: !!(live !== undefined ? live.locked : locked) && Number(live !== undefined ? live.locked : locked) !== 0
        readonly property bool isAway: !!(live !== undefined ? live.away : away) && Number(live !== undefined ? live.away : away) !== 0
        readonly property bool errorRow: contactList.hasError(error)
        readonly property bool accepted: contactList.isAccepted(buddyflag)
        readonly property string action: !contactList.searchOnServer || accepted || contactList.isContact(email) ? "delete" : "add"

        objectName: "contact_" + email
        width: ListView.view ? ListView.view.width : 0
        implicitHeight: 41 * SCREEN_SCALE
        show: contactList.filterRegEx !== undefined
              ? (errorRow || contactList.filterRegEx.test(textName) || contactList.filterRegEx.test(email))
              : (online_ || onlineEmpty || contactList.showOffline)
        isSelected: !errorRow && contactList.selectedContact === email
        state: isSelected ? "selected" : ""
        // An icon's click also reaches the row below it; the icon took it.
        property bool iconTook: false

        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (entry.iconTook)
                    entry.iconTook = false
                else if (!entry.errorRow)
                    contactList.selectedContact = entry.isSelected ? "" : email
            }
            onDoubleClicked: {
                if (!entry.errorRow && !contactList.searchOnServer)
                    contactList.startCall(name, email, buddyflag)
            }
        }

        Item {
            id: leftIcons
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 32 * SCREEN_SCALE
            visible: !entry.errorRow

            InlineListIcon {
                id: statusIcon
                objectName: "statusIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: entry.online_ && !entry.isSelected
                source: entry.inConf && entry.isAway ? "svg/contact_conf_away.svg"
                        : entry.inConf ? "svg/contact_conf.svg"
                        : entry.isAway ? "svg/contact_away.svg" : "svg/contact.svg"
                toolTip: entry.inConf && entry.isAway ? qsTr("in conference, idle")
                         : entry.inConf ? qsTr("in conference")
                         : entry.isAway ? qsTr("idle") : qsTr("online")
                MyImage {
                    objectName: "lockBadge"
                    visible: entry.isLocked
                    source: "svg/lock.svg"
                    width: 16 * SCREEN_SCALE
                    height: 16 * SCREEN_SCALE
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                }
            }
            InlineListIcon {
                objectName: "changeIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: entry.isSelected
                source: entry.action === "add" ? "svg/plus.svg" : "svg/trash.svg"
                toolTip: entry.action
                mouse.onClicked: {
                    entry.iconTook = true
                    contactList.changeContact(entry.action, name, email)
                }
            }
        }

        Column {
            anchors.left: leftIcons.right
            anchors.right: rightIcons.left
            anchors.verticalCenter: parent.verticalCenter
            visible: !entry.errorRow
            MyText {
                objectName: "nameText"
                width: parent.width
                text: My.escapeTags(name)
                textFormat: Text.RichText
                elide: Text.ElideRight
                // Rich text cannot be elided: a long name is cut at the icons.
                clip: true
                font.pixelSize: 14 * SCREEN_SCALE
                color: entry.accepted ? "black" : Style.lightTextColor
            }
            MyText {
                objectName: "emailText"
                width: parent.width
                text: email
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 10 * SCREEN_SCALE
                color: Style.lightTextColor
            }
        }

        Column {
            anchors.centerIn: parent
            visible: entry.errorRow
            MyText {
                objectName: "errorText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: Number(error) === 9 ? qsTr("Too many results.") : qsTr("No results found.")
                font.pixelSize: 14 * SCREEN_SCALE
                color: Style.titleTextColor
            }
            MyText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Please refine your search.")
                font.pixelSize: 10 * SCREEN_SCALE
                color: Style.lightTextColor
            }
        }

        Row {
            id: rightIcons
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            visible: !entry.errorRow

            InlineListIcon {
                objectName: "chatIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: entry.isSelected && entry.online_ && !contactList.searchOnServer
                source: "svg/chat_blue.svg"
                toolTip: qsTr("Chat")
                mouse.onClicked: {
                    entry.iconTook = true
                    chatWindow.writeTo(entry.textName, email)
                }
            }
            InlineListIcon {
                objectName: "callIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: entry.isSelected && (entry.online_ || entry.onlineEmpty) && !contactList.searchOnServer
                source: "svg/call.svg"
                toolTip: qsTr("Call")
                mouse.onClicked: {
                    entry.iconTook = true
                    contactList.startCall(name, email, buddyflag)
                }
            }
        }
    }
}
