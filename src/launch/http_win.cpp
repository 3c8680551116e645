#include <windows.h>
#include <winhttp.h>

#include "ground/system_win.h"
#include "launch/http.h"
#include "text/utf.h"
#include "update/address.h"

namespace qm {
namespace {

// WinHTTP is loaded for each fetch and let go after it: the program starts no slower for it, and
// keeps nothing of it (the library and the ones it brings in, a few megabytes) between checks.
struct winhttp {
  systemLibrary library{L"winhttp.dll"};
#define QM_WINHTTP(name) decltype(::name)* name = library.function<decltype(::name)>(#name);
  QM_WINHTTP(WinHttpOpen)
  QM_WINHTTP(WinHttpCloseHandle)
  QM_WINHTTP(WinHttpSetTimeouts)
  QM_WINHTTP(WinHttpCrackUrl)
  QM_WINHTTP(WinHttpConnect)
  QM_WINHTTP(WinHttpOpenRequest)
  QM_WINHTTP(WinHttpSetOption)
  QM_WINHTTP(WinHttpSendRequest)
  QM_WINHTTP(WinHttpReceiveResponse)
  QM_WINHTTP(WinHttpQueryHeaders)
  QM_WINHTTP(WinHttpReadData)
#undef QM_WINHTTP
  bool loaded() const {
    return WinHttpOpen && WinHttpCloseHandle && WinHttpSetTimeouts && WinHttpCrackUrl && WinHttpConnect &&
           WinHttpOpenRequest && WinHttpSetOption && WinHttpSendRequest && WinHttpReceiveResponse &&
           WinHttpQueryHeaders && WinHttpReadData;
  }
};
struct internetHandle {
  const winhttp& api;
  HINTERNET h = nullptr;
  internetHandle(const winhttp& library, HINTERNET handle) : api(library), h(handle) {}
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
  ~internetHandle() {
    if (h) api.WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// The system's proxy settings where this Windows knows them, WinHTTP's own otherwise. The name
// is looked up without a timeout of WinHTTP's (the system resolver's own bound it): with one,
// WinHTTP resolves on a thread-pool thread that then stays for the life of the process, about a
// megabyte of it under Wine.
HINTERNET openSession(const winhttp& api) {
  const wchar_t* name = L"Quillmarsh-Update";
  HINTERNET s = api.WinHttpOpen(name, 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) s = api.WinHttpOpen(name, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (s) api.WinHttpSetTimeouts(s, 0, httpTimeoutMs, httpTimeoutMs, httpTimeoutMs);
  return s;
}

std::string narrow(const std::wstring& w) { return toUtf8(w.c_str(), w.size()); }

// A redirect's target: an absolute address, or a path on the same server.
std::optional<std::string> redirectTarget(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  if (!location.starts_with("/") || location.starts_with("//")) return std::nullopt;
  const std::size_t hostStart = from.find("://") + 3;
  const std::size_t pathStart = from.find('/', hostStart);
  return from.substr(0, pathStart) + location;
}

enum class answer { body, redirect, failed };

answer fetchOnce(const winhttp& api, HINTERNET session, const std::string& address, std::uint64_t maxBytes,
                 const std::function<bool(std::string_view)>& sink, std::string& location) {
  std::wstring url = toWide(address);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!api.WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return answer::failed;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  internetHandle connection(api, api.WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection) return answer::failed;
  internetHandle request(api, api.WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return answer::failed;
  // Redirects come back to us, so that every target meets the address rule.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!api.WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) return answer::failed;
  if (!api.WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !api.WinHttpReceiveResponse(request.h, nullptr)) {
    return answer::failed;
  }
  DWORD status = 0, statusSize = sizeof status;
  if (!api.WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
    return answer::failed;
  }
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (!api.WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return answer::failed;
    }
    location = narrow(std::wstring(buffer, size / sizeof(wchar_t)));
    return answer::redirect;
  }
  if (status != 200) return answer::failed;

  std::uint64_t total = 0;
  char piece[16384];
  for (;;) {
    DWORD got = 0;
    if (!api.WinHttpReadData(request.h, piece, sizeof piece, &got)) return answer::failed;
    if (got == 0) break;
    total += got;
    if (total > maxBytes || !sink(std::string_view(piece, got))) return answer::failed;
  }
  // A body cut short by the server reads as a shorter one: the announced length must match.
  wchar_t lengthText[32];
  DWORD lengthSize = sizeof lengthText;
  if (api.WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText,
                          &lengthSize, WINHTTP_NO_HEADER_INDEX) &&
      _wcstoui64(lengthText, nullptr, 10) != total) {
    return answer::failed;
  }
  return answer::body;
}

}  // namespace

std::optional<std::string> httpGet(std::string_view address, std::uint64_t maxBytes,
                                   const std::function<bool(std::string_view)>& sink) {
  const winhttp api;
  if (!api.loaded()) return std::nullopt;
  internetHandle session(api, openSession(api));
  if (!session) return std::nullopt;
  std::string current(address);
  for (int hop = 0; hop <= maxRedirects; ++hop) {
    if (!fetchAllowed(current)) return std::nullopt;
    std::string location;
    switch (fetchOnce(api, session.h, current, maxBytes, sink, location)) {
      case answer::body: return current;
      case answer::failed: return std::nullopt;
      case answer::redirect: {
        auto next = redirectTarget(current, location);
        if (!next) return std::nullopt;
        current = std::move(*next);
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace qm
