// SPDX-License-Identifier: LGPL-2.1-or-later
// The plug-in's command-line grammar: a table of options that drives the
// parser, and the module-wide variables that receive their values.
#pragma once

#include <cstdint>

enum OptionFlags : int32_t {
    TakesValue = 0x001,
    FlagKind = 0x002,
    TextKind = 0x008,
    IntKind = 0x080,
    FloatKind = 0x100,
    NamedHandlerKind = 0x400,
    Int64Kind = 0x800,
};

// Destination shapes of the handler kinds.
using NamedOptionHandler = int32_t (*)(const char* name, const char* value);
using OptionHandler = void (*)(const char* value);

struct OptionEntry {
    const char* name;  // null in the row that ends a table
    int32_t flags;
    void* destination;  // variable or handler, by kind
    const char* help;
    const char* argumentName;
};

extern const OptionEntry OptionTable[];

// Module-wide option values: written only by the parser, read by Configure,
// never reset, shared by every instance.
extern int32_t optionWidth;
extern int32_t optionHeight;
extern int32_t optionType;
extern const char* optionEffectArray;
extern int32_t optionEffectCount;
extern int32_t optionBrightness;
extern int32_t optionContrast;
extern int32_t optionSaturation;
extern int32_t optionEffectLeft;
extern int32_t optionEffectTop;
extern int32_t optionEffectWidth;
extern int32_t optionEffectHeight;

// Texts that TextKind options copy are counted: the variable that holds one
// and every instance that borrows one keep it; the last to let go frees it,
// so that memory stays flat however often an option is given. Texts the
// parser did not copy (the initial empty one, any constant) are not counted.
void BorrowOptionText(const char* text);
void ReturnOptionText(const char* text);
// Puts `text` in a text option's variable, giving up the text it held.
void SetOptionText(const char** variable, const char* text);

// Parses argv[1..argc-1] against OptionTable; a bad option ends the process.
void ParseOptions(int argc, char** argv);
// The same grammar over any table.
void ParseOptionsWithTable(const OptionEntry* table, int argc, char** argv);
// What ParseOptionsWithTable would end the process for, found without storing
// or ending anything: the message format of the first bad option (argv[0] and
// *offending fill it), or null when the vector parses. Handler rows count as
// accepted, since only calling them would tell.
const char* FindOptionProblem(const OptionEntry* table, int argc, char** argv,
                              const char** offending);

// Decimal reading for Int64Kind: clamps to the 64-bit range instead of wrapping.
int64_t ReadInt64(const char* text);
