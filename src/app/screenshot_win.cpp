#include "app/screenshot_win.h"

#include <shlobj.h>
// The imaging component's class and pixel formats are defined here, for this file alone.
#include <initguid.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>

#include "app/screenshot.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/identity.h"
#include "i18n/messages.h"
#include "shell/shell.h"
#include "text/utf.h"
#include "webview/host.h"

namespace qm {
namespace {

using Microsoft::WRL::ComPtr;

constexpr std::string_view pngSignature("\x89PNG\r\n\x1a\n", 8);
// A picture of one view on the largest screens, with room to spare.
constexpr UINT maxPictureSide = 16384;

// The first name of this second that is still free in the folder.
std::string freshPath(const std::string& folder) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const localTime at{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  for (unsigned copy = 1; copy < 100; ++copy) {
    const std::string path = joinPath(folder, screenshotName(at, copy));
    if (GetFileAttributesW(toWide(path).c_str()) == INVALID_FILE_ATTRIBUTES) return path;
  }
  return {};
}

HGLOBAL globalCopy(const void* bytes, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), bytes, size);
  GlobalUnlock(memory);
  return memory;
}

// The picture as a bottom-up 32-bit DIB, the form every program can paste; the system makes
// CF_BITMAP and CF_DIBV5 from it on request.
HGLOBAL dibOf(const std::string& png) {
  ComPtr<IWICImagingFactory> wic;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> bgr;
  UINT width = 0, height = 0;
  if (FAILED(QM_NOTE_HR(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(wic.GetAddressOf())))) ||
      FAILED(QM_NOTE_HR(wic->CreateStream(stream.GetAddressOf()))) ||
      FAILED(QM_NOTE_HR(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), DWORD(png.size())))) ||
      FAILED(QM_NOTE_HR(wic->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                                     decoder.GetAddressOf()))) ||
      FAILED(QM_NOTE_HR(decoder->GetFrame(0, frame.GetAddressOf()))) ||
      FAILED(QM_NOTE_HR(wic->CreateFormatConverter(bgr.GetAddressOf()))) ||
      FAILED(QM_NOTE_HR(bgr->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) ||
      FAILED(QM_NOTE_HR(bgr->GetSize(&width, &height))) || width == 0 || height == 0 || width > maxPictureSide ||
      height > maxPictureSide)
    return nullptr;
  const UINT stride = width * 4;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + std::size_t(stride) * height);
  if (!memory) return nullptr;
  auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(memory));
  *header = {};
  header->biSize = sizeof *header;
  header->biWidth = LONG(width);
  header->biHeight = LONG(height);  // positive: bottom-up, which some programs still expect
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biCompression = BI_RGB;
  header->biSizeImage = stride * height;
  BYTE* pixels = reinterpret_cast<BYTE*>(header + 1);
  bool copied = true;
  for (UINT y = 0; y < height && copied; ++y) {
    const WICRect row{0, INT(y), INT(width), 1};
    copied = SUCCEEDED(QM_NOTE_HR(bgr->CopyPixels(&row, stride, stride, pixels + std::size_t(height - 1 - y) * stride)));
  }
  GlobalUnlock(memory);
  if (!copied) return GlobalFree(memory);
  return memory;
}

// The PNG itself (as browsers and image editors paste it, with its full quality) and the DIB.
// Another program may hold the clipboard for a moment: a few short tries.
bool copyToClipboard(HWND owner, const std::string& png) {
  HGLOBAL dib = dibOf(png);
  HGLOBAL pngCopy = globalCopy(png.data(), png.size());
  bool open = false;
  for (int attempt = 0; attempt < 10 && !(open = OpenClipboard(owner)); ++attempt) Sleep(20);
  bool copied = false;
  if (open) {
    EmptyClipboard();
    // The clipboard owns what it took; the rest is freed below.
    if (pngCopy && SetClipboardData(RegisterClipboardFormatW(L"PNG"), pngCopy)) pngCopy = nullptr;
    if (dib && SetClipboardData(CF_DIB, dib)) dib = nullptr;
    copied = !pngCopy && !dib;
    CloseClipboard();
  }
  if (pngCopy) GlobalFree(pngCopy);
  if (dib) GlobalFree(dib);
  logEvent("screenshotClipboard", {{"copied", copied ? "yes" : "no"}});
  return copied;
}

// Explorer opens on the folder with the file selected.
void showInFolder(const std::string& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(toWide(path).c_str());
  if (!item) return;
  QM_NOTE_HR(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
  ILFree(item);
}

}  // namespace

std::string screenshotFolder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(QM_NOTE_HR(SHGetKnownFolderPath(FOLDERID_Pictures, KF_FLAG_CREATE, nullptr, &path))) && path)
    folder = joinPath(toUtf8(path), screenshotFolderName);
  CoTaskMemFree(path);
  return folder;
}

void screenshots::take() {
  if (busy_) return;
  busy_ = true;
  view_.capturePreview(screenshotTimeoutMs, [this](std::string png) {
    busy_ = false;
    keep(png);
  });
}

// Written whole or not at all: a crash mid-write leaves no half picture behind.
void screenshots::keep(const std::string& png) {
  const bool picture = png.starts_with(pngSignature);
  const std::string folder = picture ? screenshotFolder() : std::string();
  if (!folder.empty()) createFolders(toWide(folder));
  const std::string path = folder.empty() ? std::string() : freshPath(folder);
  const bool saved = !path.empty() && writeFileAtomically(path, png);
  const bool copied = picture && copyToClipboard(shell_.hwnd, png);
  logEvent("screenshot", {{"saved", saved ? "yes" : "no"}, {"bytes", std::to_string(png.size())}});
  if (!saved) {
    (void)shell_.showBalloon({tr(msg::shotFailedTitle), tr(copied ? msg::shotOnClipboardOnly : msg::shotFailed), true});
    return;
  }
  std::string text = tr(msg::shotSaved);
  if (const std::size_t at = text.find("{path}"); at != std::string::npos) text.replace(at, 6, path);
  (void)shell_.showBalloon({tr(msg::shotSavedTitle), text, true, [path] { showInFolder(path); }});
}

}  // namespace qm
