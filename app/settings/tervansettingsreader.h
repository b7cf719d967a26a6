// tervansettingsreader.h - one read of Tervan.cfg on a thread of its own, so that the relay thread never
// waits for the file, its parse or the clean-up of its store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "athread.h"
#include "tervansettingsread.h"

class TervanBase;

// Runs the parse on its thread, keeps the finished read in a slot under its lock and asks for a pass of
// the object that waits for it; that object takes the read on the relay thread, and from then on owns it
// alone. The reader must outlive its thread: its owner deletes it only once IsRunning is false.
class TervanSettingsReader : public aThread {
public:
    TervanSettingsReader(TervanSettingsParse parse, const std::string& fileName, const aFileStatus& before,
                         TervanBase* waiter);

    // Starts the thread; false when the system made none (the caller then reads the file itself).
    bool Begin();
    // The finished read, once; null while it is still being made.
    std::unique_ptr<TervanSettingsRead> TakeRead();

protected:
    int Run(int argument) override;

private:
    const TervanSettingsParse m_parse;
    const std::string m_fileName; // plain text: nothing of it is shared with the thread that made the reader
    const aFileStatus m_before;
    TervanBase* const m_waiter;
    std::mutex m_lock;
    std::unique_ptr<TervanSettingsRead> m_read; // guarded by m_lock
};
