// tervansettingsreader.h - one read of Tervan.cfg on a thread of its own, so that the relay thread never
// waits for the file, its parse or the clean-up of its store.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "athread.h"
#include "tervansettingsread.h"

class TervanBase;

// The lists that a read has replaced: they are freed on the reader's thread, since freeing tens of
// thousands of entries would stall the relay thread as much as reading them did.
struct TervanSpentLists {
    aStringArray ignoreUsers;
    aStringArray allowFdsIP;
    aStringArray backupServers;
    TervanIgnoreList ignoreList;

    // No entry of the lists is held by anything else: the lists may pass to another thread whole.
    bool AreOwnedAlone() const;
};

// Runs the parse on its thread, keeps the finished read in a slot under its lock and asks for a pass of
// the object that waits for it; that object takes the read on the relay thread, and from then on owns it
// alone. The thread then waits for the spent lists (or for none) and frees them. The reader must
// outlive its thread: its owner deletes it only once IsRunning is false.
class TervanSettingsReader : public aThread {
public:
    TervanSettingsReader(TervanSettingsParse parse, const std::string& fileName, const aFileStatus& before,
                         TervanBase* waiter);

    // Starts the thread; false when the system made none (the caller then reads the file itself).
    bool Begin();
    // The finished read, once; null while it is still being made. `wait`: waits for it (for callers
    // that may block).
    std::unique_ptr<TervanSettingsRead> TakeRead(bool wait = false);
    // Lets the thread end, freeing the given lists first (null: none). Called once, after TakeRead or
    // instead of it (at the shutdown, when the read is dropped).
    void GiveBack(std::unique_ptr<TervanSpentLists> spent);

protected:
    int Run(int argument) override;

private:
    const TervanSettingsParse m_parse;
    const std::string m_fileName; // plain text: nothing of it is shared with the thread that made the reader
    const aFileStatus m_before;
    TervanBase* const m_waiter;
    std::mutex m_lock;
    std::condition_variable m_changed; // a read was left in the slot, or the spent lists came back
    std::unique_ptr<TervanSettingsRead> m_read;  // guarded by m_lock
    bool m_readDone = false;                     // guarded by m_lock: the read was left in the slot
    std::unique_ptr<TervanSpentLists> m_spent;   // guarded by m_lock
    bool m_ended = false;                        // guarded by m_lock: GiveBack was called
};
