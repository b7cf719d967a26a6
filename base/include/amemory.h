// amemory.h - the one road for every allocation of the program's own objects and buffers.
// Each call site passes its source position, which the memory tracker records as the owner.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

// Allocation and release types, as the tracker prints them.
enum aAllocType : unsigned {
    aAllocUnknown = 0,
    aAllocNew = 1,
    aAllocNewArray = 2,
    aAllocMalloc = 3,
    aAllocCalloc = 4,
    aAllocRealloc = 5,
    aAllocDelete = 6,
    aAllocDeleteArray = 7,
    aAllocFree = 8,
};

// Names the owner of the next tracked operation (file path, line, function).
void SetOwner(const char* file, unsigned line, const char* function);

// Allocation with an explicit owner; returns the reported address or null.
void* TrackedAlloc(const char* file, unsigned line, const char* function, unsigned type, size_t size);
// Release with an explicit owner.
void TrackedFree(const char* file, unsigned line, const char* function, unsigned type, void* pointer);

// The source position of a tracked allocation.
struct aAllocSite {
    const char* file;
    unsigned line;
};

// Tracked forms of new and delete. `new (site) T(...)` allocates with type "new".
void* operator new(size_t size, const aAllocSite& site);
void* operator new[](size_t size, const aAllocSite& site);
void operator delete(void* pointer, const aAllocSite& site) noexcept;
void operator delete[](void* pointer, const aAllocSite& site) noexcept;

// Releases an object made with A_NEW. Polymorphic objects are released at their
// most-derived address, which is where the block starts.
template <typename T>
void aTrackedDelete(T* object, const char* file, unsigned line)
{
    if (!object)
        return;
    void* block;
    if constexpr (std::is_polymorphic_v<T>)
        block = dynamic_cast<void*>(object);
    else
        block = static_cast<void*>(object);
    object->~T();
    TrackedFree(file, line, "", aAllocDelete, block);
}

// Arrays of plain slots (characters, pointers); no constructors run.
template <typename T>
T* aTrackedNewArray(size_t count, const char* file, unsigned line)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "tracked arrays hold plain slots only");
    if (count != 0 && sizeof(T) > static_cast<size_t>(-1) / count)
        throw std::bad_alloc();
    size_t bytes = count * sizeof(T);
    void* block = TrackedAlloc(file, line, "", aAllocNewArray, bytes == 0 ? 1 : bytes);
    if (!block)
        throw std::bad_alloc();
    return static_cast<T*>(block);
}

template <typename T>
void aTrackedDeleteArray(T* slots, const char* file, unsigned line)
{
    if (slots)
        TrackedFree(file, line, "", aAllocDeleteArray, const_cast<void*>(static_cast<const void*>(slots)));
}

#define A_NEW new (aAllocSite{__FILE__, __LINE__})
#define A_DELETE(object) aTrackedDelete((object), __FILE__, __LINE__)
#define A_NEW_ARRAY(T, count) aTrackedNewArray<T>((count), __FILE__, __LINE__)
#define A_DELETE_ARRAY(slots) aTrackedDeleteArray((slots), __FILE__, __LINE__)
