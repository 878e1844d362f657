#pragma once
// A front that answers every IFront question with "nothing": for tests that
// only need m_korvan to be set.

#include "engine/services/FrontServices.h"

class NullFront : public IFront
{
public:
    bool isShare() const override { return false; }
    bool isSip() const override { return false; }
    void setAudioInfo(QString) override {}
    void tickVideoplayTime() override {}
    void StatistikUpdate(int, float) override {}
};
