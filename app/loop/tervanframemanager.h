// tervanframemanager.h - the frame clock: how long since the object being visited had its last pass.
// The loop sets it before each visit; an object's timers count down by it.
#pragma once

#include "tervanbase.h"

class TervanFrameManager;

// The process's frame clock; null until it exists, not reset at shutdown.
extern TervanFrameManager* g_frameManager;

class TervanFrameManager : public TervanBase {
public:
    TervanFrameManager();

    void Shutdown() override;
    // Its own pass (it is an object too): measures the time since its previous one.
    void Frame() override;

    // Seconds since the visited object's previous pass (0 at its first), as the loop set it.
    float GetFrameTime() const { return m_frameTime; }
    // Overrides the measured value; lets tests drive timers without waiting.
    void SetFrameTime(float seconds) { m_frameTime = seconds; }

private:
    long long m_lastReading; // milliseconds since process start
    float m_frameTime;       // seconds
};
