#include "text/base64.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QM_BASE64_SIMD 1
#endif

namespace qm {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes whole groups of three bytes and any final one or two; returns the end of the output.
char* encodeScalar(const unsigned char* data, std::size_t n, char* p) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, p += 4) {
    unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
    p[0] = alphabet[v >> 18], p[1] = alphabet[(v >> 12) & 63], p[2] = alphabet[(v >> 6) & 63], p[3] = alphabet[v & 63];
  }
  if (std::size_t left = n - i) {
    unsigned v = unsigned(data[i]) << 16 | (left == 2 ? unsigned(data[i + 1]) << 8 : 0u);
    p[0] = alphabet[v >> 18];
    p[1] = alphabet[(v >> 12) & 63];
    p[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  return p;
}

#ifdef QM_BASE64_SIMD
// 24 bytes to 32 characters per step with byte shuffles (W. Mula's method), 12 per 128-bit lane:
// the boot image is most of the boot page, and this keeps building the page near the cost of
// copying it. Each lane reads 16 bytes, so it stops while 28 remain readable; the scalar code
// does the rest.
__attribute__((target("avx2"))) std::size_t encodeAvx2(const unsigned char* data, std::size_t n, char* p) {
  const __m256i spread = _mm256_broadcastsi128_si256(_mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
  const __m256i offsets = _mm256_broadcastsi128_si256(_mm_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0));
  std::size_t i = 0;
  for (; i + 28 <= n; i += 24, p += 32) {
    __m256i in = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 12)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
    in = _mm256_shuffle_epi8(in, spread);
    __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    __m256i sextets = _mm256_or_si256(hi, lo);
    // Which offset turns a sextet into its character: 0 for a-z, 1..10 for the digits, 11 and
    // 12 for + and /, 13 for A-Z.
    __m256i index = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), sextets);
    index = _mm256_or_si256(index, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, index), sextets);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), chars);
  }
  return i;
}

// AVX2 needs the processor's support and the system's: it must save the YMM registers (XCR0).
// Asked directly, as the compiler's own feature probe costs more code than this whole file.
bool hasAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

}  // namespace

void appendBase64(std::string& out, const unsigned char* data, std::size_t n) {
  std::size_t at = out.size();
  out.resize(at + base64Size(n));
  char* p = out.data() + at;
  std::size_t done = 0;
#ifdef QM_BASE64_SIMD
  static const bool avx2 = hasAvx2();
  if (avx2) {
    done = encodeAvx2(data, n, p);
    p += done / 3 * 4;
  }
#endif
  encodeScalar(data + done, n - done, p);
}

}  // namespace qm
