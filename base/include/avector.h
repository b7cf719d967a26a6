// avector.h - growable array of pointer-sized elements whose buffer always fits its count exactly.
#pragma once

#include <cstring>

#include "amemory.h"

template <typename T>
class aVector {
public:
    aVector() = default;
    aVector(const aVector&) = delete;
    aVector& operator=(const aVector&) = delete;
    virtual ~aVector() { aVector<T>::Clear(); }

    // Frees the buffer; the elements themselves are not destroyed.
    virtual void Clear()
    {
        A_DELETE_ARRAY(m_buffer);
        m_buffer = nullptr;
        m_capacity = 0;
        m_count = 0;
    }

    // Reallocates the buffer to exactly n slots, keeping the first min(n, capacity).
    virtual bool SetCapacity(unsigned n)
    {
        if (n == m_capacity)
            return true;
        if (n == 0) {
            Clear();
            return true;
        }
        T* slots = A_NEW_ARRAY(T, n);
        if (m_buffer) {
            unsigned keep = n < m_capacity ? n : m_capacity;
            std::memcpy(static_cast<void*>(slots), static_cast<const void*>(m_buffer), keep * sizeof(T));
            A_DELETE_ARRAY(m_buffer);
        }
        m_buffer = slots;
        m_capacity = n;
        if (m_count > n)
            m_count = n; // slots beyond the new buffer are gone
        return true;
    }

    virtual void Add(const T& element)
    {
        T copy = element; // the element may live in the buffer that is about to move
        SetCapacity(m_count + 1);
        m_buffer[m_count] = copy;
        ++m_count;
    }

    // Appends n elements with a single reallocation; the buffer again fits the new count exactly.
    // Filling a long list one Add at a time copies the whole buffer per element.
    void Append(const T* elements, unsigned n)
    {
        if (n == 0)
            return;
        T* slots = A_NEW_ARRAY(T, m_count + n);
        if (m_buffer)
            std::memcpy(static_cast<void*>(slots), static_cast<const void*>(m_buffer), m_count * sizeof(T));
        std::memcpy(static_cast<void*>(slots + m_count), static_cast<const void*>(elements), n * sizeof(T));
        A_DELETE_ARRAY(m_buffer);
        m_buffer = slots;
        m_count += n;
        m_capacity = m_count;
    }

    // Inserts before index; an index above the count appends.
    virtual void Insert(unsigned index, const T& element)
    {
        if (index > m_count) {
            Add(element);
            return;
        }
        T copy = element;
        SetCapacity(m_count + 1);
        std::memmove(static_cast<void*>(m_buffer + index + 1), static_cast<const void*>(m_buffer + index),
                     (m_count - index) * sizeof(T));
        ++m_count;
        m_buffer[index] = copy;
    }

    // Removes the element at index; an index at or above the count does nothing.
    virtual void Remove(unsigned index)
    {
        if (index >= m_count)
            return;
        --m_count;
        if (m_count == 0) {
            Clear();
            return;
        }
        if (index < m_count)
            std::memmove(static_cast<void*>(m_buffer + index), static_cast<const void*>(m_buffer + index + 1),
                         (m_count - index) * sizeof(T));
        SetCapacity(m_count);
    }

    // Trades contents with another vector in one step: no element is copied, nothing is allocated.
    void Swap(aVector& other)
    {
        T* buffer = m_buffer;
        m_buffer = other.m_buffer;
        other.m_buffer = buffer;
        const unsigned capacity = m_capacity;
        m_capacity = other.m_capacity;
        other.m_capacity = capacity;
        const unsigned count = m_count;
        m_count = other.m_count;
        other.m_count = count;
    }

    // No bounds check: the caller keeps index below the count.
    T& Get(unsigned index) { return m_buffer[index]; }
    const T& Get(unsigned index) const { return m_buffer[index]; }
    unsigned GetCount() const { return m_count; }
    unsigned GetCapacity() const { return m_capacity; }
    const T* GetBuffer() const { return m_buffer; }

private:
    T* m_buffer = nullptr;
    unsigned m_capacity = 0;
    unsigned m_count = 0;
};
