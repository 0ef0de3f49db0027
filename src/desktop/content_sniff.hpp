#pragma once

#include <string_view>

namespace tolvane {

// The type that published magic numbers of common file types (and a leading markup tag) give
// `bytes`; empty when none matches. Depends only on the bytes, so the asset generator can work it
// out at build time.
std::string_view sniff_content_type(std::string_view bytes);

}  // namespace tolvane
