// aconfignodeindex.h - finds the first loaded node with a parent, name and value (case ignored) in one step.
#pragma once

#include "aconfigbase.h"

// The loader asks for every section header whether an equal node (a section or a key line) exists
// already; scanning the nodes for that made loading quadratic. The index holds the first node of each
// parent, name and value of one load, without owning them.
class aConfigNodeIndex {
public:
    aConfigNodeIndex() = default;
    aConfigNodeIndex(const aConfigNodeIndex&) = delete;
    aConfigNodeIndex& operator=(const aConfigNodeIndex&) = delete;
    ~aConfigNodeIndex();

    // The node with this parent, name and value, or null.
    aConfigNode* Find(const aConfigNode* parent, const aString& name, const aString& value) const;
    // Adds a node for which Find answers null.
    void Add(aConfigNode* node);
    // Adds the node unless an equal one is there already (one look-up instead of Find and Add).
    bool AddIfNew(aConfigNode* node);

private:
    static unsigned long long Hash(const aConfigNode* parent, const aString& name, const aString& value);
    void Grow();

    aConfigNode** m_slots = nullptr; // open addressing; a power of two in size
    unsigned m_slotCount = 0;
    unsigned m_used = 0;
};
