// tervanignorelist.cpp - preparing and searching the ignore list.
#include "tervanignorelist.h"

#include <algorithm>

namespace {

// Orders folded text against text of any case, byte by byte, shorter first on a common start.
int CompareFolded(const std::string& folded, TervanSpan text)
{
    const unsigned common = std::min<unsigned>(static_cast<unsigned>(folded.size()), text.length);
    for (unsigned i = 0; i < common; ++i) {
        // Unsigned, to match the order std::sort gives std::string; with signed char, bytes above
        // 127 would compare differently and the binary search could miss names.
        const unsigned char a = static_cast<unsigned char>(folded[i]);
        const unsigned char b = static_cast<unsigned char>(FoldAsciiCase(text.text[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (folded.size() == text.length)
        return 0;
    return folded.size() < text.length ? -1 : 1;
}

} // namespace

// Rebuilds the list from scratch; Contains relies on the folding and sorting done here.
void TervanIgnoreList::Prepare(const aStringArray& names)
{
    m_names.clear();
    for (unsigned i = 0; i < names.GetCount(); ++i) {
        const aString& name = names.Get(i);
        std::string folded(name.GetBuffer() ? name.GetBuffer() : "", name.GetLength());
        for (char& c : folded)
            c = FoldAsciiCase(c);
        m_names.push_back(folded);
    }
    std::sort(m_names.begin(), m_names.end());
    // unique drops only equal neighbours, so the sort must come first; "Bob" and "BOB" end as one
    // entry.
    m_names.erase(std::unique(m_names.begin(), m_names.end()), m_names.end());
}

bool TervanIgnoreList::Contains(TervanSpan sender) const
{
    auto at = std::lower_bound(m_names.begin(), m_names.end(), sender,
                               [](const std::string& name, TervanSpan text) { return CompareFolded(name, text) < 0; });
    // The position found may hold a later name: with ALICE and CAROL, "bob" lands on CAROL and is
    // not contained.
    return at != m_names.end() && CompareFolded(*at, sender) == 0;
}
