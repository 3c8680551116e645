// WebResourceRequested: a navigation to an address that matches one of the host's filters asks
// the host first, and the host's response is what the page gets, without any network.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_webresourcerequested
#include "fnv1a.h"
#include "standin.h"

namespace standin {
namespace {

// The reference's filter is a URI with "*" matching any run of characters:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#addwebresourcerequestedfilter
bool matches(const wchar_t* pattern, const wchar_t* text) {
  // A star first tries to match nothing, then swallows one character and tries again. With "a*c"
  // and "abbc" the star takes "bb" before the "c" fits. The check of *text ends the swallowing at
  // the end of the text.
  if (*pattern == L'*') return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
  // A used-up pattern matches only a used-up text, so "a" does not match "ab" without a trailing
  // star.
  if (!*pattern) return !*text;
  // At the end of the text the terminator differs from what is left of the pattern, so the
  // recursion stops before reading past it.
  return *pattern == *text && matches(pattern + 1, text + 1);
}

class request : public qm::comObject<ICoreWebView2WebResourceRequest> {
public:
  explicit request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy(out, uri_); }
  // Changes only the copy the handlers see: webResources::request matches and logs the address it
  // was called with.
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override { return uri ? (uri_ = uri, S_OK) : E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return copy(out, L"GET"); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return giveOut(out, static_cast<IStream*>(nullptr)); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
  // A null result of the copy is reported as E_OUTOFMEMORY, so S_OK means the host got a string.
  static HRESULT copy(LPWSTR* out, std::wstring_view text) {
    if (!out) return E_POINTER;
    *out = coTaskCopy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  std::wstring uri_;
};

class response : public qm::comObject<ICoreWebView2WebResourceResponse> {
public:
  response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (!out) return E_POINTER;
    *out = content_.Get();
    // A response may have no content: the host then gets S_OK and a null stream.
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return giveOut(out, status_); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override { return status_ = status, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(reason_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override { return reason ? (reason_ = reason, S_OK) : E_INVALIDARG; }
  // The header text as the host passed it, for the log; the COM getter for headers is not
  // implemented.
  const std::wstring& headers() const { return headers_; }

private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

class requestedArgs : public qm::comObject<ICoreWebView2WebResourceRequestedEventArgs> {
public:
  explicit requestedArgs(std::wstring uri) : request_(adopt<ICoreWebView2WebResourceRequest>(new request(std::move(uri)))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    // request_ is set in the constructor and not replaced, so it needs no null check before
    // AddRef.
    if (!out) return E_POINTER;
    (*out = request_.Get())->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (!out) return E_POINTER;
    *out = response_.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response_ = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return giveOut(out, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  // Public so that webResources::request can read it straight after the handlers return. It stays
  // null if no handler answers, and a later put_Response replaces an earlier one.
  ComPtr<ICoreWebView2WebResourceResponse> response_;

private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
};

// The bytes left in a stream from its start.
std::string readAll(IStream* stream) {
  std::string bytes;
  // No stream counts as an empty body.
  if (!stream) return bytes;
  LARGE_INTEGER zero{};
  // The host may hand over the stream with its position at the end, as after writing it; without
  // the rewind the body would read as empty.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char chunk[4096];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &n)) && n > 0) bytes.append(chunk, n);
  return bytes;
}

}  // namespace

// The new object's first reference goes to the caller. A null reason or header text becomes an
// empty string, since a std::wstring cannot be built from null.
HRESULT newWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                               ICoreWebView2WebResourceResponse** out) {
  if (!out) return E_POINTER;
  *out = new response(content, status, reason ? reason : L"", headers ? headers : L"");
  return S_OK;
}

bool webResources::add(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                       std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds) {
  if (!uri) return false;
  nlohmann::ordered_json line{{"call", kinds ? "AddWebResourceRequestedFilterWithRequestSourceKinds" : "AddWebResourceRequestedFilter"},
                              {"uri", utf8(uri)}, {"context", int(context)}};
  // The key is present only for the call that names source kinds, so the log tells the two calls
  // apart.
  if (kinds) line["sourceKinds"] = int(*kinds);
  logLine(line);
  // The context is logged but not kept, so matching goes by address and source kinds. A filter
  // added twice does no harm: request only needs one match.
  filters_.push_back({uri, kinds});
  return true;
}

// Returns the status and body length of the host's answer, or nothing when no filter matches, no
// handler is registered or no handler sets a response.
std::optional<webResources::served> webResources::request(ICoreWebView2* sender, const std::wstring& uri, bool frameOfOtherOrigin) {
  bool filtered = false;
  // A frame of another origin counts only for filters added with source kinds that include the
  // document kind. A filter without kinds covers the other requests alone, even if the frame's
  // address fits its pattern.
  for (const filter& f : filters_)
    filtered = filtered || ((!frameOfOtherOrigin || (f.kinds && (*f.kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT))) &&
                            matches(f.uri.c_str(), uri.c_str()));
  if (!filtered || handlers.empty()) return std::nullopt;
  // GetDeferral is not implemented for these arguments, so the response has to be set before the
  // handlers return.
  ComPtr<requestedArgs> args = adopt(new requestedArgs(uri));
  handlers.raise(sender, static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.Get()));
  // The cast relies on the response coming from newWebResourceResponse; the concrete type is
  // needed for headers().
  auto* r = static_cast<response*>(args->response_.Get());
  if (!r) {
    logLine({{"call", "WebResourceRequested"}, {"uri", utf8(uri)}, {"response", nullptr}});
    return std::nullopt;
  }
  ComPtr<IStream> content;
  int status = 0;
  // The getter adds a reference, which content releases on return.
  r->get_Content(content.GetAddressOf());
  r->get_StatusCode(&status);
  std::string body = readAll(content.Get());
  // The body is logged as its length and hash, so a test can compare the bytes without having them
  // in the log.
  nlohmann::ordered_json line{{"call", "WebResourceRequested"}, {"uri", utf8(uri)}, {"status", status},
                              {"headers", utf8(r->headers())}, {"length", body.size()}, {"fnv1a64", fnv1a64Hex(body)}};
  if (frameOfOtherOrigin) line["frameOfOtherOrigin"] = true;
  logLine(line);
  return served{status, body.size()};
}

}  // namespace standin
