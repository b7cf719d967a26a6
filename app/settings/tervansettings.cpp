// tervansettings.cpp - loading, summarising and live reload of "Tervan.cfg".
#include "tervansettings.h"

#include "aplatform.h"
#include "tervanframemanager.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervanmetrics.h"
#include "tervansettingsreader.h"
#include "tervanstatussettings.h"

TervanSettings* g_settings = nullptr;

static const char* const ConfigFileName = "Tervan.cfg";

TervanSettings::TervanSettings()
    : m_reloadCountdown(-1.0f)
    , m_applied(false)
    , m_loaded(false)
    , m_refusedAtStart(false)
    , m_modificationTicks(0)
    , m_fileSize(0)
    , m_failure(TervanSettingsRefusal::None)
    , m_reader(nullptr)
    , m_lookAgain(false)
{
    // The empty store gives every key its default, so no field is ever without one; but nobody is
    // let in until the first look has applied a file or, without one, the defaults.
    ReadSettingsFields(aTreeConfig(aString()), *this);
    AllowFdsIP.Clear();
    g_settings = this;
    SetSettingsFileRefused(false);
    SetLogFileSwitch(&WriteLog); // before the first summary is written
    CheckForReload();
}

// Nothing may read the settings once they are gone; the event log, closed after every object at exit,
// writes what it still holds to the console only.
TervanSettings::~TervanSettings()
{
    StopReading();
    if (g_settings == this) {
        g_settings = nullptr;
        SetLogFileSwitch(nullptr);
    }
}

// A read that still runs is waited for and dropped (a parse of a file of bounded size), and the
// looks not yet answered never are: those who asked are going too.
void TervanSettings::Shutdown()
{
    StopReading();
}

void TervanSettings::StopReading()
{
    m_waiters.clear();
    m_lookAgain = false;
    if (m_reader) {
        m_reader->GiveBack(nullptr); // its read, if it is done, goes unused
        m_reader->Wait();
        m_endedReaders.push_back(m_reader);
        m_reader = nullptr;
    }
    ForgetEndedReaders(true);
}

void TervanSettings::ReadInBackground(TervanSettingsParse parse)
{
    m_backgroundParse = std::move(parse);
}

void TervanSettings::Frame()
{
    TakeFinishedRead();
    ForgetEndedReaders(false);
    CheckForReload();
}

void TervanSettings::CheckForReload()
{
    if (g_frameManager)
        m_reloadCountdown -= g_frameManager->GetFrameTime();
    if (m_reloadCountdown >= 0.0f)
        return;
    LookAtFile();
    m_reloadCountdown = ReloadInterval;
}

void TervanSettings::LookAtFile()
{
    if (m_reader) {
        m_lookAgain = true; // one look more after the read, however many were asked for meanwhile
        return;
    }
    if (StartLook())
        AnswerWaiters();
}

// Loads the file when it is a readable plain file of an acceptable size whose modification time or
// size differs from the loaded one (or none was loaded yet). Anything less keeps the settings: a
// failed look never turns them into the defaults, which would let every address in.
bool TervanSettings::StartLook()
{
    aFileStatus status{};
    TervanSettingsRefusal refusal = LookAtSettingsFile(ConfigFileName, status);
    if (refusal == TervanSettingsRefusal::None && IsLoadedVersion(status)) {
        m_failure = TervanSettingsRefusal::None;
        SetSettingsFileRefused(false); // the file in use is the one on disk again
        return true;
    }
    if (refusal != TervanSettingsRefusal::None) {
        KeepSettings(refusal);
        return true;
    }
    if (m_backgroundParse) {
        ForgetEndedReaders(true); // a thread that has handed its read over only has to return
        m_reader = new TervanSettingsReader(m_backgroundParse, ConfigFileName, status, this);
        if (m_reader->Begin())
            return false;
        delete m_reader; // no thread to be had: the file is read here, as before there were threads
        m_reader = nullptr;
    }
    std::unique_ptr<TervanSettingsRead> read = ReadSettingsFileWhole(ConfigFileName, status);
    FinishRead(*read);
    return true;
}

