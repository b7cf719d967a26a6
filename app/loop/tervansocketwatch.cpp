// tervansocketwatch.cpp - registration of one socket with the frame loop's wait.
#include "tervansocketwatch.h"

#include "tervanbase.h"
#include "tervanloop.h"

// Ties one socket handle to the frame loop's wait: Attach registers it, MarkReady stores what the
// wait reported, and the Take methods hand each report out once. While m_registered is false the
// Take methods answer true, so the owner tries its calls instead of waiting for a report that will
// not come.
TervanSocketWatch::TervanSocketWatch(TervanBase* owner)
    : m_owner(owner)
    , m_handle(0)
    , m_registered(false)
    , m_wantRead(true)
    , m_wantWrite(false)
    , m_readable(false)
    , m_writable(false)
{
}

TervanSocketWatch::~TervanSocketWatch()
{
    Detach();
}

void TervanSocketWatch::Attach(aSocketTCP* socket)
{
    Detach();
    if (!socket || socket->GetHandle() == 0)
        return;
    m_handle = socket->GetHandle();
    m_wantRead = true;
    m_wantWrite = false;
    Register();
}

void TervanSocketWatch::Detach()
{
    // Needs the old handle, so it comes before m_handle is cleared.
    if (m_registered)
        ForgetFrameLoopSocket(m_handle);
    m_registered = false;
    m_handle = 0;
    m_readable = false;
    m_writable = false;
}

void TervanSocketWatch::SetInterest(bool wantRead, bool wantWrite)
{
    if (wantRead == m_wantRead && wantWrite == m_wantWrite)
        return;
    m_wantRead = wantRead;
    // Without a socket the interest is only stored, and the next Attach sets it back to reading
    // alone.
    m_wantWrite = wantWrite;
    if (m_handle != 0)
        Register();
}

void TervanSocketWatch::Register()
{
    m_registered = WatchFrameLoopSocket(m_handle, this, m_wantRead, m_wantWrite);
}

bool TervanSocketWatch::TakeReadable()
{
    // Without read interest the wait could not say: the owner tries a read to find out.
    if (!m_registered || !m_wantRead)
        return true;
    bool readable = m_readable;
    m_readable = false;
    return readable;
}

bool TervanSocketWatch::TakeWritable()
{
    if (!m_registered)
        return true;
    bool writable = m_writable;
    m_writable = false;
    return writable;
}

void TervanSocketWatch::MarkReady(bool readable, bool writable)
{
    // Adds to what is stored, so a report not yet taken survives a later one that does not repeat
    // it.
    m_readable = m_readable || readable;
    m_writable = m_writable || writable;
}
