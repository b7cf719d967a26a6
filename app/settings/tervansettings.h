// tervansettings.h - the settings object: fields read from "Tervan.cfg", re-read when the file changes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "astring.h"
#include "astringarray.h"
#include "atreeconfig.h"
#include "tervanbase.h"
#include "tervanignorelist.h"
#include "tervansettingsfields.h"
#include "tervansettingsfile.h"
#include "tervansettingsread.h"

class TervanSettingsReader;
struct TervanSpentLists;

struct aFileStatus;

class TervanSettings;

// What came of a look asked for at once (LookNow): accepted false, with the reason, when the file was
// refused and the settings kept; otherwise applied says whether the file was loaded since the asking.
struct TervanLookOutcome {
    bool accepted = true;
    bool applied = false;
    std::string reason;
};
using TervanLookDone = std::function<void(const TervanLookOutcome& outcome)>;

// The settings in force; null until they exist.
extern TervanSettings* g_settings;

class TervanSettings : public TervanBase, public TervanSettingsFields {
public:
    // Publishes g_settings, then loads "Tervan.cfg" at once and logs the summary: the file's
    // settings, or the defaults when there is no file. A file that is there but cannot be used (see
    // IsRefusedAtStart) gives no settings at all.
    TervanSettings();
    ~TervanSettings() override;

    void Shutdown() override;
    // Takes a read finished in the background, then counts down the frame time; every 60 seconds
    // compares the file's time and size and reloads on a change. A file that cannot be read, changes
    // while it is read, ends cut short or has no Tervan section then leaves the settings as they are.
    void Frame() override;
    // The next look at the file.
    float GetSecondsUntilDue() const override { return m_reloadCountdown; }

    // The first look found a Tervan.cfg that it cannot use (one that is there, unlike a missing one):
    // it logged an "Error:" line and set nothing, AllowFdsIP is empty, and the program must not run,
    // since the defaults would let every address in.
    bool IsRefusedAtStart() const { return m_refusedAtStart; }

    // Seconds of frame time between two looks at the file.
    static constexpr float ReloadInterval = 60.0f;
    static constexpr long long LargestFileSize = TervanSettingsLargestFileSize;
    // Problems of a loaded file logged at most; the rest are counted in one line.
    static constexpr unsigned LoggedProblemLimit = 20;

    // IgnoreUsers prepared for look-ups; made again whenever IgnoreUsers is read.
    TervanIgnoreList IgnoreList;

    // From now on a look that finds the file changed reads it on a thread of its own (with `parse`),
    // and a later pass takes the finished read in one step: the relay thread never waits for the file.
    // Until then (start-up, objects driven by hand) the look reads it at once. A look asked for while a
    // read runs is made when that read has been taken.
    void ReadInBackground(TervanSettingsParse parse = ReadSettingsFileWhole);
    // True while a read runs in the background.
    bool IsReading() const { return m_reader != nullptr; }

private:
    struct LookWaiter {
        TervanLookDone done;
        bool wasLoaded;
        long long modificationTicks;
        long long fileSize;
    };

    void CheckForReload();
    // Looks at the file now, or once the read that runs has been taken.
    void LookAtFile();
    // Starts the look; false when it went to a reader and its outcome comes later.
    bool StartLook();
    // The end of a read: the refusal kept or the fields taken.
    void FinishRead(TervanSettingsRead& read);
    // `wait`: waits for the read that runs (for callers that may block).
    void TakeFinishedRead(bool wait = false);
    std::unique_ptr<TervanSpentLists> TakeSpentLists(TervanSettingsRead& read);
    // A read came back: the looks asked for meanwhile are made now, otherwise the waiters are answered.
    void EndOfLook();
    void AnswerWaiters();
    void ForgetEndedReaders(bool wait);
    void StopReading();
    bool IsLoadedVersion(const aFileStatus& status) const;
    void LogRefusal(TervanSettingsRefusal refusal) const;
    // Keeps the settings (the defaults at start-up when there is no file) and logs the refusal once
    // per episode; at start-up a file that is there but refused stops the start instead.
    void KeepSettings(TervanSettingsRefusal refusal);
    // Takes every field of the read and logs the file's problems and the summary.
    void Reload(TervanSettingsRead& read);
    void TakeFields(TervanSettingsRead& read);
    void LogProblems(const std::vector<TervanSettingsProblem>& problems);
    void LogSummary();

    float m_reloadCountdown;
    bool m_applied;                 // the fields have been set from a store (file or defaults) once
    bool m_loaded;                  // a file has been loaded; its time and size follow
    bool m_refusedAtStart;
    long long m_modificationTicks;  // at the file system's precision
    long long m_fileSize;
    TervanSettingsRefusal m_failure; // of the current refusal episode; None while the file reads
    TervanSettingsParse m_backgroundParse; // empty: looks read the file at once
    TervanSettingsReader* m_reader;        // the read that runs, or null
    std::vector<TervanSettingsReader*> m_endedReaders; // taken from, their threads still ending
    bool m_lookAgain;                      // a look was asked for while the read ran
    std::vector<LookWaiter> m_waiters;     // looks asked for at once, not yet answered

public:
    // Looks at the file now, by the rules of the regular look (which keeps its own schedule), and
    // tells `done` what came of it (main thread): at once when the look needs no read in the
    // background, otherwise in the pass that takes the last read it waits for. Looks that are not
    // answered by the shutdown never are.
    void LookNow(TervanLookDone done);
    // The same, waiting for a read in the background to end (tests, and callers that may block).
    // False, with the reason, when the file was refused and the settings kept; otherwise `applied`
    // says whether the file was loaded (false: unchanged since the last load).
    bool LookNow(bool& applied, aString& reason);
};