void TervanSettings::FinishRead(TervanSettingsRead& read)
{
    if (read.refusal != TervanSettingsRefusal::None) {
        KeepSettings(read.refusal);
        return;
    }
    if (m_loaded)
        LogMessage("Settings have been changed. Reloading...");
    CountSettingsLoad(!m_loaded, true);
    Reload(read);
    m_loaded = true;
    m_modificationTicks = read.status.modificationTicks;
    m_fileSize = read.status.size;
    m_failure = TervanSettingsRefusal::None;
    SetSettingsFileRefused(false);
}

void TervanSettings::TakeFinishedRead(bool wait)
{
    if (!m_reader)
        return;
    std::unique_ptr<TervanSettingsRead> read = m_reader->TakeRead(wait);
    if (!read)
        return;
    TervanSettingsReader* reader = m_reader;
    m_endedReaders.push_back(reader);
    m_reader = nullptr;
    FinishRead(*read);
    reader->GiveBack(TakeSpentLists(*read));
    EndOfLook();
}

// The lists that the read's fields replaced, to be freed on the reader's thread; null (they are freed
// here) when an entry of them is still held elsewhere on this thread.
std::unique_ptr<TervanSpentLists> TervanSettings::TakeSpentLists(TervanSettingsRead& read)
{
    std::unique_ptr<TervanSpentLists> spent(new TervanSpentLists);
    spent->ignoreUsers.Swap(read.fields.IgnoreUsers);
    spent->allowFdsIP.Swap(read.fields.AllowFdsIP);
    spent->backupServers.Swap(read.fields.BackupServers);
    std::swap(spent->ignoreList, read.ignoreList);
    if (!spent->AreOwnedAlone())
        return nullptr;
    return spent;
}

void TervanSettings::EndOfLook()
{
    if (!m_lookAgain) {
        AnswerWaiters();
        return;
    }
    m_lookAgain = false;
    LookAtFile();
}

void TervanSettings::AnswerWaiters()
{
    std::vector<LookWaiter> waiters;
    waiters.swap(m_waiters); // a waiter may ask for the next look
    for (const LookWaiter& waiter : waiters) {
        TervanLookOutcome outcome;
        outcome.accepted = m_failure == TervanSettingsRefusal::None;
        outcome.applied = outcome.accepted && m_loaded &&
                          (!waiter.wasLoaded || m_modificationTicks != waiter.modificationTicks ||
                           m_fileSize != waiter.fileSize);
        if (m_failure == TervanSettingsRefusal::Missing || m_failure == TervanSettingsRefusal::Unreadable)
            outcome.reason = std::string(ConfigFileName) + " cannot be read";
        else if (!outcome.accepted)
            outcome.reason = DescribeRefusal(m_failure, ConfigFileName);
        waiter.done(outcome);
    }
}

