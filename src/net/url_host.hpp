#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

// The host of a special URL (ws, wss, http, ...) the way the WHATWG URL Standard reads it.
namespace tolvane {

// Gives the host in its serialized form: a bracketed IPv6 address in its shortest form, an IPv4
// address in dotted decimal (from any of its shorthand spellings), or a domain percent-decoded
// and in lower case. A domain outside ASCII is refused rather than mapped, so that no spelling
// can pass for a loopback name. The error is the parser's description of the fault.
Result<std::string> parse_url_host(std::string_view input);

}  // namespace tolvane
