#pragma once
// SHA-256 of files, through the system's hash (bcrypt.dll, loaded only when first asked).
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qm {

using sha256Digest = std::array<std::uint8_t, 32>;

// What the handle reads, from the file's start to its end.
std::optional<sha256Digest> sha256Of(HANDLE file);
// The file at path, read through a handle that lets others write, rename or delete it
// meanwhile: an installer can move the program aside while its digest is taken.
std::optional<sha256Digest> fileSha256(const std::string& path);

}  // namespace qm