// Readers whose threads have handed their reads over; `wait`: their last steps are waited for.
void TervanSettings::ForgetEndedReaders(bool wait)
{
    for (size_t i = m_endedReaders.size(); i-- > 0;) {
        TervanSettingsReader* reader = m_endedReaders[i];
        if (reader->IsRunning() && !wait)
            continue;
        reader->Wait();
        delete reader;
        m_endedReaders.erase(m_endedReaders.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Time and size together: an editor that truncates and rewrites within one tick of a coarse clock
// still changes the size.
bool TervanSettings::IsLoadedVersion(const aFileStatus& status) const
{
    return m_loaded && status.modificationTicks == m_modificationTicks && status.size == m_fileSize;
}

void TervanSettings::KeepSettings(TervanSettingsRefusal refusal)
{
    if (!m_applied && refusal != TervanSettingsRefusal::Missing) {
        // A file that is there but refused at start-up gives no settings: the defaults would let every
        // address in, which its AllowFdsIP list may well have been written to prevent.
        if (!m_refusedAtStart)
            LogMessage("Error: %s; Tervan does not start (tervan --check-config shows what is wrong).",
                       DescribeRefusal(refusal, ConfigFileName).c_str());
        m_refusedAtStart = true;
        m_failure = refusal;
        return;
    }
    if (refusal != m_failure) {
        m_failure = refusal;
        CountSettingsLoad(!m_applied, false);
        LogRefusal(refusal);
        SetSettingsFileRefused(m_applied); // no file at start-up is the ordinary case for the defaults
    }
    if (!m_applied) {
        TervanSettingsRead defaults;
        ReadSettingsStore(aTreeConfig(aString()), defaults);
        Reload(defaults);
    }
}

void TervanSettings::LogRefusal(TervanSettingsRefusal refusal) const
{
    if (refusal == TervanSettingsRefusal::Missing && !m_applied)
        return; // at start-up a missing file is the ordinary case for the defaults
    std::string reason = DescribeRefusal(refusal, ConfigFileName);
    if (refusal == TervanSettingsRefusal::Changing)
        LogMessage("%s; keeping the current settings until the next look.", reason.c_str());
    else
        LogMessage("Error: %s; keeping the current settings.", reason.c_str());
}

void TervanSettings::Reload(TervanSettingsRead& read)
{
    LogProblems(read.problems);
    TakeFields(read);
    LogStatusSettingsRefusals(read.read.status, read.read.statusPortText, read.read.statusIPText, StatusPort,
                              StatusIP);
    if (read.read.everyAddressAllowed)
        LogMessage("Do you really want to prevent all IP from connect to Tervan?");
    LogSummary();
    m_applied = true;
    RequestPassOfEveryObject(); // objects that follow a setting (the status page) see it now
}

// The read's values become the settings. Lists trade places with the old ones (no entry is copied, and
// the old ones leave with the read);
// StatusPort and StatusIP keep their values where the read refused the file's text.
void TervanSettings::TakeFields(TervanSettingsRead& read)
{
    const TervanSettingsFields& from = read.fields;
    ServerIP = from.ServerIP;
    FakePing = from.FakePing;
    WriteLog = from.WriteLog;
    BlockDuplicate = from.BlockDuplicate;
    ServerPassword = from.ServerPassword;
    ServerListHost = from.ServerListHost;
    ServerListPort = from.ServerListPort;
    ListenIP = from.ListenIP;
    ChatHostName = from.ChatHostName;
    if (!read.read.status.port)
        StatusPort = from.StatusPort;
    if (!read.read.status.ip)
        StatusIP = from.StatusIP;
    IgnoreUsers.Swap(read.fields.IgnoreUsers);
    AllowFdsIP.Swap(read.fields.AllowFdsIP);
    BackupServers.Swap(read.fields.BackupServers);
    std::swap(IgnoreList, read.ignoreList); // the old list leaves with the read
}

// What in the file does not mean what it seems to say, each with its line; the StatusPort and StatusIP
// values that are not taken have their own error lines. A file full of problems costs a bounded number
// of lines: the rest are counted, and `tervan --check-config` lists them all.
void TervanSettings::LogProblems(const std::vector<TervanSettingsProblem>& problems)
{
    unsigned logged = 0;
    unsigned left = 0;
    for (const TervanSettingsProblem& problem : problems) {
        if (problem.loggedByLoad)
            continue;
        if (logged == LoggedProblemLimit) {
            ++left;
            continue;
        }
        LogMessage("%s", DescribeProblem(problem, ConfigFileName).c_str());
        ++logged;
    }
    if (left > 0)
        LogMessage("WARNING: %u more problems of %s are not logged; tervan --check-config lists them all.", left,
                   ConfigFileName);
}

void TervanSettings::LogSummary()
{
    for (const std::string& line : SettingsSummaryLines(*this))
        LogMessage("%s", line.c_str());
}

void TervanSettings::LookNow(TervanLookDone done)
{
    m_waiters.push_back(LookWaiter{std::move(done), m_loaded, m_modificationTicks, m_fileSize});
    LookAtFile();
}

bool TervanSettings::LookNow(bool& applied, aString& reason)
{
    bool answered = false;
    TervanLookOutcome result;
    LookNow([&](const TervanLookOutcome& outcome) {
        result = outcome;
        answered = true;
    });
    while (!answered && m_reader)
        TakeFinishedRead(true);
    applied = result.applied;
    if (!result.accepted)
        reason = aString(result.reason.c_str());
    return result.accepted;
}
