// alist.h - singly linked list of item pointers; owns its links, never the items.
#pragma once

#include "amemory.h"

template <typename T>
class aListNode {
public:
    aListNode* GetNext() const { return m_next; }
    T* GetItem() const { return m_item; }

private:
    template <typename>
    friend class aList;
    aListNode* m_next = nullptr;
    T* m_item = nullptr;
};

template <typename T>
class aList {
public:
    using Node = aListNode<T>;

    aList() = default;
    aList(const aList&) = delete;
    aList& operator=(const aList&) = delete;
    virtual ~aList() { aList<T>::Clear(); }

    virtual Node* GetHead() const { return m_head; }
    virtual Node* GetTail() const { return m_tail; }

    // Adds the other list's items from its head to its tail, each in front: their order reverses.
    virtual bool AddHead(const aList& other)
    {
        for (Node* link = other.m_head; link; link = link->m_next)
            AddHead(link->m_item);
        return true;
    }

    virtual bool AddHead(T* item)
    {
        Node* link = NewLink(item);
        link->m_next = m_head;
        m_head = link;
        if (!m_tail)
            m_tail = link;
        ++m_count;
        return true;
    }

    virtual bool AddTail(const aList& other)
    {
        for (Node* link = other.m_head; link; link = link->m_next)
            AddTail(link->m_item);
        return true;
    }

    virtual bool AddTail(T* item)
    {
        Node* link = NewLink(item);
        if (m_tail)
            m_tail->m_next = link;
        else
            m_head = link;
        m_tail = link;
        ++m_count;
        return true;
    }

    virtual bool InsertBefore(T* item, Node* existing) { return InsertBefore(item, existing ? existing->m_item : nullptr); }

    // A new link before the first link holding `existing`; false when none holds it.
    virtual bool InsertBefore(T* item, T* existing)
    {
        Node* previous = nullptr;
        for (Node* link = m_head; link; previous = link, link = link->m_next) {
            if (link->m_item != existing)
                continue;
            Node* fresh = NewLink(item);
            fresh->m_next = link;
            if (previous)
                previous->m_next = fresh;
            else
                m_head = fresh;
            ++m_count;
            return true;
        }
        return false;
    }

    virtual bool InsertAfter(T* item, Node* existing) { return InsertAfter(item, existing ? existing->m_item : nullptr); }

    // A new link after the first link holding `existing`; a null `existing` is refused.
    virtual bool InsertAfter(T* item, T* existing)
    {
        if (!existing)
            return false;
        for (Node* link = m_head; link; link = link->m_next) {
            if (link->m_item != existing)
                continue;
            Node* fresh = NewLink(item);
            fresh->m_next = link->m_next;
            link->m_next = fresh;
            if (m_tail == link)
                m_tail = fresh;
            ++m_count;
            return true;
        }
        return false;
    }

    // Frees the first link; returns the new head.
    virtual Node* RemoveHead()
    {
        if (!m_head)
            return nullptr;
        Node* gone = m_head;
        m_head = gone->m_next;
        if (!m_head)
            m_tail = nullptr;
        A_DELETE(gone);
        --m_count;
        return m_head;
    }

    // Frees the last link; returns the new tail.
    virtual Node* RemoveTail()
    {
        if (!m_tail)
            return nullptr;
        Node* previous = nullptr;
        for (Node* link = m_head; link != m_tail; link = link->m_next)
            previous = link;
        A_DELETE(m_tail);
        --m_count;
        m_tail = previous;
        if (previous)
            previous->m_next = nullptr;
        else
            m_head = nullptr;
        return m_tail;
    }

    virtual Node* Remove(Node* link) { return link ? Remove(link->m_item) : nullptr; }

    // Frees the first link holding the item and returns the link before it (the new head or
    // tail when that link was the head or the tail); null when no link holds it.
    virtual Node* Remove(T* item)
    {
        Node* previous = nullptr;
        for (Node* link = m_head; link; previous = link, link = link->m_next) {
            if (link->m_item != item)
                continue;
            if (link == m_head)
                return RemoveHead();
            if (link == m_tail)
                return RemoveTail();
            previous->m_next = link->m_next;
            A_DELETE(link);
            --m_count;
            return previous;
        }
        return nullptr;
    }

    virtual void Clear()
    {
        while (m_head) {
            Node* next = m_head->m_next;
            A_DELETE(m_head);
            m_head = next;
        }
        m_tail = nullptr;
        m_count = 0;
    }

    unsigned GetCount() const { return m_count; }

private:
    Node* NewLink(T* item)
    {
        Node* link = A_NEW Node;
        link->m_item = item;
        return link;
    }

    unsigned m_count = 0;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};
