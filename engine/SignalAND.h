#pragma once
// Two one-shot boolean inputs and their AND: the audio start-up waits on it
// until both devices have been selected (or given up).

#include <QObject>

class SignalAND : public QObject
{
    Q_OBJECT
public:
    explicit SignalAND(QObject *parent = nullptr) : QObject(parent) {}
    // With `deleteOnTrue` the gate fires once and then goes (deferred, so
    // every receiver of that outputIsTrue is still called).
    SignalAND(QObject *parent, bool deleteOnTrue) : QObject(parent)
    {
        if (deleteOnTrue)
            connect(this, &SignalAND::outputIsTrue, this, &QObject::deleteLater);
    }

    bool value1() const { return m_in1; }
    bool value2() const { return m_in2; }
    // Clears an input so that a later device change fires the check again.
    void reset1() { m_in1 = false; }
    void reset2() { m_in2 = false; }

public slots:
    void input1() { set(m_in1, m_in2); }
    void input2() { set(m_in2, m_in1); }
    // Two-way inputs: a change in either direction re-evaluates the gate.
    void input1(bool state) { change(m_in1, m_in2, state); }
    void input2(bool state) { change(m_in2, m_in1, state); }

signals:
    void output(bool value);
    void outputIsTrue();
    void outputIsFalse();

private:
    void set(bool &mine, const bool &other)
    {
        if (mine)
            return;
        mine = true;
        if (other)
            emit outputIsTrue();
        else
            emit outputIsFalse();
        emit output(m_in1 && m_in2);
    }

    void change(bool &mine, const bool &other, bool state)
    {
        if (mine == state)
            return;
        mine = state;
        if (mine && other)
            emit outputIsTrue();
        else
            emit outputIsFalse();
        emit output(m_in1 && m_in2);
    }

    bool m_in1 = false;
    bool m_in2 = false;
};
