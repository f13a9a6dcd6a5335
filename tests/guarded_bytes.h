// SPDX-License-Identifier: LGPL-2.1-or-later
// A buffer between two inaccessible pages, placed against one of them, so
// that a kernel reading or writing past that end faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Maps the buffer's pages and two more as one piece, takes access away from the outer two and
// points data() in between; the destructor releases the whole piece.
class GuardedBytes {
public:
    enum class Against { kEnd, kStart };

    GuardedBytes(size_t size, Against against)
    {
        const size_t page = PageSize();
        // Rounds size up to whole pages and adds one page for each end: 5000 bytes with 4096-byte
        // pages give 8192 + 8192 = 16384.
        mappedBytes_ = (size + page - 1) / page * page + 2 * page;
#ifdef _WIN32
        mapped_ = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, mappedBytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous;
        VirtualProtect(mapped_, page, PAGE_NOACCESS, &previous);
        VirtualProtect(mapped_ + mappedBytes_ - page, page, PAGE_NOACCESS, &previous);
#else
        mapped_ = static_cast<uint8_t*>(mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mapped_, page, PROT_NONE);
        mprotect(mapped_ + mappedBytes_ - page, page, PROT_NONE);
#endif
        // In that example kEnd starts at 16384 - 4096 - 5000 = 7288, so the byte after the buffer
        // is the first of the last page; kStart starts at 4096.
        data_ = against == Against::kEnd ? mapped_ + mappedBytes_ - page - size : mapped_ + page;
    }
    ~GuardedBytes()
    {
#ifdef _WIN32
        VirtualFree(mapped_, 0, MEM_RELEASE);
#else
        munmap(mapped_, mappedBytes_);
#endif
    }
    // A copy would release the same pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    uint8_t* data() { return data_; }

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

    uint8_t* mapped_ = nullptr;
    size_t mappedBytes_ = 0;
    uint8_t* data_ = nullptr;
};
