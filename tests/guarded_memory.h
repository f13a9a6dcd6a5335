// SPDX-License-Identifier: LGPL-2.1-or-later
// A block between two pages that fault on any access, placed against one of
// them, so that a read or write one byte past that end of the block ends the
// test at the faulty instruction (and one far past the other end too).
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Which inaccessible page the block lies against.
enum class GuardSide {
    kAfter,   // the block's last byte is the last one before the page
    kBefore,  // the block's first byte is the first one after the page
};

class GuardedBlock {
public:
    GuardedBlock(size_t bytes, GuardSide side)
    {
        const size_t page = PageSize();
        mappedBytes_ = (bytes + page - 1) / page * page + 2 * page;
#ifdef _WIN32
        mapped_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, mappedBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
        void* mapped = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mapped_ = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
#endif
        if (!mapped_)
            return;
        uint8_t* last = mapped_ + mappedBytes_ - page;
        if (!Protect(mapped_, page) || !Protect(last, page))
            return;
        data_ = side == GuardSide::kAfter ? last - bytes : mapped_ + page;
    }
    ~GuardedBlock()
    {
        if (!mapped_)
            return;
#ifdef _WIN32
        VirtualFree(mapped_, 0, MEM_RELEASE);
#else
        munmap(mapped_, mappedBytes_);
#endif
    }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    // Null when the memory or its guard could not be set up.
    uint8_t* data() const { return data_; }

private:
    static size_t PageSize()
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
    }
    static bool Protect(uint8_t* page, size_t bytes)
    {
#ifdef _WIN32
        DWORD previous;
        return VirtualProtect(page, bytes, PAGE_NOACCESS, &previous) != 0;
#else
        return mprotect(page, bytes, PROT_NONE) == 0;
#endif
    }

    uint8_t* mapped_ = nullptr;
    size_t mappedBytes_ = 0;
    uint8_t* data_ = nullptr;
};
