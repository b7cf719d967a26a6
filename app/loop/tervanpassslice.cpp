// tervanpassslice.cpp - the time a pass may take, on the monotonic clock or a test's.
#include "tervanpassslice.h"

#include "aplatform.h"

TervanPassSlice::TervanPassSlice()
    : m_microseconds(DefaultMicroseconds)
    , m_clock(aMonotonicMicroseconds)
    , m_started(0)
{
}

void TervanPassSlice::Configure(long long microseconds, Clock clock)
{
    m_microseconds = microseconds;
    m_clock = clock ? clock : aMonotonicMicroseconds;
}

void TervanPassSlice::Start()
{
    if (m_microseconds != Unlimited)
        m_started = m_clock();
}

bool TervanPassSlice::IsSpent() const
{
    return m_microseconds != Unlimited && m_clock() - m_started >= m_microseconds;
}
