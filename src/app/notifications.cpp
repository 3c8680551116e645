/*
 * Turns text from a page into short, single-line strings that fit the balloon's fields and the
 * log. Both entry points go through plainText, which measures in UTF-16 units and takes and
 * returns UTF-8.
 */
#include "app/notifications.h"

#include "text/utf.h"

namespace qm {
namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

std::string plainText(std::string_view text, std::size_t units) {
  std::u16string u = toUtf16(text);
  for (char16_t& c : u)
    if (isControl(c)) c = u' ';
  const std::size_t first = u.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  u = u.substr(first, u.find_last_not_of(u' ') - first + 1);
  if (u.size() > units) {
    // With 63 units, 62 are kept and the ellipsis makes 63. If the last kept unit is a high
    // surrogate, its partner would be cut off, so 61 are kept.
    std::size_t keep = units - 1;  // room for the ellipsis
    if (isHighSurrogate(u[keep - 1])) --keep;
    u.resize(keep);
    u += u'\u2026';
  }
  return toUtf8(u);
}

}  // namespace

balloonWords notificationBalloon(std::string_view title, std::string_view body, std::string_view programName) {
  balloonWords words{plainText(title, balloonTitleUnits), plainText(body, balloonTextUnits)};
  if (words.text.empty()) {
    // Cut again from the full title, since words.title is already down to 63 units and this field
    // holds 255.
    words.text = words.title.empty() ? std::string(programName) : plainText(title, balloonTextUnits);
    words.title = std::string(programName);
  } else if (words.title.empty()) {
    words.title = std::string(programName);
  }
  return words;
}

std::string tagForLog(std::string_view tag) { return plainText(tag, 64); }

}  // namespace qm
