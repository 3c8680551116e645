#pragma once
namespace qm {
// The simple case folding of one code point (itself when it has none).
char32_t foldRune(char32_t c);
}
