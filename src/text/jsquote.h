#pragma once
#include <string>
#include <string_view>

namespace qm {
// The text as a single-quoted script string literal: only backslash, single quote, line feed
// and carriage return are escaped; every other byte passes unchanged.
std::string jsQuote(std::string_view s);
}
