#include "ground/zip_win.h"

#include <zip.h>
// After zip.h, which brings the zlib declarations it builds on.
#include <iowin32.h>

#include <algorithm>

namespace qm {

zipWriter::zipWriter(const std::wstring& path) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);  // wide names: any folder the player picks
  zip_ = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
}

zipWriter::~zipWriter() {
  if (zip_) zipClose(zip_, nullptr);
}

bool zipWriter::add(std::string_view name, std::string_view bytes, const FILETIME& modified) {
  if (!zip_) return false;
  zip_fileinfo info{};
  FILETIME local;
  WORD date = 0, time = 0;
  if (FileTimeToLocalFileTime(&modified, &local) && FileTimeToDosDateTime(&local, &date, &time))
    info.dosDate = (uLong(date) << 16) | time;
  const std::string entry(name);
  // Flag 0x800: the name is UTF-8. No zip64 records: every entry and the archive stay far below 4 GiB.
  if (zipOpenNewFileInZip4_64(zip_, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              0, 0x800, 0) != ZIP_OK)
    return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const unsigned piece = unsigned(std::min<std::size_t>(bytes.size(), 1u << 20));
    ok = zipWriteInFileInZip(zip_, bytes.data(), piece) == ZIP_OK;
    bytes.remove_prefix(piece);
  }
  return zipCloseFileInZip(zip_) == ZIP_OK && ok;
}

bool zipWriter::close() {
  if (!zip_) return false;
  const bool ok = zipClose(zip_, nullptr) == ZIP_OK;
  zip_ = nullptr;
  return ok;
}

}  // namespace qm
