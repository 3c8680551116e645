// What only Windows can tell the installer tests, one command a run, answers on stdout (UTF-8):
//   probe run <exe> [args...]     runs a program and waits for it and every process it starts
//                                 (an uninstaller hands over to a copy of itself and returns early);
//                                 exits with the first process's status; args go on unquoted
//   probe shortcut <file.lnk>     the shortcut's target, arguments and working folder, as the shell reads them
//   probe trust <file>            the system's signature check: WinVerifyTrust's result in hex
//   probe pages <setup.exe>       starts an installer, prints its window's title and its Next
//                                 button's text, and ends it
//   probe components <setup.exe> [untick <item>]
//                                 the components page's items with their state image (1 unticked,
//                                 2 ticked); with untick, installs with that item unticked
//   probe consent                 waits for the program's runtime consent box, prints whether its
//                                 text is the one of the UI language, and answers No
//   probe hold <file> <ms>        keeps the file open, as a browser process holds its profile,
//                                 so that it cannot be deleted for ms; prints "held" once it is open
//   probe tray <n>                opens the running program's tray menu and chooses its nth command
//   probe close                   closes the running program's window, as its close button does
//   probe mutex <name> <ms>       holds a named mutex for ms, as a running setup or program does;
//                                 prints "held" once it has it
//   probe box <caption>           waits for a message box of that caption, prints its text and
//                                 presses its first button (OK, Retry, Yes)
//   probe endsession              tells the running program's window that Windows ends the
//                                 session, as Windows does when the player signs out
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "i18n/messages.h"
#include "shell_support.h"
#include "text/utf.h"

namespace {

std::string utf8(const wchar_t* s) {
  std::wstring w(s);
  return qm::toUtf8(std::u16string(w.begin(), w.end()));
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The arguments go on as they are, unquoted: an installer's /D= must be last and unquoted.
int runTree(const std::vector<std::wstring>& args) {
  std::wstring line = quoted(args[0]);
  for (std::size_t i = 1; i < args.size(); ++i) line += L" " + args[i];
  // Wine starts its desktop process from the first program that needs one; started from a
  // child it would join the job and keep it busy for good.
  GetDesktopWindow();
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  if (!job || !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &si, &pi)) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return 100;
  }
  AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  for (int i = 0; i < 1200; ++i) {  // the caller's timeout is the real bound
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
        info.ActiveProcesses == 0)
      break;
    Sleep(50);
  }
  std::printf("exit %lu\n", status);
  return int(status);
}

int shortcut(const wchar_t* path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
      FAILED(file->Load(path, STGM_READ))) {
    std::printf("cannot read the shortcut\n");
    return 1;
  }
  wchar_t target[MAX_PATH] = {}, args[1024] = {}, dir[MAX_PATH] = {};
  link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  link->GetArguments(args, 1024);
  link->GetWorkingDirectory(dir, MAX_PATH);
  std::printf("target=%s\narguments=%s\nfolder=%s\n", utf8(target).c_str(), utf8(args).c_str(), utf8(dir).c_str());
  return 0;
}

int trust(const wchar_t* path) {
  WINTRUST_FILE_INFO file{sizeof file};
  file.pcwszFilePath = path;
  WINTRUST_DATA data{sizeof data};
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::printf("0x%08lX\n", static_cast<unsigned long>(result));
  return 0;
}

// The installer's own window (the one with a Next button), once it shows.
HWND installerWindow(DWORD pid) {
  struct search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  for (int i = 0; i < 400 && !s.found; ++i, Sleep(50))
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<search*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid != s->pid || !IsWindowVisible(w) || !GetDlgItem(w, IDOK)) return TRUE;
          s->found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Starts an installer and waits for its window; false (said on stdout) when it cannot start.
bool startInstaller(const wchar_t* setup, PROCESS_INFORMATION& pi, HWND& window) {
  std::wstring line = quoted(setup);
  STARTUPINFOW si{sizeof si};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return false;
  }
  window = installerWindow(pi.dwProcessId);
  return true;
}

