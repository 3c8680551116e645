// The boot page's image, taken from the program's own icon rather than embedded a second time.
#include <windows.h>

#include <cstring>

#include "page/page.h"

namespace qm {
namespace {

// The icon group resource's layout (the .ico directory, with resource ids for file offsets).
#pragma pack(push, 2)
struct groupIconHeader {
  WORD reserved, type, count;
};
struct groupIconEntry {
  BYTE width, height, colors, reserved;  // 0 stands for 256
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;  // of the RT_ICON resource
};
#pragma pack(pop)

std::string_view resourceBytes(HMODULE module, HRSRC found) {
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  return data ? std::string_view(static_cast<const char*>(data), SizeofResource(module, found)) : std::string_view();
}

}  // namespace

std::string_view bootImage() {
  HMODULE self = GetModuleHandleW(nullptr);
  const std::string_view group = resourceBytes(self, FindResourceW(self, MAKEINTRESOURCEW(1), RT_GROUP_ICON));
  groupIconHeader header;
  if (group.size() < sizeof header) return {};
  std::memcpy(&header, group.data(), sizeof header);
  for (std::size_t k = 0; k < header.count && sizeof header + (k + 1) * sizeof(groupIconEntry) <= group.size(); ++k) {
    groupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + k * sizeof entry, sizeof entry);
    if (entry.width != 0 || entry.height != 0) continue;
    const std::string_view image = resourceBytes(self, FindResourceW(self, MAKEINTRESOURCEW(entry.id), RT_ICON));
    return image.starts_with("\x89PNG\r\n\x1A\n") ? image : std::string_view();
  }
  return {};
}

}  // namespace qm
