import QtQuick 2.15
PopUpBase { id: popUp }
