// SPDX-License-Identifier: LGPL-2.1-or-later
// Function attributes of the x86 fast forms. 32-bit Windows guarantees only
// 4-byte stack alignment, and GCC does not realign reliably for spilled
// 32-byte vectors there, so the AVX2 and AVX-512 forms realign on entry. An AVX2 form
// that hands the rest of a row to a 128-bit form clears the upper register
// halves first: GCC does not when it makes that call a jump, and legacy SSE
// code run with them dirty (our 128-bit forms, libswscale after the effects)
// was measured several times slower.
#pragma once

#define FRAMEFX_TARGET_SSSE3 __attribute__((target("ssse3")))
#if defined(_WIN32) && defined(__i386__)
#define FRAMEFX_TARGET_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define FRAMEFX_TARGET_AVX512 \
    __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"), force_align_arg_pointer))
#else
#define FRAMEFX_TARGET_AVX2 __attribute__((target("avx2")))
#define FRAMEFX_TARGET_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif
