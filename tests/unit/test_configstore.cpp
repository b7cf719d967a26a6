// Tests of the configuration store's key parsing and node selection, on trees built by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aconfigbase.h"

namespace {

// A store whose nodes the test appends directly, so queries are tested apart from any file format.
class HandBuiltStore : public aConfigBase {
public:
    int GetClassType() const override { return 0; }
    bool Load(const aString&) override { return true; }
    // The queries must work all the same: they depend on the nodes and not on a finished load.
    bool IsLoaded() const override { return false; }

    // A null parent makes a top-level node. The new node is returned so that children can be added
    // below it, and the order of the calls is the order that the index tests count in.
    aConfigNode* Add(aConfigNode* parent, const char* name, const char* value = "")
    {
        return AppendNode(parent, aString(name), aString(value));
    }

    using aConfigBase::DeleteFilters;
    using aConfigBase::ParseKey;
};

// A null buffer becomes an empty string, and the length is taken from the aString instead of
// looking for a terminator.
std::string Text(const aString& text)
{
    return text.GetBuffer() ? std::string(text.GetBuffer(), text.GetLength()) : std::string();
}

// The default is a text that no tree here contains, so a key that selects nothing cannot be
// mistaken for a node that was found.
std::string Value(const aConfigBase& store, const char* key)
{
    return Text(store.GetValue(aString(key), aString("<default>")));
}

std::string Name(const aConfigBase& store, const char* key)
{
    return Text(store.GetName(aString(key), aString("<default>")));
}

// A copy of one filter in plain types, which stays valid after the filters themselves are deleted.
struct FilterText {
    std::string name;
    std::string value;
    int index;
};

// The store's ParseKey fills the vector with pointers that have to be released through
// DeleteFilters, so the texts are copied out first. The deletion must also leave the vector empty,
// or it would hold pointers to freed filters.
std::vector<FilterText> ParseKey(const char* key)
{
    aVector<aConfigFilter*> filters;
    HandBuiltStore::ParseKey(aString(key), filters);
    std::vector<FilterText> result;
    for (unsigned i = 0; i < filters.GetCount(); ++i)
        result.push_back({Text(filters.Get(i)->name), Text(filters.Get(i)->value), filters.Get(i)->index});
    HandBuiltStore::DeleteFilters(filters);
    EXPECT_EQ(filters.GetCount(), 0u);
    return result;
}

} // namespace

