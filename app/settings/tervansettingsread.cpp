// tervansettingsread.cpp - reading Tervan.cfg whole into values that are handed over in one piece.
#include "tervansettingsread.h"

std::unique_ptr<TervanSettingsRead> ReadSettingsFileWhole(const std::string& fileName, const aFileStatus& before)
{
    std::unique_ptr<TervanSettingsRead> out(new TervanSettingsRead);
    out->status = before;
    {
        // The store's names are shared with the fields read from it; it goes here, on the thread
        // that read it, so that nothing of it is left to share.
        aTreeConfig config{aString()};
        out->refusal = LoadSettingsFile(fileName.c_str(), before, config);
        if (out->refusal == TervanSettingsRefusal::None)
            ReadSettingsStore(config, *out);
    }
    return out;
}

void ReadSettingsStore(const aTreeConfig& config, TervanSettingsRead& out)
{
    out.problems = FindSettingsProblems(config);
    out.read = ReadSettingsFields(config, out.fields);
    out.ignoreList.Prepare(out.fields.IgnoreUsers);
}
