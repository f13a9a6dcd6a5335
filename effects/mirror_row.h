// One row of the left-right mirror in two forms that give the same bytes:
// the plain one exchanges pixel by pixel; the fast one exchanges only the
// pairs that change and moves eight pixels at a time.
#pragma once

#include <cstdint>

// Exchanges each column x in regionLeft .. regionLeft + regionWidth / 2 - 1
// of a packed BGR24 row with column width - 1 - x.
void MirrorRow(uint8_t* row, int width, int regionLeft, int regionWidth);

// Same contract and result as MirrorRow, kept as the reference it is tested
// against.
void MirrorRowReference(uint8_t* row, int width, int regionLeft, int regionWidth);
