// tervansettingsreader.cpp - the thread that reads Tervan.cfg and the slot it leaves the read in.
#include "tervansettingsreader.h"

#include <utility>

#include "tervanbase.h"

TervanSettingsReader::TervanSettingsReader(TervanSettingsParse parse, const std::string& fileName,
                                           const aFileStatus& before, TervanBase* waiter)
    : m_parse(std::move(parse))
    , m_fileName(fileName)
    , m_before(before)
    , m_waiter(waiter)
{
}

bool TervanSettingsReader::Begin()
{
    Start(0);
    if (StartFailed())
        return false;
    Go();
    return true;
}

std::unique_ptr<TervanSettingsRead> TervanSettingsReader::TakeRead()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::move(m_read);
}

int TervanSettingsReader::Run(int)
{
    std::unique_ptr<TervanSettingsRead> read = m_parse(m_fileName, m_before);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_read = std::move(read);
    }
    m_waiter->RequestPass(); // wakes the loop: the read is taken in the waiter's next pass
    return 0;
}
