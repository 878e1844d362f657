import QtQuick 2.15

// Sample rows with the participant model's roles, for designing views.
ListModel {
    ListElement { name: "Anna Berg/anna@example.org"; quality: 4; isSpeaking: true; num: 0; audioState: 2; videoState: 2; appCtrlState: 0 }
    ListElement { name: "Ben Cole/ben@example.org"; quality: 3; isSpeaking: false; num: 1; audioState: 2; videoState: 0; appCtrlState: 0 }
    ListElement { name: "Cara Diaz/cara@example.org"; quality: 2; isSpeaking: false; num: 2; audioState: 1; videoState: 2; appCtrlState: 1 }
    ListElement { name: "Dan Evans/dan@example.org"; quality: 1; isSpeaking: false; num: 3; audioState: 0; videoState: 1; appCtrlState: 0 }
    ListElement { name: "sip:4711@sip.example.org/"; quality: -1; isSpeaking: false; num: 4; audioState: 2; videoState: 0; appCtrlState: 0 }
}
