// SPDX-License-Identifier: LGPL-2.1-or-later
// The process's resident set, for tests that hold memory flat over many
// calls, and a stand-in for standard error while those calls print.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

// Under AddressSanitizer freed memory waits in a quarantine and the resident
// set grows whatever the code does; its leak checker watches instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSetIsMeaningful = false;
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif

// Bytes resident now (Linux's /proc/self/statm); 0 where it cannot be read.
inline size_t ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long long pages = 0;
    unsigned long long residentPages = 0;
    const bool read = std::fscanf(file, "%llu %llu", &pages, &residentPages) == 2;
    std::fclose(file);
    return read ? static_cast<size_t>(residentPages) * static_cast<size_t>(sysconf(_SC_PAGESIZE))
                : 0;
}

// Standard error goes to /dev/null while one lives.
class DiscardedStderr {
public:
    DiscardedStderr()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~DiscardedStderr()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    DiscardedStderr(const DiscardedStderr&) = delete;
    DiscardedStderr& operator=(const DiscardedStderr&) = delete;

private:
    int saved_;
};
