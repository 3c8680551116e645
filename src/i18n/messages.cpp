#include "i18n/messages.h"

namespace qm {
namespace {
std::string_view current = "en";
}

const messageTable& messages() {
  static const messageTable table = {
      {"open", {{"en", "Open game"}, {"th", "เปิดเกม"}, {"ja", "ゲームを開く"}, {"zh", "打开游戏"}}},
      {"mini",
       {{"en", "Mini window (always on top)\tCtrl+Shift+M"},
        {"th", "จอเล็ก ลอยบนสุด\tCtrl+Shift+M"},
        {"ja", "小窓（最前面）\tCtrl+Shift+M"},
        {"zh", "置顶小窗\tCtrl+Shift+M"}}},
      {"full", {{"en", "Fullscreen\tF11"}, {"th", "เต็มจอ\tF11"}, {"ja", "全画面\tF11"}, {"zh", "全屏\tF11"}}},
      {"hide", {{"en", "Hide to tray"}, {"th", "ซ่อนไว้ที่ถาด"}, {"ja", "トレイに隠す"}, {"zh", "隐藏到托盘"}}},
      {"quit",
       {{"en", "Quit Quillmarsh"}, {"th", "ออกจาก Quillmarsh"}, {"ja", "Quillmarsh を終了"}, {"zh", "退出 Quillmarsh"}}},
      {"updateReady",
       {{"en", "Quillmarsh {version} is ready. It will be installed when you quit."},
        {"th", "Quillmarsh {version} พร้อมแล้ว และจะติดตั้งเมื่อคุณออกจากโปรแกรม"},
        {"ja", "Quillmarsh {version} の準備ができました。終了するとインストールされます。"},
        {"zh", "Quillmarsh {version} 已准备就绪，将在你退出时安装。"}}},
      {"updateRestart",
       {{"en", "Restart to update to {version}"},
        {"th", "เริ่มต้นใหม่เพื่ออัปเดตเป็น {version}"},
        {"ja", "再起動して {version} に更新"},
        {"zh", "重启以更新到 {version}"}}},
      {"updateAvailable",
       {{"en", "Quillmarsh {version} is available"},
        {"th", "Quillmarsh {version} พร้อมให้ดาวน์โหลดแล้ว"},
        {"ja", "Quillmarsh {version} を利用できます"},
        {"zh", "Quillmarsh {version} 现已推出"}}},
      {"updateDownload",
       {{"en", "Download Quillmarsh {version}"},
        {"th", "ดาวน์โหลด Quillmarsh {version}"},
        {"ja", "Quillmarsh {version} をダウンロード"},
        {"zh", "下载 Quillmarsh {version}"}}},
      {"saveDiagnostics",
       {{"en", "Save diagnostics…"},
        {"th", "บันทึกข้อมูลวินิจฉัย…"},
        {"ja", "診断情報を保存…"},
        {"zh", "保存诊断信息…"}}},
      {"diagZipType",
       {{"en", "Zip archive"},
        {"th", "ไฟล์ ZIP"},
        {"ja", "ZIP ファイル"},
        {"zh", "ZIP 压缩文件"}}},
      {"diagSaveFailed",
       {{"en", "The diagnostics could not be saved. Choose another folder, or make sure the drive has enough free space, and try again."},
        {"th", "บันทึกข้อมูลวินิจฉัยไม่สำเร็จ โปรดเลือกโฟลเดอร์อื่น หรือตรวจดูว่าไดรฟ์มีพื้นที่ว่างเพียงพอ แล้วลองอีกครั้ง"},
        {"ja", "診断情報を保存できませんでした。別のフォルダーを選ぶか、ドライブの空き容量が十分か確認してから、もう一度お試しください。"},
        {"zh", "无法保存诊断信息。请选择其他文件夹，或确认磁盘有足够的可用空间，然后重试。"}}},
      {"miniTitle",
       {{"en", "Quillmarsh · mini (Ctrl+Shift+M to go back)"},
        {"th", "Quillmarsh · จอเล็ก (Ctrl+Shift+M กลับจอปกติ)"},
        {"ja", "Quillmarsh · 小窓（Ctrl+Shift+M で戻る）"},
        {"zh", "Quillmarsh · 小窗（Ctrl+Shift+M 返回）"}}},
      {"tipTitle",
       {{"en", "Quillmarsh is still running here"},
        {"th", "Quillmarsh ยังเปิดอยู่ตรงนี้"},
        {"ja", "Quillmarsh はここで起動中です"},
        {"zh", "Quillmarsh 仍在这里运行"}}},
      {"tip",
       {{"en", "Click the icon to return · right-click for the mini window or to quit"},
        {"th", "คลิกไอคอนเพื่อกลับเข้าเกม · คลิกขวาเพื่อเปิดจอเล็กหรือออก"},
        {"ja", "アイコンをクリックで戻る · 右クリックで小窓または終了"},
        {"zh", "点击图标返回游戏 · 右键打开小窗或退出"}}},
      {"wv2Need",
       {{"en",
         "Quillmarsh needs Microsoft Edge WebView2 (free, from Microsoft), which is not installed on this PC.\n\n"
         "Press Yes to download and install it now (about 1–2 minutes); the game will start afterwards."},
        {"th",
         "Quillmarsh ต้องใช้ Microsoft Edge WebView2 (ฟรี จาก Microsoft) ซึ่งเครื่องนี้ยังไม่มี\n\n"
         "กด Yes เพื่อดาวน์โหลดและติดตั้งตอนนี้ (ประมาณ 1–2 นาที) แล้วเกมจะเปิดเอง"},
        {"ja",
         "Quillmarsh には Microsoft Edge WebView2（Microsoft 提供・無料）が必要ですが、この PC にはありません。\n\n"
         "「はい」で今すぐダウンロードしてインストールします（1〜2 分）。完了後にゲームが起動します。"},
        {"zh",
         "Quillmarsh 需要 Microsoft Edge WebView2（微软免费提供），本机尚未安装。\n\n"
         "点“是”立即下载并安装（约 1–2 分钟），完成后游戏会自动启动。"}}},
      {"wv2Fail",
       {{"en",
         "WebView2 could not be installed.\n\n"
         "Press Yes to open Microsoft's download page, install it, then start the game again."},
        {"th",
         "ติดตั้ง WebView2 ไม่สำเร็จ\n\n"
         "กด Yes เพื่อเปิดหน้าดาวน์โหลดของ Microsoft ติดตั้งเองแล้วเปิดเกมอีกครั้ง"},
        {"ja",
         "WebView2 をインストールできませんでした。\n\n"
         "「はい」で Microsoft のダウンロードページを開きます。インストール後にゲームを再起動してください。"},
        {"zh", "WebView2 安装失败。\n\n点“是”打开微软下载页面，安装后重新启动游戏。"}}},
      {"wv2Broken",
       {{"en",
         "Quillmarsh could not start because Microsoft Edge WebView2 failed to load.\n\n"
         "Press Yes to open the WebView2 download page, reinstall it, then start the game again."},
        {"th",
         "เปิด Quillmarsh ไม่ได้ เพราะ Microsoft Edge WebView2 ในเครื่องเปิดไม่ขึ้น\n\n"
         "กด Yes เพื่อไปหน้าดาวน์โหลด WebView2 ติดตั้งใหม่แล้วเปิดเกมอีกครั้ง"},
        {"ja",
         "Microsoft Edge WebView2 を読み込めないため Quillmarsh を起動できません。\n\n"
         "「はい」で WebView2 のダウンロードページを開きます。再インストール後にゲームを再起動してください。"},
        {"zh",
         "Microsoft Edge WebView2 无法加载，Quillmarsh 无法启动。\n\n"
         "点“是”打开 WebView2 下载页面，重新安装后再启动游戏。"}}},
      {"wv2DataDir",
       {{"en",
         "Quillmarsh cannot write to its data folder:\n{folder}\n\n"
         "Check that the disk is not full and that you have permission to write to this folder, then start "
         "Quillmarsh again."},
        {"th",
         "Quillmarsh เขียนไฟล์ลงโฟลเดอร์ข้อมูลไม่ได้:\n{folder}\n\n"
         "ตรวจดูว่าดิสก์ยังมีพื้นที่ว่างและคุณมีสิทธิ์เขียนในโฟลเดอร์นี้ แล้วเปิด Quillmarsh อีกครั้ง"},
        {"ja",
         "Quillmarsh のデータフォルダーに書き込めません：\n{folder}\n\n"
         "ディスクの空き容量と、このフォルダーへの書き込み権限を確認してから、Quillmarsh をもう一度起動してください。"},
        {"zh",
         "Quillmarsh 无法写入数据文件夹：\n{folder}\n\n"
         "请确认磁盘未满，并且你有权限写入此文件夹，然后重新启动 Quillmarsh。"}}},
      {"wv2InUse",
       {{"en",
         "Quillmarsh could not start the game view: another copy of Quillmarsh, or a part of one left from an "
         "earlier start, is still using its data folder.\n\n"
         "Start Quillmarsh again in a moment. If this keeps happening, restart Windows."},
        {"th",
         "Quillmarsh เปิดเบราว์เซอร์ในตัวไม่ได้ เพราะ Quillmarsh อีกตัว หรือกระบวนการที่ค้างจากการเปิดครั้งก่อน "
         "ยังใช้โฟลเดอร์ข้อมูลอยู่\n\n"
         "รอสักครู่แล้วเปิด Quillmarsh อีกครั้ง ถ้ายังเป็นแบบนี้อีกให้รีสตาร์ต Windows"},
        {"ja",
         "Quillmarsh の内蔵ブラウザーを起動できませんでした。別の Quillmarsh か、前回の起動時に残った"
         "プロセスがデータフォルダーを使用中です。\n\n"
         "少し待ってから Quillmarsh をもう一度起動してください。解決しない場合は Windows を再起動してください。"},
        {"zh",
         "Quillmarsh 无法启动内置浏览器：另一个正在运行的 Quillmarsh，或上次启动时遗留的进程，仍在使用数据文件夹。\n\n"
         "请稍后重新启动 Quillmarsh。如果此问题反复出现，请重新启动 Windows。"}}},
      {"wv2Versions",
       {{"en",
         "Quillmarsh could not start the game view: too many versions of Microsoft Edge WebView2 are waiting for an update to finish.\n\n"
         "Close other programs that show web content, or restart Windows, then start Quillmarsh again."},
        {"th",
         "Quillmarsh เปิดเบราว์เซอร์ในตัวไม่ได้ เพราะมี Microsoft Edge WebView2 หลายเวอร์ชันเกินไปที่รอให้การอัปเดตเสร็จ\n\n"
         "ปิดโปรแกรมอื่นที่แสดงเนื้อหาเว็บ หรือรีสตาร์ต Windows แล้วเปิด Quillmarsh อีกครั้ง"},
        {"ja",
         "Quillmarsh の内蔵ブラウザーを起動できませんでした。更新の完了を待っている Microsoft Edge WebView2 のバージョンが多すぎます。\n\n"
         "Web コンテンツを表示しているほかのプログラムを閉じるか Windows を再起動してから、Quillmarsh をもう一度起動してください。"},
        {"zh",
         "Quillmarsh 无法启动内置浏览器：等待完成更新的 Microsoft Edge WebView2 版本过多。\n\n"
         "请关闭其他显示网页内容的程序，或重新启动 Windows，然后重新启动 Quillmarsh。"}}},
      {"errorCode",
       {{"en", "Error code: {code}"}, {"th", "รหัสข้อผิดพลาด: {code}"}, {"ja", "エラーコード：{code}"},
        {"zh", "错误代码：{code}"}}},
      {"pageHung",
       {{"en", "The game is not responding.\n\nPress Yes to reload it, or No to keep waiting."},
        {"th", "เกมไม่ตอบสนอง\n\nกด Yes เพื่อโหลดเกมใหม่ หรือกด No เพื่อรอต่อ"},
        {"ja", "ゲームが応答していません。\n\n「はい」で再読み込みします。「いいえ」でこのまま待ちます。"},
        {"zh", "游戏没有响应。\n\n点“是”重新加载，点“否”继续等待。"}}},
      {"viewFails",
       {{"en",
         "The game stopped working three times within a minute.\n\n"
         "Press Yes to load it again, or No to quit Quillmarsh."},
        {"th",
         "เกมหยุดทำงานสามครั้งภายในหนึ่งนาที\n\n"
         "กด Yes เพื่อโหลดเกมใหม่ หรือกด No เพื่อออกจาก Quillmarsh"},
        {"ja",
         "ゲームが 1 分以内に 3 回、動作を停止しました。\n\n"
         "「はい」でもう一度読み込みます。「いいえ」で Quillmarsh を終了します。"},
        {"zh",
         "游戏在一分钟内停止工作了三次。\n\n"
         "点“是”重新加载，点“否”退出 Quillmarsh。"}}},
  };
  return table;
}

std::string_view langFromLangId(std::uint16_t langId) {
  switch (langId & 0x3FF) {
    case 0x04: return "zh";
    case 0x11: return "ja";
    case 0x1E: return "th";
    default: return "en";
  }
}

std::string_view uiLang() { return current; }

void setUiLang(std::string_view code) {
  for (std::string_view known : {"en", "th", "ja", "zh"})
    if (code == known) current = known;
}

std::string tr(const messageTable& table, std::string_view lang, std::string_view key) {
  auto entry = table.find(key);
  if (entry == table.end()) return std::string(key);
  auto& texts = entry->second;
  if (auto t = texts.find(std::string(lang)); t != texts.end()) return t->second;
  if (auto t = texts.find("en"); t != texts.end()) return t->second;
  return {};
}

std::string tr(std::string_view key) { return tr(messages(), uiLang(), key); }

}  // namespace qm
