/*
 * Computes SHA-256 digests with functions fetched from bcrypt.dll for the length of one call.
 * fileSha256 opens the file and sha256Of does the reading and hashing; a failure at any step gives
 * nullopt, never a partial digest.
 */
#include "ground/sha256_win.h"

#include <bcrypt.h>

#include "ground/handle_win.h"
#include "ground/system_win.h"
#include "text/utf.h"

namespace qm {

// Moves the handle's file position to the start and leaves it where reading stopped. The handle
// stays open and remains the caller's.
std::optional<sha256Digest> sha256Of(HANDLE file) {
  // Held for this hash only: a download every few hours keeps nothing of it in between.
  const systemLibrary bcrypt(L"bcrypt.dll");
  auto open = bcrypt.function<decltype(BCryptOpenAlgorithmProvider)>("BCryptOpenAlgorithmProvider");
  auto create = bcrypt.function<decltype(BCryptCreateHash)>("BCryptCreateHash");
  auto hashData = bcrypt.function<decltype(BCryptHashData)>("BCryptHashData");
  auto finish = bcrypt.function<decltype(BCryptFinishHash)>("BCryptFinishHash");
  auto destroy = bcrypt.function<decltype(BCryptDestroyHash)>("BCryptDestroyHash");
  auto close = bcrypt.function<decltype(BCryptCloseAlgorithmProvider)>("BCryptCloseAlgorithmProvider");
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
    // A failed read clears ok and so prevents a digest; a good read of 0 bytes is the end of the
    // file. An empty file therefore still gets a digest, that of no data.
    while (ok && (ok = ReadFile(file, piece, sizeof piece, &got, nullptr)) && got > 0) {
      ok = hashData(hash, piece, got, 0) == 0;
    }
    sha256Digest d{};
    if (ok && finish(hash, d.data(), ULONG(d.size()), 0) == 0) digest = d;
    // The hash goes before its provider, and both before bcrypt unloads the code they need.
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
