// tervanframemanager.cpp - the frame clock, measured on the monotonic wall clock.
#include "tervanframemanager.h"

#include "aplatform.h"

TervanFrameManager* g_frameManager = nullptr;

TervanFrameManager::TervanFrameManager()
    : m_lastReading(0)
    , m_frameTime(0.0f)
{
}

void TervanFrameManager::Shutdown() {}

void TervanFrameManager::Frame()
{
    long long now = aMonotonicMilliseconds();
    m_frameTime = static_cast<float>(now / 1000.0 - m_lastReading / 1000.0);
    m_lastReading = aMonotonicMilliseconds();
}
