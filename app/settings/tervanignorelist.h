// tervanignorelist.h - the IgnoreUsers names, prepared once per settings load for look-ups without copies.
#pragma once

#include <string>
#include <vector>

#include "astringarray.h"
#include "tervantextspan.h"

// Names folded to one letter case and sorted: a sender is looked up in place, in logarithmic time,
// with no allocation.
class TervanIgnoreList {
public:
    void Prepare(const aStringArray& names);
    bool Contains(TervanSpan sender) const;
    bool IsEmpty() const { return m_names.empty(); }

private:
    std::vector<std::string> m_names;
};
