// aconfigbase.h - configuration store: a tree of named nodes queried with dotted, case-insensitive keys.
#pragma once

#include "abaseclass.h"
#include "alist.h"
#include "astring.h"
#include "astringarray.h"
#include "avector.h"

class aTextFile;

// One node of the tree. Children are not listed here: they are the nodes whose parent is this one.
struct aConfigNode {
    aConfigNode* parent = nullptr; // null at the top level
    aString name;
    aString value;                 // empty when the line gave none
    unsigned childCount = 0;       // number of nodes whose parent is this node
};

// One component of a query key: Name, Name=value, Name[n] or [n].
struct aConfigFilter {
    aString name;
    aString value; // empty: no value selector
    int index = 0; // 0: no index
};

class aConfigBase : public aBaseClass {
public:
    aConfigBase() = default;
    aConfigBase(const aConfigBase&) = delete;
    aConfigBase& operator=(const aConfigBase&) = delete;
    // Deletes every node and the loaded file.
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

    // Reserved slot with two arguments; nothing calls it. Answers false and does nothing.
    virtual bool Reserved2(const aString& first, const aString& second);

    bool HasErrors() const { return m_errors.GetCount() != 0; }
    const aStringArray& GetErrors() const { return m_errors; }

protected:
    // Deletes every node and empties the list.
    void DeleteNodes();
    // Closes and deletes the file of the last load.
    void DeleteFile();

    // Parses a key into filters; a trailing full stop adds no empty last filter.
    static void ParseKey(const aString& key, aVector<aConfigFilter*>& filters);
    static aConfigFilter* MakeFilter(const aString& component);
    static void DeleteFilters(aVector<aConfigFilter*>& filters);
    // The node that the key selects, or null.
    aConfigNode* SelectNode(const aString& key) const;
    aConfigNode* SelectNode(const aVector<aConfigFilter*>& filters) const;
    // The n-th (from 1) node whose parent is `parent`, in list order; null when there are fewer.
    aConfigNode* FindChild(const aConfigNode* parent, int n) const;

    aTextFile* m_file = nullptr;
    aList<aConfigNode> m_nodes;
    aStringArray m_errors;
};
