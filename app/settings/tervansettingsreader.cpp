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

std::unique_ptr<TervanSettingsRead> TervanSettingsReader::TakeRead(bool wait)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (wait)
        m_changed.wait(hold, [this] { return m_readDone; });
    return std::move(m_read);
}

void TervanSettingsReader::GiveBack(std::unique_ptr<TervanSpentLists> spent)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_spent = std::move(spent);
    m_ended = true;
    m_changed.notify_all();
}

int TervanSettingsReader::Run(int)
{
    std::unique_ptr<TervanSettingsRead> read = m_parse(m_fileName, m_before);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_read = std::move(read);
        m_readDone = true;
        m_changed.notify_all();
    }
    m_waiter->RequestPass(); // wakes the loop: the read is taken in the waiter's next pass
    std::unique_ptr<TervanSpentLists> spent;
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_ended; });
        spent = std::move(m_spent);
    }
    spent.reset(); // here, not on the relay thread
    return 0;
}

bool TervanSpentLists::AreOwnedAlone() const
{
    for (const aStringArray* list : {&ignoreUsers, &allowFdsIP, &backupServers}) {
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            // Get would take a reference of its own: the record is read from the slot.
            if (list->aVector<aStringData*>::Get(i)->GetRefCount() != 1)
                return false;
        }
    }
    return true;
}
