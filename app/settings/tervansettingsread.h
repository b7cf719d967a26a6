// tervansettingsread.h - one read of Tervan.cfg from the file to the values it sets: what a look that
// found the file changed hands to the settings object. It may be made on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aplatform.h"
#include "atreeconfig.h"
#include "tervanignorelist.h"
#include "tervansettingsfields.h"
#include "tervansettingsfile.h"

// Owns all it holds: no string of it shares storage with anything else once the read has returned,
// so the whole of it may pass to another thread (which then owns it alone).
struct TervanSettingsRead {
    TervanSettingsRefusal refusal = TervanSettingsRefusal::None;
    aFileStatus status{}; // the file as looked at before the read
    // The rest only when the file may be used (refusal None).
    TervanSettingsFields fields; // StatusPort and StatusIP hold their defaults where read.status refuses the text
    TervanFieldsRead read;
    std::vector<TervanSettingsProblem> problems;
    TervanIgnoreList ignoreList; // fields.IgnoreUsers prepared
};

// Loads the file (LookAtSettingsFile's status in `before`) and, when it may be used, reads its fields,
// its problems and its ignore list. The file's store is gone before this returns.
std::unique_ptr<TervanSettingsRead> ReadSettingsFileWhole(const std::string& fileName, const aFileStatus& before);

// The same for a store already loaded (the empty one gives the defaults).
void ReadSettingsStore(const aTreeConfig& config, TervanSettingsRead& out);

// How a look reads a file that it found changed; tests put one in that they can hold back.
using TervanSettingsParse =
    std::function<std::unique_ptr<TervanSettingsRead>(const std::string& fileName, const aFileStatus& before)>;
