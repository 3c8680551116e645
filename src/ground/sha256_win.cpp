#include "ground/sha256_win.h"

#include <bcrypt.h>

#include "ground/handle_win.h"
#include "ground/system_win.h"
#include "text/utf.h"

namespace qm {

std::optional<sha256Digest> sha256Of(HANDLE file) {
  auto open = systemFunction<decltype(BCryptOpenAlgorithmProvider)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
  auto create = systemFunction<decltype(BCryptCreateHash)>(L"bcrypt.dll", "BCryptCreateHash");
  auto hashData = systemFunction<decltype(BCryptHashData)>(L"bcrypt.dll", "BCryptHashData");
  auto finish = systemFunction<decltype(BCryptFinishHash)>(L"bcrypt.dll", "BCryptFinishHash");
  auto destroy = systemFunction<decltype(BCryptDestroyHash)>(L"bcrypt.dll", "BCryptDestroyHash");
  auto close = systemFunction<decltype(BCryptCloseAlgorithmProvider)>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
  if (!open || !create || !hashData || !finish || !destroy || !close) return std::nullopt;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (open(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::optional<sha256Digest> digest;
  if (create(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    LARGE_INTEGER start{};
    bool ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    unsigned char piece[65536];
    DWORD got = 0;
    while (ok && (ok = ReadFile(file, piece, sizeof piece, &got, nullptr)) && got > 0) {
      ok = hashData(hash, piece, got, 0) == 0;
    }
    sha256Digest d{};
    if (ok && finish(hash, d.data(), ULONG(d.size()), 0) == 0) digest = d;
    destroy(hash);
  }
  close(alg, 0);
  return digest;
}

std::optional<sha256Digest> fileSha256(const std::string& path) {
  const uniqueFile file(CreateFileW(u16(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return std::nullopt;
  return sha256Of(file.get());
}

}  // namespace qm