int pages(const wchar_t* setup) {
  PROCESS_INFORMATION pi{};
  HWND window = nullptr;
  if (!startInstaller(setup, pi, window)) return 1;
  wchar_t title[256] = {}, next[256] = {};
  if (window) {
    GetWindowTextW(window, title, 256);
    GetDlgItemTextW(window, IDOK, next, 256);
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  std::printf("title=%s\nnext=%s\n", utf8(title).c_str(), utf8(next).c_str());
  return window ? 0 : 1;
}

// The installer's components page, driven as a player would: Next from the folder page, then
// each component's text and tick; with an item named, that one is unticked with the space key
// (as a keyboard user does) and the install is run to the end, the finish page's "Run" unticked.
struct remoteMemory {  // a tree view's items can only be read through memory of its own process
  HANDLE process;
  void* at;
  remoteMemory(HANDLE p, std::size_t size) : process(p), at(VirtualAllocEx(p, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
  ~remoteMemory() {
    if (at) VirtualFreeEx(process, at, 0, MEM_RELEASE);
  }
};

HWND childOfClass(HWND parent, const wchar_t* className, LONG style = 0) {
  struct search {
    const wchar_t* className;
    LONG style;
    HWND found;
  } s{className, style, nullptr};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (_wcsicmp(name, s->className) != 0 || !IsWindowVisible(w)) return TRUE;
        if (s->style && (GetWindowLongW(w, GWL_STYLE) & 0xF) != s->style) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND waitFor(HWND parent, const wchar_t* className, LONG style = 0) {
  HWND found = nullptr;
  for (int i = 0; i < 1200 && !(found = childOfClass(parent, className, style)); ++i) Sleep(50);
  return found;
}

void press(HWND window, int id) { PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(window, id))); }

int components(const wchar_t* setup, const wchar_t* untick) {
  PROCESS_INFORMATION pi{};
  HWND window = nullptr;
  if (!startInstaller(setup, pi, window)) return 1;
  HWND tree = nullptr;
  if (window) {
    press(window, IDOK);  // the folder page's Next
    tree = waitFor(window, WC_TREEVIEWW);
  }
  if (!tree) {
    TerminateProcess(pi.hProcess, 1);
    std::printf("no components page\n");
    return 1;
  }
  remoteMemory memory(pi.hProcess, sizeof(TVITEMW) + 512 * sizeof(wchar_t));
  auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(memory.at) + sizeof(TVITEMW));
  HTREEITEM chosen = nullptr;
  for (auto item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
       item = HTREEITEM(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(item)))) {
    TVITEMW query{TVIF_TEXT | TVIF_STATE, item, 0, TVIS_STATEIMAGEMASK, remoteText, 512};
    wchar_t text[512] = {};
    if (!WriteProcessMemory(pi.hProcess, memory.at, &query, sizeof query, nullptr) ||
        !SendMessageW(tree, TVM_GETITEMW, 0, LPARAM(memory.at)) ||
        !ReadProcessMemory(pi.hProcess, memory.at, &query, sizeof query, nullptr) ||
        !ReadProcessMemory(pi.hProcess, remoteText, text, sizeof text - sizeof(wchar_t), nullptr))
      break;
    std::printf("item=%s state=%u\n", utf8(text).c_str(), unsigned(query.state >> 12));
    if (untick && std::wstring(text) == untick) chosen = item;
  }
  if (!untick) {
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    return 0;
  }
  if (!chosen) {
    TerminateProcess(pi.hProcess, 1);
    std::printf("no such item\n");
    return 1;
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(chosen));
  PostMessageW(tree, WM_CHAR, VK_SPACE, 0);
  Sleep(300);
  press(window, IDOK);  // Install
  // The finish page is the one with a check box: "Run Quillmarsh", unticked here.
  if (HWND run = waitFor(window, WC_BUTTONW, BS_AUTOCHECKBOX)) SendMessageW(run, BM_SETCHECK, BST_UNCHECKED, 0);
  press(window, IDOK);  // Finish
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  std::printf("exit %lu\n", status);
  return 0;
}

int consent() {
  qm::pickUiLang();
  HWND box = nullptr;
  for (int i = 0; i < 400 && !box; ++i, Sleep(50)) box = FindWindowW(L"#32770", L"Quillmarsh");
  if (!box) {
    std::printf("no consent box\n");
    return 1;
  }
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  std::wstring shown;
  for (const wchar_t* p = text; *p; ++p)
    if (*p != L'\r') shown += *p;  // Wine may hand line breaks back as \r\n
  const std::string want = qm::tr("wv2Need");
  std::printf("language=%s\nexpected text=%s\n", std::string(qm::uiLang()).c_str(),
              utf8(shown.c_str()) == want ? "yes" : "no");
  SendMessageW(box, WM_COMMAND, IDNO, 0);
  return 0;
}

