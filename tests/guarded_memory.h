// SPDX-License-Identifier: LGPL-2.1-or-later
// Memory next to a page that faults on any access, so that a read or write
// one byte outside a block ends the test at the faulty instruction.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Where the block lies against the inaccessible page.
enum class GuardSide {
    kAfter,   // the block's last byte is the last one before the page
    kBefore,  // the block's first byte is the first one after the page
};

class GuardedBlock {
public:
    GuardedBlock(size_t bytes, GuardSide side)
    {
        const size_t page = PageSize();
        mappedBytes_ = (bytes + page - 1) / page * page + page;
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
        uint8_t* guard = side == GuardSide::kAfter ? mapped_ + mappedBytes_ - page : mapped_;
        if (!Protect(guard, page))
            return;
        data_ = side == GuardSide::kAfter ? guard - bytes : guard + page;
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
