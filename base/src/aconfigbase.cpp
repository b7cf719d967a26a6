// aconfigbase.cpp - node storage of the configuration store and its dotted-key queries.
#include "aconfigbase.h"

#include <new>

#include "amemory.h"

namespace {

// Characters [start, end) of text; empty when the range is empty (Mid takes a count of 0 as "to the end").
aString Slice(const aString& text, unsigned start, unsigned end)
{
    if (end <= start)
        return aString();
    return text.Mid(start, end - start);
}

char CharAt(const aString& text, unsigned position)
{
    return text.GetBuffer()[position];
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

aConfigBase::~aConfigBase()
{
    DeleteNodes();
}

bool aConfigBase::Reserved1()
{
    return false;
}

bool aConfigBase::Reserved2(const aString&, const aString&)
{
    return false;
}

aConfigNode* aConfigBase::AppendNode(aConfigNode* parent, const aString& name, const aString& value)
{
    if (m_nodeCount == LargestNodeCount)
        return nullptr;
    unsigned block = m_nodeCount / NodesPerBlock;
    if (!m_blocks[block]) {
        void* storage = TrackedAlloc(__FILE__, __LINE__, "", aAllocMalloc, NodesPerBlock * sizeof(aConfigNode));
        if (!storage)
            throw std::bad_alloc();
        m_blocks[block] = static_cast<aConfigNode*>(storage);
    }
    // Copies of the strings share their storage; a default-made aString would allocate a record.
    aConfigNode* node = new (&m_blocks[block][m_nodeCount % NodesPerBlock]) aConfigNode{parent, name, value};
    ++m_nodeCount;
    aConfigNode*& first = parent ? parent->firstChild : m_firstTopNode;
    aConfigNode*& last = parent ? parent->lastChild : m_lastTopNode;
    if (last)
        last->nextSibling = node;
    else
        first = node;
    last = node;
    if (parent)
        ++parent->childCount;
    return node;
}

const aConfigNode* aConfigBase::GetNodeAt(unsigned index) const
{
    return &m_blocks[index / NodesPerBlock][index % NodesPerBlock];
}

void aConfigBase::DeleteNodes()
{
    for (unsigned index = 0; index < m_nodeCount; ++index)
        m_blocks[index / NodesPerBlock][index % NodesPerBlock].~aConfigNode();
    for (unsigned block = 0; block < BlockCount && m_blocks[block]; ++block) {
        TrackedFree(__FILE__, __LINE__, "", aAllocFree, m_blocks[block]);
        m_blocks[block] = nullptr;
    }
    m_nodeCount = 0;
    m_firstTopNode = nullptr;
    m_lastTopNode = nullptr;
    m_visits = 0;
}

aConfigNode* aConfigBase::FirstNodeBelow(const aConfigNode* parent) const
{
    return parent ? parent->firstChild : m_firstTopNode;
}

aString aConfigBase::GetName(const aString& key, const aString& defaultValue) const
{
    aConfigNode* node = SelectNode(key);
    return node ? node->name : defaultValue;
}

aString aConfigBase::GetValue(const aString& key, const aString& defaultValue) const
{
    aConfigNode* node = SelectNode(key);
    return node ? node->value : defaultValue;
}

unsigned aConfigBase::GetCount() const
{
    unsigned count = 0;
    for (const aConfigNode* node = m_firstTopNode; node; node = node->nextSibling) {
        CountVisit();
        ++count;
    }
    return count;
}

unsigned aConfigBase::GetChildCount(const aString& key) const
{
    aConfigNode* node = SelectNode(key);
    return node ? node->childCount : 0;
}

void aConfigBase::GetChildNames(const aString& key, aStringArray& names) const
{
    names.Clear();
    aConfigNode* parent = SelectNode(key);
    if (!parent || parent->childCount == 0)
        return;
    // One reallocation for the whole list: adding the names one by one would copy it per name.
    aStringData** records = A_NEW_ARRAY(aStringData*, parent->childCount);
    unsigned count = 0;
    for (const aConfigNode* child = parent->firstChild; child && count < parent->childCount; child = child->nextSibling) {
        CountVisit();
        records[count++] = child->name.GetData();
    }
    names.AppendRecords(records, count);
    A_DELETE_ARRAY(records);
}

void aConfigBase::ParseKey(const aString& key, aVector<aConfigFilter*>& filters)
{
    unsigned length = key.GetLength();
    bool quoted = false;
    char previous = 0;
    unsigned componentStart = 0;
    for (unsigned i = 0; i < length; ++i) {
        char c = CharAt(key, i);
        // A quote escaped by a backslash, or doubled, does not switch the quoted state.
        if (c == '"' && previous != '\\' && previous != '"')
            quoted = !quoted;
        else if (c == '.' && !quoted) {
            filters.Add(MakeFilter(Slice(key, componentStart, i)));
            componentStart = i + 1;
        }
        previous = c;
    }
    if (componentStart < length)
        filters.Add(MakeFilter(Slice(key, componentStart, length)));
}

aConfigFilter* aConfigBase::MakeFilter(const aString& component)
{
    aConfigFilter* filter = A_NEW aConfigFilter;
    aString namePart = component;
    int equals = component.Find(aString("="));
    if (equals >= 0) {
        unsigned at = static_cast<unsigned>(equals);
        filter->value = Slice(component, at + 1, component.GetLength()).Trim(aString("\""), 3);
        namePart = Slice(component, 0, at);
    }

    unsigned length = namePart.GetLength();
    if (length >= 2 && CharAt(namePart, 0) == '"' && CharAt(namePart, length - 1) == '"') {
        namePart = Slice(namePart, 1, length - 1);
        length -= 2;
    }

    // Name[digits] (or Name[]) carries an index; anything else between the brackets stays in the name.
    if (length > 0 && CharAt(namePart, length - 1) == ']') {
        unsigned open = length - 1;
        while (open > 0 && IsDigit(CharAt(namePart, open - 1)))
            --open;
        if (open > 0 && CharAt(namePart, open - 1) == '[') {
            filter->index = Slice(namePart, open, length - 1).ToInt();
            namePart = Slice(namePart, 0, open - 1);
        }
    }
    filter->name = namePart;
    return filter;
}

void aConfigBase::DeleteFilters(aVector<aConfigFilter*>& filters)
{
    for (unsigned i = 0; i < filters.GetCount(); ++i)
        A_DELETE(filters.Get(i));
    filters.Clear();
}

aConfigNode* aConfigBase::SelectNode(const aString& key) const
{
    if (key.IsEmpty())
        return nullptr;
    aVector<aConfigFilter*> filters;
    ParseKey(key, filters);
    aConfigNode* node = SelectNode(filters);
    DeleteFilters(filters);
    return node;
}

// Walks one level at a time: the nodes that a walk of the whole list in list order would visit with
// this parent are exactly the parent's children in creation order, because children always follow
// their parent in the list.
aConfigNode* aConfigBase::SelectNode(const aVector<aConfigFilter*>& filters) const
{
    unsigned filterCount = filters.GetCount();
    if (filterCount == 0)
        return nullptr;

    aConfigNode* selection = nullptr;
    unsigned position = 0;
    int counter = 0;
    aConfigNode* node = FirstNodeBelow(nullptr);
    while (node && position < filterCount) {
        CountVisit();
        const aConfigFilter* filter = filters.Get(position);
        aConfigNode* chosen = nullptr;
        if (filter->index > 0) {
            if (filter->name.IsEmpty()) {
                // [n]: the n-th node at this level, whatever its name.
                if (++counter == filter->index)
                    chosen = node;
            } else if (node->name == filter->name) {
                if (!selection) {
                    // Top level: the n-th top-level node of that name.
                    if (++counter == filter->index)
                        chosen = node;
                } else {
                    // Below the top level: the n-th element inside the section of that name.
                    chosen = FindChild(node, filter->index);
                }
            }
        } else if (node->name == filter->name && (filter->value.IsEmpty() || node->value == filter->value)) {
            chosen = node;
        }

        if (chosen) {
            selection = chosen;
            ++position;
            counter = 0;
            node = FirstNodeBelow(selection);
        } else {
            node = node->nextSibling;
        }
    }
    return position == filterCount ? selection : nullptr;
}

aConfigNode* aConfigBase::FindChild(const aConfigNode* parent, int n) const
{
    if (n <= 0 || static_cast<unsigned>(n) > parent->childCount)
        return nullptr;
    aConfigNode* child = parent->firstChild;
    for (int counter = 1; child && counter < n; ++counter) {
        CountVisit();
        child = child->nextSibling;
    }
    return child;
}
