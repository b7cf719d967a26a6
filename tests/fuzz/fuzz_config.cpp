// Fuzz target: the tree configuration parser and its queries. The input is written as "Tervan.cfg",
// loaded, looked at for the settings' problems, and queried with the settings' keys and with keys taken
// from the input's own lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "atreeconfig.h"
#include "fuzzsupport.h"
#include "tervansettingsfile.h"

using fuzzsupport::Require;

namespace {

const char* const FixedKeys[] = {
    "Tervan.ServerIP", "Tervan.ServerPassword", "Tervan.FakePing", "Tervan.IgnoreUsers", "Tervan.AllowFdsIP",
    "Tervan.IgnoreUsers[1]", "Tervan.AllowFdsIP[2]", "Server=main.Port", "Server[2].Players", "\"a.b\".c",
    "x[", "[3]", "=", ".", "..", "a=\"\"", "Tervan.", "Name[x]", "[]",
};

void Query(aTreeConfig& config, const aString& key)
{
    aString fallback("fallback");
    config.GetValue(key, fallback);
    config.GetName(key, fallback);
    unsigned children = config.GetChildCount(key);
    // The settings read a list element by element.
    for (unsigned k = 1; k <= children && k <= 16; ++k)
        config.GetName(aString::Format("%s[%u]", key.IsEmpty() ? "" : key.GetBuffer(), k), aString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::EnterScratchDirectory();
    std::FILE* file = std::fopen("Tervan.cfg", "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    aTreeConfig config{aString()};
    config.Load(aString("Tervan.cfg"));
    Require(config.IsLoaded(), "a written file did not load");
    unsigned lines = 0; // a last line without a line feed counts too
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' ? 1u : 0u;
    if (size > 0 && data[size - 1] != '\n')
        ++lines;
    Require(config.GetCount() <= lines, "more top-level nodes than lines");
    const aStringArray& errors = config.GetErrors();
    for (unsigned i = 0; i < errors.GetCount(); ++i) {
        aString message = errors.Get(i);
        Require(!message.IsEmpty() && message.GetBuffer()[message.GetLength() - 1] == '\n',
                "an error message without its line feed");
    }

    Require(config.GetFaultCount() == errors.GetCount(), "a load message without its record");
    for (unsigned i = 0; i < config.GetFaultCount(); ++i)
        Require(config.GetFault(i).line <= lines, "a load message on a line past the end");
    Require(config.GetUnclosedLine() <= lines, "an open section or comment past the end");
    // The settings' look at the same store: every problem names a line of the file.
    for (const TervanSettingsProblem& problem : FindSettingsProblems(config)) {
        Require(problem.line >= 1 && problem.line <= lines, "a problem without a line of the file");
        Require(!DescribeProblem(problem, "Tervan.cfg").empty(), "a problem without its text");
    }

    for (const char* key : FixedKeys)
        Query(config, aString(key));
    // Keys from the input: its first lines, whole and up to their first blank.
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (int line = 0; line < 8 && start < size; ++line) {
        size_t end = start;
        while (end < size && bytes[end] != '\n')
            ++end;
        aString text(bytes + start, static_cast<unsigned>(end - start));
        Query(config, text);
        int blank = text.Find(aString(" "));
        if (blank > 0)
            Query(config, text.Left(static_cast<unsigned>(blank)));
        start = end + 1;
    }
    return 0;
}
