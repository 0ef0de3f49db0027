/*
 * Picks the login link out of terminal output in two independent steps: one removes the colour and
 * cursor sequences that could cling to a link, the other splits the text at Unicode white space.
 */
#include "channels/qr_detect.hpp"

#include "common/text.hpp"

namespace tolvane::channels {

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != '[') continue;
    i += 2;
    // Stops on the closing letter, which the outer loop's increment then skips: "\x1b[32mOK" gives
    // "OK".
    while (i < text.size() &&
           !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
      ++i;
    }
  }
  return out;
}

namespace {

bool is_link_piece(std::string_view piece) {
  for (std::string_view scheme : {"https://", "http://", "data:image/"}) {
    if (piece.starts_with(scheme)) return true;
  }
  return false;
}

std::string_view trim_wrappers(std::string_view piece) {
  constexpr std::string_view kWrappers = "\"'()[]";
  while (!piece.empty() && kWrappers.find(piece.front()) != std::string_view::npos) {
    piece.remove_prefix(1);
  }
  while (!piece.empty() && kWrappers.find(piece.back()) != std::string_view::npos) {
    piece.remove_suffix(1);
  }
  return piece;
}

}  // namespace

std::optional<std::string> find_qr_link(std::string_view text) {
  size_t pos = 0;
  size_t start = 0;
  auto take = [&](size_t end) -> std::optional<std::string> {
    std::string_view piece = text.substr(start, end - start);
    // Two white spaces in a row leave an empty piece, which is passed over.
    if (!piece.empty() && is_link_piece(piece)) return std::string(trim_wrappers(piece));
    return std::nullopt;
  };
  while (pos < text.size()) {
    auto cp = decode_utf8_at(text, pos);
    // A byte that does not decode moves the scan on by one and stays in its piece, so malformed
    // output cannot stall the loop.
    const size_t len = cp ? cp->second : 1;
    if (cp && is_unicode_white_space(cp->first)) {
      if (auto link = take(pos)) return link;
      start = pos + len;
    }
    pos += len;
  }
  // The last piece has no white space after it to trigger the check in the loop.
  return take(text.size());
}

}  // namespace tolvane::channels
