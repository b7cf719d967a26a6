// tervanframemanager.h - the frame clock: how long the last pass of the frame loop took.
#pragma once

#include "tervanbase.h"

class TervanFrameManager : public TervanBase {
public:
    TervanFrameManager();

    void Shutdown() override;
    // Measures the wall time since the previous measurement (the first one spans from process start).
    void Frame() override;

    // Length of the last measured pass, in seconds.
    float GetFrameTime() const { return m_frameTime; }
    // Overrides the measured value; lets tests drive timers without waiting.
    void SetFrameTime(float seconds) { m_frameTime = seconds; }

private:
    long long m_lastReading; // milliseconds since process start
    float m_frameTime;       // seconds
};
