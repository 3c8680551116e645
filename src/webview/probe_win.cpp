// What the self-test needs of the runtime beyond what the game uses: pages answered from inside
// the program, scripts run from outside the page, and the runtime's processes.
#include <objidl.h>

#include "ground/diag.h"
#include "text/utf.h"
#include "webview/host_win.h"

namespace qm {

void webviewHost::serveRequests(std::vector<std::string> prefixes,
                                std::function<std::optional<std::string>(std::string_view uri)> serve) {
  servedPrefixes_ = std::move(prefixes);
  serve_ = std::move(serve);
  if (control_.webview) attachServing();
}

// The reference has the host answer a filtered request by setting a response made with the
// environment's CreateWebResourceResponse; the request never goes out then. Filters from
// ICoreWebView2_22 also cover a frame of another origin, which the older filter misses:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_22#addwebresourcerequestedfilterwithrequestsourcekinds
void webviewHost::attachServing() {
  if (!serve_ || !control_.webview) return;
  ICoreWebView2* webview = control_.webview.Get();
  auto newer = queryAs<ICoreWebView2_22>(webview);
  for (const std::string& prefix : servedPrefixes_) {
    const u16 filter(prefix + "*");
    QM_NOTE_HR(newer ? newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                           filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                     : webview->AddWebResourceRequestedFilter(filter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  }
  listen(webview, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
         makeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
               ComPtr<ICoreWebView2WebResourceRequest> request;
               coTaskText uri;
               if (!env_ || FAILED(args->get_Request(request.GetAddressOf())) || !request ||
                   FAILED(request->get_Uri(uri.put())) || !uri)
                 return S_OK;
               const std::optional<std::string> page = serve_(uri.utf8());
               ComPtr<IStream> body;
               if (page) {
                 HGLOBAL bytes = GlobalAlloc(GMEM_MOVEABLE, page->size() + 1);
                 if (!bytes) return S_OK;
                 std::copy(page->begin(), page->end(), static_cast<char*>(GlobalLock(bytes)));
                 GlobalUnlock(bytes);
                 if (FAILED(CreateStreamOnHGlobal(bytes, TRUE, body.GetAddressOf()))) {
                   GlobalFree(bytes);
                   return S_OK;
                 }
                 ULARGE_INTEGER size;
                 size.QuadPart = page->size();
                 body->SetSize(size);
               }
               ComPtr<ICoreWebView2WebResourceResponse> response;
               if (SUCCEEDED(QM_NOTE_HR(env_->CreateWebResourceResponse(
                       body.Get(), page ? 200 : 404, page ? L"OK" : L"Not Found",
                       L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store", response.GetAddressOf()))))
                 args->put_Response(response.Get());
               return S_OK;
             }));
}

void webviewHost::runScript(std::string_view script, std::function<void(std::string)> done) {
  auto finished = makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [done](HRESULT hr, LPCWSTR result) -> HRESULT {
        done(SUCCEEDED(hr) && result ? toUtf8(result) : std::string());
        return S_OK;
      });
  if (!control_.webview || FAILED(QM_NOTE_HR(control_.webview->ExecuteScript(u16(script), finished.Get())))) done("");
}

runtimeProbe webviewHost::probe() {
  runtimeProbe p;
  if (env_) {
    coTaskText version;
    if (SUCCEEDED(env_->get_BrowserVersionString(version.put())) && version) p.version = version.utf8();
  }
  if (control_.controller) control_.controller->get_ZoomFactor(&p.zoom);
  UINT32 pid = 0;
  if (control_.webview && SUCCEEDED(control_.webview->get_BrowserProcessId(&pid))) p.browserPid = pid;
  p.filtersFrames = bool(queryAs<ICoreWebView2_22>(control_.webview));
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment8#getprocessinfos
  auto processes = queryAs<ICoreWebView2Environment8>(env_);
  ComPtr<ICoreWebView2ProcessInfoCollection> list;
  p.processList = processes ? processes->GetProcessInfos(list.GetAddressOf()) : E_NOINTERFACE;
  UINT32 count = 0;
  if (SUCCEEDED(p.processList) && list && SUCCEEDED(list->get_Count(&count))) {
    for (UINT32 i = 0; i < count; ++i) {
      ComPtr<ICoreWebView2ProcessInfo> info;
      COREWEBVIEW2_PROCESS_KIND kind{};
      INT32 id = 0;
      if (SUCCEEDED(list->GetValueAtIndex(i, info.GetAddressOf())) && info && SUCCEEDED(info->get_Kind(&kind)) &&
          kind == COREWEBVIEW2_PROCESS_KIND_RENDERER && SUCCEEDED(info->get_ProcessId(&id)))
        p.renderers.push_back(DWORD(id));
    }
  }
  return p;
}

}  // namespace qm
