// aconfigbase.h - configuration store: a tree of named nodes queried with dotted, case-insensitive keys.
#pragma once

#include "abaseclass.h"
#include "astring.h"
#include "astringarray.h"
#include "avector.h"

// One node of the tree. Its children are the nodes whose parent is this one; they are also chained
// in creation order, so a query walks one level without passing the rest of the tree.
struct aConfigNode {
    aConfigNode* parent = nullptr;      // null at the top level
    aString name;
    aString value;                      // empty when the line gave none
    unsigned childCount = 0;            // number of nodes whose parent is this node
    aConfigNode* firstChild = nullptr;  // the oldest child
    aConfigNode* lastChild = nullptr;   // the newest child
    aConfigNode* nextSibling = nullptr; // the next node made with the same parent
    unsigned line = 0;                  // the file's line that made it (from 1); 0 when not made from a file
    // '/' when that line holds "//" outside double quotes, ';' when it holds a ";" there (besides
    // those that end it), 0 otherwise: text that looks like a comment but is part of the entry.
    char commentMark = 0;
};

// One component of a query key: Name, Name=value, Name[n] or [n].
struct aConfigFilter {
    aString name;
    aString value; // empty: no value selector
    int index = 0; // 0: no index
};

class aConfigBase : public aBaseClass {
public:
    // A store holds at most this many nodes: each costs a few allocations, so the bound keeps a load
    // of any file quick. No real configuration comes near it.
    static constexpr unsigned LargestNodeCount = 16384;

    aConfigBase() = default;
    aConfigBase(const aConfigBase&) = delete;
    aConfigBase& operator=(const aConfigBase&) = delete;
    // Deletes every node.
    ~aConfigBase() override;

    // Rebuilds the whole tree from the named file; true when the load recorded no message.
    virtual bool Load(const aString& fileName) = 0;
    // There is a file from the last load and it could be read.
    virtual bool IsLoaded() const = 0;
    // Reserved slot without arguments; nothing calls it. Answers false and does nothing.
    virtual bool Reserved1();

    // Name of the node the key selects, or the default when it selects none.
    virtual aString GetName(const aString& key, const aString& defaultValue) const;
    // Value of the node the key selects, or the default when it selects none.
    virtual aString GetValue(const aString& key, const aString& defaultValue) const;
    // Number of top-level nodes.
    virtual unsigned GetCount() const;
    // Child count of the node the key selects; 0 when it selects none.
    virtual unsigned GetChildCount(const aString& key) const;
    // The node the key selects, or null; its children and their lines can be walked from it.
    const aConfigNode* GetNode(const aString& key) const { return SelectNode(key); }
    // The first top-level node, or null; the others follow through nextSibling.
    const aConfigNode* GetFirstNode() const { return m_firstTopNode; }
    // The names of the selected node's children in file order (the elements of a list), in one walk;
    // empty when the key selects nothing. The same names as GetName of key[1] ... key[n].
    void GetChildNames(const aString& key, aStringArray& names) const;

    // Reserved slot with two arguments; nothing calls it. Answers false and does nothing.
    virtual bool Reserved2(const aString& first, const aString& second);

    bool HasErrors() const { return m_errors.GetCount() != 0; }
    const aStringArray& GetErrors() const { return m_errors; }

    // Nodes looked at by queries and by the loader's section look-ups since the store was emptied:
    // a measure of work that grows with the size of the tree, not with its square.
    unsigned long long GetVisitCount() const { return m_visits; }

protected:
    // Makes a node at the end of the list and of its parent's children (the top level for null);
    // null once the store holds LargestNodeCount nodes. The strings are shared, not copied.
    aConfigNode* AppendNode(aConfigNode* parent, const aString& name, const aString& value);
    // Deletes every node and gives their memory back.
    void DeleteNodes();
    // The nodes in the order they were made (every child follows its parent).
    unsigned GetNodeCount() const { return m_nodeCount; }
    const aConfigNode* GetNodeAt(unsigned index) const;
    // One empty text for every empty name and value: an aString of its own costs an allocation.
    const aString& EmptyText() const { return m_emptyText; }

    // Parses a key into filters; a trailing full stop adds no empty last filter.
    static void ParseKey(const aString& key, aVector<aConfigFilter*>& filters);
    static aConfigFilter* MakeFilter(const aString& component);
    static void DeleteFilters(aVector<aConfigFilter*>& filters);
    // The node that the key selects, or null.
    aConfigNode* SelectNode(const aString& key) const;
    aConfigNode* SelectNode(const aVector<aConfigFilter*>& filters) const;
    // The n-th (from 1) node whose parent is `parent`, in list order; null when there are fewer.
    aConfigNode* FindChild(const aConfigNode* parent, int n) const;
    // The first node of a level: the first child of `parent`, or the first top-level node.
    aConfigNode* FirstNodeBelow(const aConfigNode* parent) const;
    void CountVisit() const { ++m_visits; }

    aStringArray m_errors;

private:
    // Nodes live in blocks of NodesPerBlock, made as the store fills: one allocation per block
    // instead of one per node, and all of it given back when the store is emptied.
    static constexpr unsigned NodesPerBlock = 1024;
    static constexpr unsigned BlockCount = LargestNodeCount / NodesPerBlock;

    aConfigNode* m_blocks[BlockCount] = {};
    unsigned m_nodeCount = 0;
    aString m_emptyText;
    aConfigNode* m_firstTopNode = nullptr;
    aConfigNode* m_lastTopNode = nullptr;
    mutable unsigned long long m_visits = 0;
};
