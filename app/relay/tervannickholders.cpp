// tervannickholders.cpp - the map of held nicknames.
#include "tervannickholders.h"

#include "tervantextspan.h"

// Two maps mirror each other, name to holder and holder to name, so Hold and Release change both
// together.
TervanNickHolders g_nickHolders;

std::string TervanNickHolders::Key(const char* nick, unsigned length)
{
    std::string key(nick, length);
    for (char& c : key)
        c = FoldAsciiCase(c);
    return key;
}

bool TervanNickHolders::IsHeldByOther(const char* nick, unsigned length, const TervanConnection* self) const
{
    auto found = m_holders.find(Key(nick, length));
    return found != m_holders.end() && found->second != self;
}

void TervanNickHolders::Hold(const char* nick, unsigned length, TervanConnection* holder)
{
    std::string key = Key(nick, length);
    auto held = m_heldBy.find(holder);
    if (held != m_heldBy.end() && held->second == key)
        return;
    // The old name goes first, so a holder of "abc" that asks for "XYZ" while another holds "xyz"
    // ends up with no name.
    Release(holder);
    if (m_holders.count(key))
        return;
    m_holders.emplace(key, holder);
    m_heldBy.emplace(holder, key);
}

void TervanNickHolders::Release(const TervanConnection* holder)
{
    auto held = m_heldBy.find(holder);
    if (held == m_heldBy.end())
        return;
    // Erased first: the name is stored in the entry that the next line destroys.
    m_holders.erase(held->second);
    m_heldBy.erase(held);
}