TEST(ConfigKeyParsing, SplitsKeysIntoFilters)
{
    struct Case {
        const char* key;
        std::vector<FilterText> expected;
    };
    // Each part between unquoted full stops gives one filter. The first equals sign splits it, so
    // "a=b=c" is the name a with the value "b=c". Digits in brackets at the end of the name become
    // the index: "Server[2]=b" gives Server, b and 2. Empty brackets count as 0, and brackets with
    // anything else in them stay in the name. An empty part in the middle, as in "a..b", gives an
    // empty filter, but a full stop at the end adds none.
    const Case cases[] = {
        {"Tervan.IgnoreUsers[2]", {{"Tervan", "", 0}, {"IgnoreUsers", "", 2}}},
        {"Server=main.Port", {{"Server", "main", 0}, {"Port", "", 0}}},
        {"Tervan.", {{"Tervan", "", 0}}},
        {"a..b", {{"a", "", 0}, {"", "", 0}, {"b", "", 0}}},
        // Quotes protect full stops; the quotes around a name or value are dropped.
        {"\"a.b\".c", {{"a.b", "", 0}, {"c", "", 0}}},
        {"Server=\"10.0.0.1\".Port", {{"Server", "10.0.0.1", 0}, {"Port", "", 0}}},
        // A quote after a backslash or after another quote does not switch quoting.
        {"x\\\"a.b", {{"x\\\"a", "", 0}, {"b", "", 0}}},
        {"\"\"a.b", {{"\"\"a.b", "", 0}}},
        {"a=b=c", {{"a", "b=c", 0}}},
        {"x[12]", {{"x", "", 12}}},
        {"[3]", {{"", "", 3}}},
        {"Name[]", {{"Name", "", 0}}},
        {"Name[0]", {{"Name", "", 0}}},
        {"Name[x]", {{"Name[x]", "", 0}}},
        {"Name[1x]", {{"Name[1x]", "", 0}}},
        {"Name12]", {{"Name12]", "", 0}}},
        {"Server[2]=b", {{"Server", "b", 2}}},
        {"\"", {{"\"", "", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<FilterText> got = ParseKey(c.key);
        // Has to stop the test when the sizes differ, because the loop indexes both lists with the
        // same number.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name) << "filter " << i;
            EXPECT_EQ(got[i].value, c.expected[i].value) << "filter " << i;
            EXPECT_EQ(got[i].index, c.expected[i].index) << "filter " << i;
        }
    }
    // An empty key gives no filter at all, not one with an empty name.
    EXPECT_TRUE(ParseKey("").empty());
}

// Tree used by most query tests:
//   Flat = f
//   TERVAN { ServerIP = 10.0.0.1, IgnoreUsers { a, b }, Empty {} }
//   Server = a { Port = 1 }
//   Server = b { Port = 2 }
//   Name[x] = literal
//   "a.b" { c = dotted }
class ConfigQueryTest : public ::testing::Test {
protected:
    // The order of the top-level nodes matters to the index tests: Flat is 1, TERVAN 2, the two
    // Server nodes 3 and 4, Name[x] 5 and a.b 6.
    void SetUp() override
    {
        store.Add(nullptr, "Flat", "f");
        aConfigNode* tervan = store.Add(nullptr, "TERVAN");
        store.Add(tervan, "ServerIP", "10.0.0.1");
        aConfigNode* users = store.Add(tervan, "IgnoreUsers");
        store.Add(users, "a");
        store.Add(users, "b");
        store.Add(tervan, "Empty");
        // The inner call returns the Server node, which becomes the parent of its Port.
        store.Add(store.Add(nullptr, "Server", "a"), "Port", "1");
        store.Add(store.Add(nullptr, "Server", "b"), "Port", "2");
        // Names are stored as given and not parsed as keys, so brackets and full stops can be part
        // of a node's name.
        store.Add(nullptr, "Name[x]", "literal");
        store.Add(store.Add(nullptr, "a.b"), "c", "dotted");
    }

    HandBuiltStore store;
};

TEST_F(ConfigQueryTest, NamesAndValuesMatchIgnoringCase)
{
    EXPECT_EQ(Value(store, "Tervan.ServerIP"), "10.0.0.1");
    EXPECT_EQ(Value(store, "tervan.serverip"), "10.0.0.1");
    // The value selector ignores case too: B finds the Server whose value is b.
    EXPECT_EQ(Value(store, "Server=B.port"), "2");
    EXPECT_EQ(Value(store, "Server=a.Port"), "1");
    EXPECT_EQ(Value(store, "Server.Port"), "1"); // no value selector: the first Server
}

TEST_F(ConfigQueryTest, KeysThatSelectNothingGiveTheDefault)
{
    // The index keys each ask for one more than there is: IgnoreUsers has two elements, there are
    // two Server nodes, and Empty has no element. "Flat=g" has the right name but the wrong value.
    const char* keys[] = {
        "",
        "ServerIP",            // exists only below Tervan
        "Other.ServerIP",      // first component missing
        "Tervan.ServerIP.Deeper",
        "Server=c.Port",
        "Flat=g",
        "Tervan.IgnoreUsers[3]",
        "Server[3].Port",
        "Tervan.Empty[1]",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(Value(store, key), "<default>");
        EXPECT_EQ(Name(store, key), "<default>");
        EXPECT_EQ(store.GetChildCount(aString(key)), 0u);
    }
}

TEST_F(ConfigQueryTest, IndexBelowTopLevelSelectsTheNthElementOfTheSection)
{
    // Below the top level the index steps into the section and counts its children from 1, so this
    // is the first user and not the first node called IgnoreUsers.
    EXPECT_EQ(Name(store, "Tervan.IgnoreUsers[1]"), "a");
    EXPECT_EQ(Name(store, "Tervan.IgnoreUsers[2]"), "b");
    EXPECT_EQ(store.GetChildCount(aString("Tervan.IgnoreUsers")), 2u);
    // Index 0 and empty brackets select the section itself.
    EXPECT_EQ(store.GetChildCount(aString("Tervan.IgnoreUsers[0]")), 2u);
    EXPECT_EQ(store.GetChildCount(aString("Tervan.IgnoreUsers[]")), 2u);
    // Without a name: the n-th node at that level, whatever its name.
    EXPECT_EQ(Name(store, "Tervan.[2]"), "IgnoreUsers");
    // The full stop makes the index a part of its own without a name; counting below IgnoreUsers,
    // it reaches the same node as "Tervan.IgnoreUsers[2]".
    EXPECT_EQ(Name(store, "Tervan.IgnoreUsers.[2]"), "b");
}

TEST_F(ConfigQueryTest, IndexAtTopLevelCountsTopLevelNodes)
{
    // At the top level the index picks among the nodes of that name and does not step into one:
    // "Server[2]" is the second Server itself, with the value b.
    EXPECT_EQ(Value(store, "Server[1].Port"), "1");
    EXPECT_EQ(Value(store, "Server[2].Port"), "2");
    EXPECT_EQ(Value(store, "server[2]"), "b");
    // Without a name every top-level node counts: the third is the first Server.
    EXPECT_EQ(Value(store, "[3].Port"), "1");
    EXPECT_EQ(Name(store, "[1]"), "Flat");
}

TEST_F(ConfigQueryTest, TrailingFullStopIsIgnored)
{
    // If the full stop counted as one more part, the key would ask for a node below ServerIP,
    // which has none.
    EXPECT_EQ(Value(store, "Tervan.ServerIP."), "10.0.0.1");
    EXPECT_EQ(store.GetChildCount(aString("Tervan.")), 3u);
}

TEST_F(ConfigQueryTest, BracketsWithoutDigitsAndQuotedDotsArePartOfTheName)
{
    EXPECT_EQ(Value(store, "Name[x]"), "literal");
    EXPECT_EQ(Value(store, "\"a.b\".c"), "dotted");
    // Without quotes this asks for c below b below a, and no top-level node is called a.
    EXPECT_EQ(Value(store, "a.b.c"), "<default>");
}

TEST_F(ConfigQueryTest, CountsOnlyTopLevelNodes)
{
    // TERVAN and its children count as one here; the six are Flat, TERVAN, two Server nodes,
    // Name[x] and a.b.
    EXPECT_EQ(store.GetCount(), 6u);
    EXPECT_EQ(store.GetChildCount(aString("Tervan")), 3u);
}

TEST(ConfigQuery, IndexedSectionThatIsTooShortPassesToTheNextSectionOfThatName)
{
    // Tervan { List { x }, List { y, z } }
    HandBuiltStore store;
    aConfigNode* tervan = store.Add(nullptr, "Tervan");
    aConfigNode* first = store.Add(tervan, "List");
    aConfigNode* second = store.Add(tervan, "List");
    store.Add(first, "x");
    store.Add(second, "y");
    store.Add(second, "z");
    EXPECT_EQ(Name(store, "Tervan.List[1]"), "x");
    // The first List has one element, so the search goes on in the second and counts from 1 again.
    // With a count carried over from the first, the answer would be y.
    EXPECT_EQ(Name(store, "Tervan.List[2]"), "z");
    EXPECT_EQ(Name(store, "Tervan.List[3]"), "<default>");
}

std::vector<std::string> ChildNames(const aConfigBase& store, const char* key)
{
    aStringArray names;
    // Shows that GetChildNames empties the array before it fills it; otherwise each result would
    // start with this entry.
    names.Add(aString("stale"));
    store.GetChildNames(aString(key), names);
    std::vector<std::string> result;
    for (unsigned i = 0; i < names.GetCount(); ++i)
        result.push_back(Text(names.Get(i)));
    return result;
}

// The names in one walk are the elements that key[1] ... key[GetChildCount(key)] select one by one.
TEST(ConfigQuery, ChildNamesAreTheElementsOfTheFirstSelectedSection)
{
    // Tervan { Single 1; List { x }, List { y, z } }
    HandBuiltStore store;
    aConfigNode* tervan = store.Add(nullptr, "Tervan");
    store.Add(tervan, "Single", "1");
    aConfigNode* first = store.Add(tervan, "List");
    aConfigNode* second = store.Add(tervan, "List");
    store.Add(first, "x");
    store.Add(second, "y");
    store.Add(second, "z");
    // Added after y and z, so the children of one section need not have been added in one run; a
    // walk that stopped at the first node of another section would miss it.
    store.Add(first, "w"); // a later piece of the first section

    // Only the first List answers, so y and z are left out.
    EXPECT_EQ(ChildNames(store, "TERVAN.list"), (std::vector<std::string>{"x", "w"}));
    // The first List now has a second element, so the search does not pass on to the second one.
    EXPECT_EQ(Name(store, "Tervan.List[2]"), "w");
    EXPECT_EQ(ChildNames(store, "Tervan.List[2]"), std::vector<std::string>{}) << "an element has no children";
    EXPECT_EQ(ChildNames(store, "Tervan.Single"), std::vector<std::string>{});
    EXPECT_EQ(ChildNames(store, "Tervan.Missing"), std::vector<std::string>{});
    // An empty key selects nothing; it does not stand for the top level.
    EXPECT_EQ(ChildNames(store, ""), std::vector<std::string>{});
}

TEST(ConfigQuery, DuplicateKeysAnswerWithTheFirst)
{
    HandBuiltStore store;
    aConfigNode* section = store.Add(nullptr, "S");
    store.Add(section, "Players", "1");
    store.Add(section, "Players", "2");
    // Both entries stay in the store, and the look-up stops at the first match.
    EXPECT_EQ(Value(store, "S.Players"), "1");
}

TEST(ConfigQuery, EmptyStoreAnswersDefaults)
{
    HandBuiltStore store;
    EXPECT_EQ(store.GetCount(), 0u);
    EXPECT_EQ(Value(store, "Tervan.ServerIP"), "<default>");
    EXPECT_EQ(store.GetChildCount(aString("Tervan")), 0u);
    // Checked after the queries: a key that finds nothing is answered with the default and is not
    // recorded as an error.
    EXPECT_FALSE(store.HasErrors());
    EXPECT_EQ(store.GetErrors().GetCount(), 0u);
}
