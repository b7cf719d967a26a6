// Tests of the tree configuration parser: the example file, the line rules and the load messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "amemorytracker.h"
#include "atreeconfig.h"

namespace {

// Copies by length, so bytes after a zero byte are kept. A null buffer reads as empty.
std::string Text(const aString& text)
{
    return text.GetBuffer() ? std::string(text.GetBuffer(), text.GetLength()) : std::string();
}

// Exposes the node list as "parent|name|value|children" rows; parent is the 1-based row of the
// parent node, 0 at the top level.
class InspectableTreeConfig : public aTreeConfig {
public:
    using aTreeConfig::aTreeConfig;

    // Follows the store's node list. A parent has to stand before its children there, as rowOf.at
    // throws for a node not yet seen. For a section S with the key "x 1" the rows are "0|S||1" and
    // "1|x|1|0".
    std::vector<std::string> Rows() const
    {
        std::map<const aConfigNode*, int> rowOf;
        std::vector<std::string> rows;
        for (unsigned index = 0; index < GetNodeCount(); ++index) {
            const aConfigNode* node = GetNodeAt(index);
            // The rows so far plus one is the number of the row about to be added, which leaves 0
            // free to mean the top level.
            rowOf[node] = static_cast<int>(rows.size()) + 1;
            int parent = node->parent ? rowOf.at(node->parent) : 0;
            rows.push_back(std::to_string(parent) + "|" + Text(node->name) + "|" + Text(node->value) + "|" +
                           std::to_string(node->childCount));
        }
        return rows;
    }
};

// Keeps the order in which the store lists its messages, so the tests check order as well as text.
std::vector<std::string> Errors(const aConfigBase& store)
{
    std::vector<std::string> errors;
    for (unsigned i = 0; i < store.GetErrors().GetCount(); ++i)
        errors.push_back(Text(store.GetErrors().Get(i)));
    return errors;
}

// The marker default lets a test tell a key that is missing from one whose value is empty.
std::string Value(const aConfigBase& store, const char* key)
{
    return Text(store.GetValue(aString(key), aString("<default>")));
}

// Like Value, but asks for the node's name, which is what a list element without a value carries.
std::string Name(const aConfigBase& store, const char* key)
{
    return Text(store.GetName(aString(key), aString("<default>")));
}

// Writes small configuration files into a directory of its own.
class TreeConfigFileTest : public ::testing::Test {
protected:
    // The process id and the test's name make the directory's name, so test programs running at
    // the same time do not write into each other's files.
    void SetUp() override
    {
        directory = std::filesystem::temp_directory_path() /
                    ("tervan_treeconfig_" + std::to_string(getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }

    void TearDown() override { std::filesystem::remove_all(directory); }

    // Binary mode keeps carriage returns and line feeds as given, which the line rules depend on.
    // The unnamed stream closes at the end of its statement, so the file is complete when the path
    // is returned. Writing again under the same name replaces the content.
    std::string Write(const std::string& content, const std::string& name = "test.cfg")
    {
        std::string path = (directory / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // "[<path>:<line>] <text>" as the parser records it.
    static std::string At(const std::string& path, int line, const std::string& text)
    {
        return "[" + path + ":" + std::to_string(line) + "] " + text;
    }

    std::filesystem::path directory;
};

// These texts must equal the parser's messages letter for letter, the line feed included. The
// first three are expected with path and line in front, the last one, about the end of the file,
// without.
const char kUnclosedBlock[] = "Unclosed comment block found.\n";
const char kBlankName[] = "Section name must not be blank.\n";
const char kNoSection[] = "You can not close an non-existence section.\n";
const char kOpenAtEnd[] = "Unclosed comment blocked detected.\n";

} // namespace

TEST(TreeConfigExample, LoadsTheDocumentedNodes)
{
    InspectableTreeConfig config;
    EXPECT_EQ(config.GetClassType(), 0x2005);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_TRUE(config.Load(aString(TERVAN_FIXTURE_DIR "/example.cfg")));
    EXPECT_TRUE(config.IsLoaded());
    EXPECT_FALSE(config.HasErrors());

    // The leading number refers to a row of this very list. "troll" comes after both Server
    // sections and still has row 6, IgnoreUsers, as its parent: the list keeps the order of
    // reading, while the place in the tree comes from the parent.
    const std::vector<std::string> expected = {
        "0|Tervan||6",
        "1|ServerIP|10.0.0.1|0",
        "1|FakePing|1|0",
        "1|BlockDuplicate|0|0",
        "1|WriteLog|1|0",
        "1|IgnoreUsers||3",
        "6|spammer||0",
        "6|loudmouth||0",
        "1|AllowFdsIP||2",
        "9|10.0.0.*||0",
        "9|192.168.1.17||0",
        "0|Server|main|2",
        "12|Players|16|0",
        "12|Motd|Welcome to the main hall|0",
        "0|Server|backup|1",
        "15|Players|8|0",
        "6|troll||0",
        "0|Flat|value with blanks|0",
    };
    EXPECT_EQ(config.Rows(), expected);
}

TEST(TreeConfigExample, AnswersTheDocumentedQueries)
{
    aTreeConfig config(aString(TERVAN_FIXTURE_DIR "/example.cfg"));
    ASSERT_TRUE(config.IsLoaded());
    EXPECT_EQ(Value(config, "Tervan.ServerIP"), "10.0.0.1");
    // Names in a key path are matched without regard to case.
    EXPECT_EQ(Value(config, "tervan.serverip"), "10.0.0.1");
    EXPECT_EQ(config.GetChildCount(aString("Tervan.IgnoreUsers")), 3u);
    // The number in brackets starts at 1, so [3] is the third child, although that node stands far
    // behind the other two in the node list.
    EXPECT_EQ(Name(config, "Tervan.IgnoreUsers[3]"), "troll");
    // Two sections are called Server. A plain name takes the first, "=backup" picks one by its
    // value, and "[2]" picks one by its position among those with the same name.
    EXPECT_EQ(Value(config, "Server.Players"), "16");
    EXPECT_EQ(Value(config, "Server=backup.Players"), "8");
    EXPECT_EQ(Value(config, "Server[2].Players"), "8");
    // Counts the top level alone: Tervan, the two Server sections and Flat.
    EXPECT_EQ(config.GetCount(), 4u);
}

// Each case: file content, expected node rows, expected messages (line numbers; 0 for the
// end-of-file message), and whether Load answers true.
struct ParseCase {
    const char* what;
    std::string content;
    std::vector<std::string> rows;
    std::vector<std::pair<int, std::string>> errors;
};

TEST_F(TreeConfigFileTest, LineRules)
{
    const ParseCase cases[] = {
        {"empty file", "", {}, {}},
        {"comments only", "; a\n# b\n// c\n/* d\ne */\n", {}, {}},
        {"top-level keys", "a 1\nb 2\n", {"0|a|1|0", "0|b|2|0"}, {}},
        {"last line without line feed is read", "a 1\nb 2", {"0|a|1|0", "0|b|2|0"}, {}},
        {"a closing brace as the last line closes the section", "S {\r\na 1;\r\n};", {"0|S||1", "1|a|1|0"}, {}},
        {"carriage returns are trimmed", "S {\r\na 1;\r\n};\r\nb 2\r\n", {"0|S||1", "1|a|1|0", "0|b|2|0"}, {}},
        {"tab separates like a blank", "ServerIP\t10.0.0.1\n", {"0|ServerIP|10.0.0.1|0"}, {}},
        {"duplicate keys make two nodes", "S {\nPlayers 1\nPlayers 2\n};\n",
         {"0|S||2", "1|Players|1|0", "1|Players|2|0"}, {}},
        {"closing returns to the parent", "A {\nB {\n};\nx 1\n};\ny 2\n",
         {"0|A||2", "1|B||0", "1|x|1|0", "0|y|2|0"}, {}},
        {"unindented brace on its own line", "Tervan\n{\nx 1\n};\n",
         {"0|Tervan||1", "1|x|1|0"}, {{1, kBlankName}}},
        {"indented brace on its own line", "Tervan\n {\nx 1\n};\n", {"0|Tervan||1", "1|x|1|0"}, {}},
        {"brace header keeps quotes and semicolon", "Server \t\"main\";\n {\n};\n", {"0|Server|\"main\";|0"}, {}},
        {"lone brace on line 1", "{\nx 1\n};\n", {"0|{||1", "1|x|1|0"}, {}},
        {"lone brace after an empty line", "a 1\n\n {\nx 1\n};\n", {"0|a|1|0", "0|||1", "2|x|1|0"}, {}},
        {"lone brace after a comment line", "# note\n {\nx 1\n};\n", {"0|#|note|1", "1|x|1|0"}, {}},
        {"closing at the top level", "};\nS {\nx 1\n};\n};\n", {"0|S||1", "1|x|1|0"},
         {{1, kNoSection}, {5, kNoSection}}},
        {"lone closing brace closes like \"};\"", "S {\n}\nx 1\n};\n", {"0|S||0", "0|x|1|0"}, {{4, kNoSection}}},
        {"closing brace with a line comment", "S {\nx 1\n}; // end\ny 2\n", {"0|S||1", "1|x|1|0", "0|y|2|0"}, {}},
        {"closing brace with a block comment", "S {\nx 1\n};  /* end */\ny 2\n", {"0|S||1", "1|x|1|0", "0|y|2|0"}, {}},
        {"closing brace without semicolon, with a comment", "S {\nx 1\n} // end\n", {"0|S||1", "1|x|1|0"}, {}},
        {"closing brace with other text is a key", "S {\n} x\n};\n", {"0|S||1", "1|}|x|0"}, {}},
        {"closing brace with a comment inside a block is comment", "/* a\n}; /* b */\nc 3\n", {"0|c|3|0"}, {}},
        {"a byte-order mark before the first line is skipped", "\xEF\xBB\xBFS {\nx 1\n};\n", {"0|S||1", "1|x|1|0"}, {}},
        {"text before the close is lost", "S {\nx 1 };\ny 2\n", {"0|S||0", "0|y|2|0"}, {}},
        {"block end outside a block", "a 1\n*/\nb 2\n", {"0|a|1|0", "0|b|2|0"}, {{2, kUnclosedBlock}}},
        {"line comment ending like a block", "// note */\n", {}, {{1, kUnclosedBlock}}},
        {"block never closed", "a 1\n/* open\nb 2\n", {"0|a|1|0"}, {{0, kOpenAtEnd}}},
        {"block closes only at a line end", "/* c\nx */ y\nb 2\n*/\nc 3\n", {"0|c|3|0"}, {}},
        {"one-line block", "/* c */\na 1\n", {"0|a|1|0"}, {}},
        {"nested blocks", "/* a\n/* b\nc */\nd 1\n*/\ne 2\n", {"0|e|2|0"}, {}},
        {"reopened section merges", "Tervan {\na 1\n};\nTERVAN {\nb 2\n};\n",
         {"0|Tervan||2", "1|a|1|0", "1|b|2|0"}, {}},
        {"section merges into an equal key node", "S\nS {\nx 1\n};\n", {"0|S||1", "1|x|1|0"}, {}},
        {"different values are different sections", "S a {\n};\nS b {\n};\nS A {\n};\n",
         {"0|S|a|0", "0|S|b|0"}, {}},
        {"equal sections merge only under the same parent", "A {\nS {\n};\n};\nS {\n};\n",
         {"0|A||1", "1|S||0", "0|S||0"}, {}},
        {"open sections at the end are not reported", "S {\nx 1\n", {"0|S||1", "1|x|1|0"}, {}},
        {"bytes above 0x7F survive", "Motd caf\xE9 \xFF\n", {"0|Motd|caf\xE9 \xFF|0"}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write(c.content);
        // A fresh object for each case, so that no nodes or messages of the case before can hide a
        // difference.
        InspectableTreeConfig config;
        bool result = config.Load(aString(path.c_str()));
        std::vector<std::string> expectedErrors;
        for (const auto& error : c.errors)
            expectedErrors.push_back(error.first == 0 ? error.second : At(path, error.first, error.second));
        EXPECT_EQ(config.Rows(), c.rows);
        EXPECT_EQ(Errors(config), expectedErrors);
        // The answer of Load depends on the messages alone. Nodes are kept even when it is false,
        // as the cases with both rows and errors show.
        EXPECT_EQ(result, expectedErrors.empty());
        EXPECT_EQ(config.HasErrors(), !expectedErrors.empty());
    }
}

TEST_F(TreeConfigFileTest, SectionHeaders)
{
    struct Case {
        const char* header;
        const char* name;
        const char* value;
    };
    // The name ends at the first blank and the rest up to the brace is the value, less its outer
    // quotes and a closing semicolon. Further blanks belong to the value, so "main hall" works
    // with or without quotes. With no blank to split at, "Tervan{" keeps the brace in its name and
    // still opens a section.
    const Case cases[] = {
        {"Server main{", "Server", "main"},
        {"Server  main{", "Server", "main"},
        {"Server main {", "Server", "main"},
        {"Server \"main hall\" {", "Server", "main hall"},
        {"Server main hall {", "Server", "main hall"},
        {"Server \"main\"; {", "Server", "main"},
        {"Tervan {", "Tervan", ""},
        {"Tervan{", "Tervan{", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // The key and the closing line after the header show that a section was really opened: x
        // has to become its child and nothing may be reported.
        InspectableTreeConfig config(aString(Write(std::string(c.header) + "\nx 1\n};\n").c_str()));
        std::vector<std::string> expected = {std::string("0|") + c.name + "|" + c.value + "|1", "1|x|1|0"};
        EXPECT_EQ(config.Rows(), expected);
        EXPECT_FALSE(config.HasErrors());
    }
}

TEST_F(TreeConfigFileTest, KeyLines)
{
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    // The name ends at the first blank. From the rest, semicolons at the end of the line and one
    // outer pair of quotes are removed, and nothing else. So "Players = 16" has the value "= 16",
    // and "16; // x" stays whole because its semicolon is not at the end. Quotes and semicolons
    // inside the outer quotes are kept.
    const Case cases[] = {
        {"ServerIP 10.0.0.1;", "ServerIP", "10.0.0.1"},
        {"Players = 16", "Players", "= 16"},
        {"Players 16; // x", "Players", "16; // x"},
        {"BlockDuplicate \"0\";", "BlockDuplicate", "0"},
        {"Motd \"a;b\";", "Motd", "a;b"},
        {"Motd \"say \"hi\" now\";", "Motd", "say \"hi\" now"},
        {"Flat value with blanks;;", "Flat", "value with blanks"},
        {"nick;", "nick", ""},
        {"\"loudmouth\";", "loudmouth", ""},
        {"\"two words\";", "two", "o words"},
        {"\"\"", "", ""},
        {"\" x\"", "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        InspectableTreeConfig config(aString(Write(std::string(c.line) + "\n").c_str()));
        std::vector<std::string> expected = {std::string("0|") + c.name + "|" + c.value + "|0"};
        EXPECT_EQ(config.Rows(), expected);
    }
}

// Each entry knows its line, and whether the line holds text that looks like a comment but is part
// of the entry: "//" or a ";" before the line's end, outside double quotes. Lines that are not read
// at all are load messages with their lines.
TEST_F(TreeConfigFileTest, EntriesKnowTheirLinesAndTextThatLooksLikeAComment)
{
    // The pieces join into one file text. Each ends in a line feed, so the numbers at the right
    // are the line numbers that the expectations below use.
    const char* const text = "S {\n"                        // 1
                             "  a 0;\n"                      // 2
                             "  b 0; // off\n"               // 3
                             "  c 0;;\n"                     // 4
                             "  d 1; 2\n"                    // 5
                             "  e \"x;y//z\";\n"              // 6
                             "  \"f;\"\n"                     // 7: within quotes
                             "  g http://host;\n"            // 8
                             "  h 0; /* off */\n"            // 9: not read
                             "};\n"                          // 10
                             "};\n";                         // 11: closes nothing
    InspectableTreeConfig config(aString(Write(text).c_str()));
    // name@line, and the mark after it
    auto describe = [](const aConfigNode* node) {
        return Text(node->name) + "@" + std::to_string(node->line) + (node->commentMark ? std::string(1, node->commentMark) : "");
    };
    const aConfigNode* section = config.GetNode(aString("S"));
    // The lookup by name and the start of the node list must lead to the same node.
    ASSERT_EQ(config.GetFirstNode(), section);
    std::vector<std::string> seen = {describe(section)};
    for (const aConfigNode* node = section->firstChild; node; node = node->nextSibling)
        seen.push_back(describe(node));
    EXPECT_EQ(seen, (std::vector<std::string>{"S@1", "a@2", "b@3/", "c@4", "d@5;", "e@6", "f@7", "g@8/"}));
    std::vector<std::pair<int, int>> faults;
    for (unsigned i = 0; i < config.GetFaultCount(); ++i)
        faults.push_back({static_cast<int>(config.GetFault(i).fault), static_cast<int>(config.GetFault(i).line)});
    EXPECT_EQ(faults, (std::vector<std::pair<int, int>>{{static_cast<int>(aTreeConfig::Fault::StrayCommentEnd), 9},
                                                         {static_cast<int>(aTreeConfig::Fault::NoSectionToClose), 11}}));
    // Each fault has its message, so the two lists can be read side by side.
    EXPECT_EQ(config.GetFaultCount(), config.GetErrors().GetCount());
}

// A file cut short (or caught while it is written) ends inside a section or a comment block. A
// section closes with "};" or "}", either with a comment after it.
TEST_F(TreeConfigFileTest, CompleteOnlyWhenEverySectionAndCommentIsClosed)
{
    // The line is where the innermost open part begins: in the file cut inside L it is 3, where L
    // opens, and not 1, where S does. It is 0 when nothing is open. A brace too many is a load
    // error but leaves nothing open, so that file still counts as complete.
    const struct {
        const char* title;
        const char* text;
        bool complete;
        unsigned unclosedLine; // where what is left open begins
    } cases[] = {
        {"whole file", "S {\n  a 1;\n  L {\n    x;\n  };\n};\n", true, 0},
        {"no line feed after the last brace", "S {\n  a 1;\n};", true, 0},
        {"empty file", "", true, 0},
        {"one brace too many", "S {\n};\n};\n", true, 0},
        {"cut inside an inner section", "S {\n  a 1;\n  L {\n    x;\n", false, 3},
        {"cut before the last brace", "S {\n  a 1;\n", false, 1},
        {"cut inside a comment block", "S {\n};\n/* note\n", false, 3},
        {"closed by braces without semicolons", "S {\n  a 1;\n  L {\n    x;\n  }\n}\n", true, 0},
        {"a comment after the last brace", "S {\n  a 1;\n}; // end of S\n", true, 0},
        {"a block comment after the last brace", "S {\n  a 1;\n}; /* end of S */", true, 0},
        {"a closing brace that is not alone is no close", "S {\n  a 1;\n} else\n", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        aTreeConfig config;
        // The answer is not used, because errors and completeness are separate questions: the case
        // with one brace too many has an error and is complete.
        config.Load(aString(Write(c.text).c_str()));
        EXPECT_EQ(config.IsComplete(), c.complete);
        EXPECT_EQ(config.GetUnclosedLine(), c.unclosedLine);
    }
    aTreeConfig missing;
    missing.Load(aString((directory / "missing.cfg").string().c_str()));
    EXPECT_FALSE(missing.IsComplete()) << "a file that was not read is not a whole file";
}

TEST_F(TreeConfigFileTest, ReloadStartsFromNothing)
{
    std::string broken = Write("};\na 1\n", "broken.cfg");
    InspectableTreeConfig config(aString(broken.c_str()));
    ASSERT_EQ(config.Rows(), std::vector<std::string>{"0|a|1|0"});
    ASSERT_TRUE(config.HasErrors());

    std::string good = Write("b 2\n", "good.cfg");
    // The same object is loaded again. Neither the node "a" nor the message about the first file
    // may survive.
    EXPECT_TRUE(config.Load(aString(good.c_str())));
    EXPECT_EQ(config.Rows(), std::vector<std::string>{"0|b|2|0"});
    EXPECT_FALSE(config.HasErrors());

    // A file that cannot be opened empties the store and is not an error.
    EXPECT_TRUE(config.Load(aString((directory / "missing.cfg").string().c_str())));
    // Load answered true although there was no file, so a caller has to ask IsLoaded to learn of
    // it.
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_TRUE(config.Rows().empty());
    EXPECT_EQ(config.GetCount(), 0u);
    // Nodes of the file loaded before must not answer queries any more.
    EXPECT_EQ(Value(config, "b"), "<default>");
}

TEST_F(TreeConfigFileTest, ConstructorLoadsOnlyANonEmptyName)
{
    // The braces are needed: with parentheses this line would declare a function and not an
    // object.
    aTreeConfig unnamed{aString()};
    EXPECT_FALSE(unnamed.IsLoaded());
    EXPECT_EQ(unnamed.GetCount(), 0u);

    aTreeConfig named(aString(Write("a 1\nb 2\n").c_str()));
    EXPECT_TRUE(named.IsLoaded());
    EXPECT_EQ(named.GetCount(), 2u);
}

// A large configuration: a long list, many sections of one parent, and a section reopened at the end.
// Loading and reading it look at each node a bounded number of times. Looking up each list element
// by its index, and each section header among all nodes, made this quadratic: minutes of stall.
TEST_F(TreeConfigFileTest, LargeConfigurationIsLoadedAndReadWithWorkInProportionToItsSize)
{
    const unsigned kElements = 10000;
    const unsigned kSections = 2500;
    std::string text = "Tervan {\n    ServerIP 10.0.0.1;\n    AllowFdsIP {\n";
    // Spreads the number over two parts in base 256, which keeps the names distinct. The last one,
    // 9999, is 39 times 256 plus 15 and gives "10.39.15.*", the text checked below.
    for (unsigned i = 0; i < kElements; ++i)
        text += "        10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".*;\n";
    text += "    };\n};\n";
    for (unsigned i = 0; i < kSections; ++i)
        text += "Zone z" + std::to_string(i) + " {\n    Port " + std::to_string(i) + ";\n};\n";
    text += "Tervan {\n    ChatHostName late.example.net;\n};\n";
    // The 3 are Tervan, ServerIP and AllowFdsIP. Each Zone section gives two nodes, itself and its
    // Port, and ChatHostName is the last one. The reopened Tervan merges and adds none, so the sum
    // is 3 + 10000 + 5000 + 1 = 15004.
    const unsigned long long nodes = 3 + kElements + 2 * kSections + 1;

    aTreeConfig config(aString(Write(text).c_str()));
    aStringArray elements;
    config.GetChildNames(aString("Tervan.AllowFdsIP"), elements);

    ASSERT_EQ(elements.GetCount(), kElements);
    EXPECT_EQ(Text(elements.Get(0)), "10.0.0.*");
    EXPECT_EQ(Text(elements.Get(kElements - 1)), "10.39.15.*");
    EXPECT_EQ(Value(config, "Tervan.ServerIP"), "10.0.0.1");
    EXPECT_EQ(Value(config, "Tervan.ChatHostName"), "late.example.net") << "the reopened section continues the first";
    EXPECT_EQ(Value(config, "Zone=z2499.Port"), "2499");
    // The 2500 Zone sections and a single Tervan; a second Tervan node would make this one more.
    EXPECT_EQ(config.GetCount(), 1 + kSections);
    // The bound is 4 times 15004, or 60016 visits, for the load and the queries above together.
    // Finding each of the 10000 elements by walking from the first would alone take about 50
    // million.
    EXPECT_LE(config.GetVisitCount(), 4 * nodes);
}

// Each entry (key line or section header) costs a few allocations, so a store holds a bounded number
// of them; a file with more is not read at all, rather than read in part.
TEST_F(TreeConfigFileTest, FileWithMoreEntriesThanTheLimitIsNotRead)
{
    const unsigned limit = aConfigBase::LargestNodeCount;
    // Tests both sides of the border: a file with exactly the limit is read, and one more entry
    // makes it refused.
    for (unsigned entries : {limit, limit + 1}) {
        SCOPED_TRACE(entries);
        std::string text = "Tervan {\n    AllowFdsIP {\n";
        // Begins at 2 because the two section headers are entries as well. The file then holds
        // exactly the wanted number, and the inner section has two fewer children.
        for (unsigned i = 2; i < entries; ++i)
            text += "        10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ";\n";
        text += "    };\n};\n";
        aTreeConfig config(aString(Write(text).c_str()));
        bool read = entries <= limit;
        EXPECT_EQ(config.IsOverNodeLimit(), !read);
        // Beyond the limit the count is 0, which shows that no part of the list was kept.
        EXPECT_EQ(config.GetChildCount(aString("Tervan.AllowFdsIP")), read ? entries - 2 : 0u);
        EXPECT_EQ(config.HasErrors(), !read);
    }
}

// Work counts of a load, taken from the memory tracker: a line costs no allocation of its own (an
// entry costs at most its name and value), and what a large file took is given back when a small
// one replaces it, the tracker's own records and hash table included.
TEST_F(TreeConfigFileTest, LoadAllocatesPerEntryNotPerLineAndGivesTheMemoryBack)
{
    const unsigned entries = 12000;
    std::string text = "Tervan {\n";
    // Every entry comes with a comment line and an empty line, so the file has three times as many
    // lines as keys and a cost per line stands out from a cost per entry.
    for (unsigned i = 0; i < entries; ++i)
        text += "    Key" + std::to_string(i) + " value" + std::to_string(i) + ";\n    // a comment line\n\n";
    text += "};\n";
    const std::string large = Write(text, "large.cfg");
    const std::string small = Write("Tervan {\n    Key value;\n};\n", "small.cfg");

    aTreeConfig config;
    // Loading the small file first makes the baseline. What this file needs is already in the
    // figures taken next, so loading it again at the end has to lead back to the same figures.
    config.Load(aString(small.c_str()));
    const aMemoryStatistics before = aMemoryGetStatistics();
    const aMemoryHashTableInfo tableBefore = aMemoryGetHashTableInfo();

    config.Load(aString(large.c_str()));
    // Taken right after the load, before the checks below can add allocations of their own.
    const aMemoryStatistics loaded = aMemoryGetStatistics();
    ASSERT_EQ(config.GetChildCount(aString("Tervan")), entries);
    // The running total also holds earlier allocations, so the difference is what counts. The
    // bound is 4 times 12000 plus 100, or 48100. The file has 36002 lines, so one allocation for
    // each of them would use up about three quarters of it before any entry is stored.
    EXPECT_LE(loaded.accumulatedUnitCount - before.accumulatedUnitCount, 4u * entries + 100u)
        << "allocations per line of the file, not per entry";
    // Read while the large file is still loaded, as the size to compare with after the store has
    // shrunk.
    const unsigned largeTable = aMemoryGetHashTableInfo().chainCount;
    EXPECT_GT(largeTable, tableBefore.chainCount) << "the tracker's table grew meanwhile";

    config.Load(aString(small.c_str()));
    const aMemoryStatistics after = aMemoryGetStatistics();
    // Exactly equal, not just smaller: a single unit left over from the large file would show
    // here.
    EXPECT_EQ(after.unitsInUse, before.unitsInUse);
    EXPECT_EQ(after.reportedBytesInUse, before.reportedBytesInUse);
    // The table is sized for what was live when the tracker compacted (part of the large file was
    // still being let go then), so it need not come back to its first size, only shrink well below
    // the peak's.
    EXPECT_LE(aMemoryGetHashTableInfo().chainCount * 4, largeTable) << "the tracker kept the large table";
}
