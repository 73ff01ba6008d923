// File names as the tool's messages show them. A name may hold bytes a
// terminal acts on (ESC starts a control sequence, a newline forges a line
// of its own); such a name is quoted so that it shows as text and a shell
// reads it back as the same name.
#pragma once

#include <string>

namespace zerov::cli {

// `name` as it stands when it is all printable UTF-8 (C0 controls, DEL and
// the C1 range U+0080..U+009F are not printable, nor is a byte outside a
// valid sequence). Else the whole name quoted as coreutils' messages do:
// printable runs between single quotes, every other byte as an escape in
// $'...', so "a" ESC "b" shows as 'a'$'\033''b'. The name "-" of standard
// input shows as "standard input" (an output of that name is the tool's
// standard output, which its messages name themselves).
std::string DisplayName(const std::string& name);

// `text` with each byte that DisplayName would escape written as its
// escape (\033, \n), unquoted: the last guard of what reaches standard
// error, for a name that came into a message unquoted.
std::string PrintableText(const std::string& text);

}  // namespace zerov::cli
