// aconfignodeindex.cpp - hash table of the distinct nodes of one configuration load.
#include "aconfignodeindex.h"

#include <cstdint>

namespace {

// Hash table of node pointers with open addressing, keyed by parent address, name and value. Hash
// mixes the three parts into one number whose low bits choose the first slot, and a search walks
// on from there until it meets an equal node or an empty slot. Both adding methods make room
// first, and Grow puts the old nodes back through Add. A node's parent, name and value must stay
// unchanged while it is in the table, or its slot no longer fits its hash.
const unsigned kFirstSlotCount = 64;

unsigned long long MixBytes(unsigned long long hash, const aString& text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetBuffer());
    const unsigned length = text.GetLength();
    for (unsigned i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + ('a' - 'A')); // names and values match ignoring ASCII case
        hash = (hash ^ c) * 0x100000001B3ull;
    }
    return hash;
}

bool SameNode(const aConfigNode* node, const aConfigNode* parent, const aString& name, const aString& value)
{
    return node->parent == parent && node->name == name && node->value == value;
}

} // namespace

aConfigNodeIndex::~aConfigNodeIndex()
{
    A_DELETE_ARRAY(m_slots);
}

unsigned long long aConfigNodeIndex::Hash(const aConfigNode* parent, const aString& name, const aString& value)
{
    unsigned long long hash = 0xCBF29CE484222325ull ^ static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(parent));
    hash = MixBytes(hash, name);
    hash = (hash ^ 0xFFu) * 0x100000001B3ull; // keeps "ab"+"c" apart from "a"+"bc"
    hash = MixBytes(hash, value);
    // The slot comes from the low bits, so the high bits are folded down into them.
    return hash ^ (hash >> 29);
}

aConfigNode* aConfigNodeIndex::Find(const aConfigNode* parent, const aString& name, const aString& value) const
{
    // Before the first Add there is no slot array to probe.
    if (m_slotCount == 0)
        return nullptr;
    // The slot count is a power of two, so the mask wraps the walk: of 64 slots, 63 is followed by
    // 0.
    unsigned mask = m_slotCount - 1;
    for (unsigned slot = static_cast<unsigned>(Hash(parent, name, value)) & mask; m_slots[slot]; slot = (slot + 1) & mask) {
        if (SameNode(m_slots[slot], parent, name, value))
            return m_slots[slot];
    }
    return nullptr;
}

bool aConfigNodeIndex::AddIfNew(aConfigNode* node)
{
    // With 64 slots the 33rd node triggers growth, as 2 * 33 = 66; with no slots the first node
    // does.
    if (2 * (m_used + 1) > m_slotCount)
        Grow();
    unsigned mask = m_slotCount - 1;
    unsigned slot = static_cast<unsigned>(Hash(node->parent, node->name, node->value)) & mask;
    for (; m_slots[slot]; slot = (slot + 1) & mask) {
        if (SameNode(m_slots[slot], node->parent, node->name, node->value))
            return false;
    }
    m_slots[slot] = node;
    ++m_used;
    return true;
}

void aConfigNodeIndex::Add(aConfigNode* node)
{
    if (2 * (m_used + 1) > m_slotCount)
        Grow();
    unsigned mask = m_slotCount - 1;
    unsigned slot = static_cast<unsigned>(Hash(node->parent, node->name, node->value)) & mask;
    while (m_slots[slot])
        slot = (slot + 1) & mask;
    m_slots[slot] = node;
    ++m_used;
}

// At most half the slots are in use, so a look-up ends at an empty slot after a few steps.
void aConfigNodeIndex::Grow()
{
    aConfigNode** old = m_slots;
    unsigned oldCount = m_slotCount;
    m_slotCount = oldCount ? 2 * oldCount : kFirstSlotCount;
    m_slots = A_NEW_ARRAY(aConfigNode*, m_slotCount);
    for (unsigned slot = 0; slot < m_slotCount; ++slot)
        m_slots[slot] = nullptr;
    // Add counts the nodes again; the doubled table has room for them, so Add does not call Grow
    // here.
    m_used = 0;
    for (unsigned slot = 0; slot < oldCount; ++slot)
        if (old[slot])
            Add(old[slot]);
    A_DELETE_ARRAY(old);
}
