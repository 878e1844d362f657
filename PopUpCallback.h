#pragma once
// Carries a pop-up's answer back to the code that opened it: the QML pop-up
// emits these signals on the GUI thread when the user accepts or rejects and
// when the pop-up goes away.

#include <QObject>

class PopUpCallback : public QObject
{
    Q_OBJECT
public:
    explicit PopUpCallback(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void popUpAccepted();
    void popUpRejected();
    void popUpDestroyed();
};
