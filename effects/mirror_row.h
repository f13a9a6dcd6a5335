// SPDX-License-Identifier: LGPL-2.1-or-later
// One row of the left-right mirror: the plain form, and the form of the
// machine's dispatch level, which exchanges only the pairs that change and
// moves whole blocks of pixels at a time. Both give the same bytes.
#pragma once

#include <cstdint>

// Exchanges each column x in regionLeft .. regionLeft + regionWidth / 2 - 1
// of a packed BGR24 row with column width - 1 - x.
void MirrorRow(uint8_t* row, int width, int regionLeft, int regionWidth);

// Same contract and result as MirrorRow, kept as the reference it is tested
// against.
void MirrorRow_C(uint8_t* row, int width, int regionLeft, int regionWidth);
