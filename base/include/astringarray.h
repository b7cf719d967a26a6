// astringarray.h - list of strings that stores their shared storage records, one reference each.
#pragma once

#include "astring.h"
#include "avector.h"

template <typename S>
class aStringArrayBase : public aVector<aStringData*> {
public:
    aStringArrayBase() = default;
    ~aStringArrayBase() override { aStringArrayBase::Clear(); }

    // A string sharing the stored record; no bounds check.
    S Get(unsigned index) const
    {
        S text;
        text.Attach(aVector<aStringData*>::Get(index));
        return text;
    }

    void Add(S text) { Add(text.GetData()); }
    void Insert(unsigned index, S text) { Insert(index, text.GetData()); }

    // Appends n string records with a single reallocation, taking a reference to each.
    void AppendRecords(aStringData* const* records, unsigned n)
    {
        aVector<aStringData*>::Append(records, n);
        for (unsigned i = 0; i < n; ++i)
            records[i]->AddRef();
    }

    // Drops the reference of the slot, then removes it; an index at or above the count does nothing.
    void Remove(unsigned index) override
    {
        if (index >= GetCount())
            return;
        aStringData* record = aVector<aStringData*>::Get(index);
        aVector<aStringData*>::Remove(index);
        record->Release();
    }

    // Slots cut off by a smaller capacity drop their references first.
    bool SetCapacity(unsigned n) override
    {
        if (n == 0) {
            Clear();
            return true;
        }
        for (unsigned i = n; i < GetCount(); ++i)
            aVector<aStringData*>::Get(i)->Release();
        return aVector<aStringData*>::SetCapacity(n);
    }

    // Drops every reference, then frees the buffer.
    void Clear() override
    {
        for (unsigned i = 0; i < GetCount(); ++i)
            aVector<aStringData*>::Get(i)->Release();
        aVector<aStringData*>::Clear();
    }

private:
    // Record slots always carry the array's own reference.
    void Add(aStringData* const& record) override
    {
        aVector<aStringData*>::Add(record);
        record->AddRef();
    }

    void Insert(unsigned index, aStringData* const& record) override
    {
        // Past the end the base would append through the virtual Add, which takes a reference too.
        if (index > GetCount())
            index = GetCount();
        aVector<aStringData*>::Insert(index, record);
        record->AddRef();
    }
};

class aStringArray : public aStringArrayBase<aString> {
public:
    aStringArray() = default;
    ~aStringArray() override;
};
