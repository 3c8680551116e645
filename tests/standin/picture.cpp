// The stand-in's picture of itself: the placeholder it paints in its view (the colour and the
// line naming the document), drawn into memory and written as a PNG for CapturePreview.
#include <initguid.h>
#include <wincodec.h>

#include "standin.h"

namespace standin {

void paintPlaceholder(HDC dc, RECT area, const std::wstring& document) {
  HBRUSH fill = CreateSolidBrush(RGB(0x1D, 0x2A, 0x3A));
  FillRect(dc, &area, fill);
  DeleteObject(fill);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0xE6, 0xEC, 0xF2));
  HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  InflateRect(&area, -16, -16);
  DrawTextW(dc, document.c_str(), -1, &area, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  SelectObject(dc, font);
}

HRESULT writePlaceholderPng(SIZE size, const std::wstring& document, IStream* out) {
  if (!out) return E_POINTER;
  // A view of no size still gives a picture, of one pixel.
  const int width = size.cx > 0 ? size.cx : 1, height = size.cy > 0 ? size.cy : 1;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!dc || !bitmap) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return E_OUTOFMEMORY;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  paintPlaceholder(dc, RECT{0, 0, width, height}, document);
  SelectObject(dc, old);
  DeleteDC(dc);

  ComPtr<IWICImagingFactory> wic;
  ComPtr<IWICBitmap> source;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(wic.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = wic->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, source.GetAddressOf());
  if (SUCCEEDED(hr)) hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.GetAddressOf());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(out, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.GetAddressOf(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->WriteSource(source.Get(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  DeleteObject(bitmap);
  return hr;
}

}  // namespace standin