void startDesktopHere();

int hold(const wchar_t* path, const wchar_t* ms) {
  startDesktopHere();
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    std::printf("cannot open: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(std::wcstoul(ms, nullptr, 10));
  CloseHandle(f);
  return 0;
}

// The program's main window, of whichever process shows it.
HWND programWindow(DWORD* pid) {
  HWND w = nullptr;
  qmtest::waitFor([&] { return (w = FindWindowW(L"QuillmarshWindow", nullptr)) != nullptr; }, 20000);
  if (w) GetWindowThreadProcessId(w, pid);
  return w;
}

int trayCommand(int nth) {
  DWORD pid = 0;
  HWND w = programWindow(&pid);
  if (!w) return std::printf("no window\n"), 1;
  if (!qmtest::chooseTrayCommand(w, pid, nth)) return std::printf("no tray menu took the choice\n"), 1;
  return 0;
}

int closeProgram() {
  DWORD pid = 0;
  HWND w = programWindow(&pid);
  if (!w) return std::printf("no window\n"), 1;
  PostMessageW(w, WM_CLOSE, 0, 0);
  return 0;
}

// Wine starts its desktop process from the first program that needs one, and that process keeps
// the starting program's output open: let it be a holder's, which nobody reads to the end, rather
// than that of a later "probe run", which the tests wait on.
void startDesktopHere() { GetDesktopWindow(); }

int holdMutex(const wchar_t* name, const wchar_t* ms) {
  startDesktopHere();
  HANDLE m = CreateMutexW(nullptr, FALSE, name);
  if (!m) return std::printf("cannot create: error %lu\n", GetLastError()), 1;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(std::wcstoul(ms, nullptr, 10));
  CloseHandle(m);
  return 0;
}

int answerBox(const wchar_t* caption) {
  HWND box = nullptr;
  qmtest::waitFor([&] {
    box = FindWindowW(L"#32770", caption);
    return box && GetDlgItem(box, 0xFFFF);
  }, 30000);
  if (!box) return std::printf("no box\n"), 1;
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  std::wstring shown;
  for (const wchar_t* p = text; *p; ++p)
    if (*p != L'\r') shown += *p;  // Wine may hand line breaks back as \r\n
  std::printf("text=%s\n", utf8(shown.c_str()).c_str());
  for (int button : {IDOK, IDRETRY, IDYES})
    if (GetDlgItem(box, button)) return SendMessageW(box, WM_COMMAND, button, 0), 0;
  return 1;
}

// What Windows sends a window as the session ends: the question, then the end itself.
int endSession() {
  DWORD pid = 0;
  HWND w = programWindow(&pid);
  if (!w) return std::printf("no window\n"), 1;
  const LRESULT may = SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  std::printf("answered=%d\n", int(may));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"run" && argc > 2) return runTree(std::vector<std::wstring>(argv + 2, argv + argc));
  if (command == L"shortcut" && argc == 3) return shortcut(argv[2]);
  if (command == L"trust" && argc == 3) return trust(argv[2]);
  if (command == L"pages" && argc == 3) return pages(argv[2]);
  if (command == L"components" && argc == 3) return components(argv[2], nullptr);
  if (command == L"components" && argc == 5 && std::wstring(argv[3]) == L"untick") return components(argv[2], argv[4]);
  if (command == L"consent" && argc == 2) return consent();
  if (command == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  if (command == L"tray" && argc == 3) return trayCommand(_wtoi(argv[2]));
  if (command == L"close" && argc == 2) return closeProgram();
  if (command == L"mutex" && argc == 4) return holdMutex(argv[2], argv[3]);
  if (command == L"box" && argc == 3) return answerBox(argv[2]);
  if (command == L"endsession" && argc == 2) return endSession();
  std::printf("usage: probe run|shortcut|trust|pages|components|consent|hold|tray|close|mutex|box|endsession ...\n");
  return 2;
}
