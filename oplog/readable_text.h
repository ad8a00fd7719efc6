// Text from a world or from the system, made safe for an operator to read:
// in the system log and in the operator's tool's listings and maps.
#pragma once

#include <string>
#include <string_view>

// Valid UTF-8 as it is. Backslash as \\; the C0 control bytes and DEL as
// \xNN; the C1 control characters as \u0080 to \u009F; each byte of an
// invalid sequence (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a code point above U+10FFFF) as \xNN. So a
// name in any language reads as typed, and nothing reaches a terminal that
// would move its cursor or change its state.
std::string readableText(std::string_view text);
