#pragma once
// A zip archive written entry by entry, every entry deflated: minizip's writer over zlib.
#include <windows.h>

#include <string>
#include <string_view>

namespace qm {

class zipWriter {
public:
  // Creates the file, or replaces one already there.
  explicit zipWriter(const std::wstring& path);
  // An archive not closed is left unfinished; the caller removes the file.
  ~zipWriter();
  zipWriter(const zipWriter&) = delete;
  zipWriter& operator=(const zipWriter&) = delete;
  explicit operator bool() const { return zip_ != nullptr; }

  // name is UTF-8 with / between folders; modified is the entry's time (shown as local time).
  bool add(std::string_view name, std::string_view bytes, const FILETIME& modified);
  // Writes the central directory: the archive is complete only when this succeeded.
  bool close();

private:
  void* zip_ = nullptr;
};

}  // namespace qm
