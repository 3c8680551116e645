/*
 * Holds the program's texts in four languages and finds the one for a key. The texts sit in a
 * constant array, rows, which messages() copies once, at its first call, into a table looked up by
 * key and then by language code. The one-argument tr joins that table with the current language, a
 * variable in this file that setUiLang changes and uiLang reads; langFromLangId turns a Windows
 * language id into one of the same four codes. A lookup that finds nothing falls back instead of
 * failing. To add a language, the rows, messages(), setUiLang and langFromLangId have to change
 * together.
 */
#include "i18n/messages.h"

namespace qm {
namespace {
// Points at a string literal, this one or one in setUiLang, so the view cannot dangle. Nothing
// guards it: setUiLang must not run while another thread reads it through uiLang or the
// one-argument tr.
std::string_view current = "en";
}

namespace {

// One row a key: English, Thai, Japanese, Simplified Chinese. Constant data: a map written as
// a literal would cost several times the texts in code.
constexpr struct {
  // Fields are filled by position, so each row keeps this order. Adjacent literals join into one
  // text: a comma lost between the Thai and Japanese texts would fuse them in th, move the Chinese
  // text to ja and leave zh empty, all without a compile error. Some texts quote the label of
  // another row: the reset and safe graphics messages name the msg::troubleshooting entry, and
  // msg::notificationsAsk names msg::notifications. A label changed in one language has to change
  // in those quotes too.
  std::string_view key, en, th, ja, zh;
} rows[] = {
    {"open",
     "Open game",
     "เปิดเกม",
     "ゲームを開く",
     "打开游戏"},
    {"mini",
     "Mini window (always on top)\tCtrl+Shift+M",
     "จอเล็ก ลอยบนสุด\tCtrl+Shift+M",
     "小窓（最前面）\tCtrl+Shift+M",
     "置顶小窗\tCtrl+Shift+M"},
    {"full",
     "Fullscreen\tF11",
     "เต็มจอ\tF11",
     "全画面\tF11",
     "全屏\tF11"},
    {"hide",
     "Hide to tray",
     "ซ่อนไว้ที่ถาด",
     "トレイに隠す",
     "隐藏到托盘"},
    {"quit",
     "Quit Quillmarsh",
     "ออกจาก Quillmarsh",
     "Quillmarsh を終了",
     "退出 Quillmarsh"},
    {"updateReady",
     "Quillmarsh {version} is ready. It will be installed when you quit.",
     "Quillmarsh {version} พร้อมแล้ว และจะติดตั้งเมื่อคุณออกจากโปรแกรม",
     "Quillmarsh {version} の準備ができました。終了するとインストールされます。",
     "Quillmarsh {version} 已准备就绪，将在你退出时安装。"},
    {"updateRestart",
     "Restart to update to {version}",
     "เริ่มต้นใหม่เพื่ออัปเดตเป็น {version}",
     "再起動して {version} に更新",
     "重启以更新到 {version}"},
    {"updateAvailable",
     "Quillmarsh {version} is available",
     "Quillmarsh {version} พร้อมให้ดาวน์โหลดแล้ว",
     "Quillmarsh {version} を利用できます",
     "Quillmarsh {version} 现已推出"},
    {"updateDownload",
     "Download Quillmarsh {version}",
     "ดาวน์โหลด Quillmarsh {version}",
     "Quillmarsh {version} をダウンロード",
     "下载 Quillmarsh {version}"},
    {"updateBusy",
     "Another Quillmarsh installer or uninstaller is running. Quillmarsh {version} can be installed once it has finished.",
     "โปรแกรมติดตั้งหรือถอนการติดตั้ง Quillmarsh อีกตัวกำลังทำงานอยู่ จะติดตั้ง Quillmarsh {version} ได้เมื่อโปรแกรมนั้นทำงานเสร็จ",
     "Quillmarsh の別のインストーラーまたはアンインストーラーが実行中です。それが終わると Quillmarsh {version} をインストールできます。",
     "另一个 Quillmarsh 安装或卸载程序正在运行。它完成后即可安装 Quillmarsh {version}。"},
    {"updateFailed",
     "The update to Quillmarsh {version} could not be started. Quillmarsh will try again the next time it starts.",
     "เริ่มอัปเดตเป็น Quillmarsh {version} ไม่สำเร็จ Quillmarsh จะลองอีกครั้งเมื่อเปิดโปรแกรมครั้งถัดไป",
     "Quillmarsh {version} への更新を開始できませんでした。次回の起動時にもう一度試します。",
     "无法开始更新到 Quillmarsh {version}。Quillmarsh 会在下次启动时再试一次。"},
    {msg::saveDiagnostics,
     "Save diagnostics…",
     "บันทึกข้อมูลวินิจฉัย…",
     "診断情報を保存…",
     "保存诊断信息…"},
    {msg::diagZipType,
     "Zip archive",
     "ไฟล์ ZIP",
     "ZIP ファイル",
     "ZIP 压缩文件"},
    {msg::diagZipNote,
     "Besides the log, the zip holds crash reports, which can contain your Windows user name and parts of the pages "
         "you had open, with their full addresses. Send it to Quillmarsh support only.",
     "นอกจากบันทึกการทำงานแล้ว ไฟล์ ZIP นี้ยังมีรายงานข้อขัดข้อง ซึ่งอาจมีชื่อผู้ใช้ Windows ของคุณ "
         "และบางส่วนของหน้าเว็บที่คุณเปิดอยู่พร้อมที่อยู่เว็บแบบเต็ม โปรดส่งให้ฝ่ายสนับสนุนของ Quillmarsh เท่านั้น",
     "この ZIP にはログのほかにクラッシュレポートも入ります。クラッシュレポートには Windows のユーザー名や、"
         "開いていたページの一部（完全なアドレスを含む）が含まれることがあります。Quillmarsh のサポート以外には送らないでください。",
     "除日志外，此 ZIP 文件还包含崩溃报告，其中可能有你的 Windows 用户名，以及你打开过的网页的部分内容（包括完整网址）。"
         "请只发送给 Quillmarsh 客服。"},
    {msg::diagSaveFailed,
     "The diagnostics could not be saved. Choose another folder, or make sure the drive has enough free space, and try again.",
     "บันทึกข้อมูลวินิจฉัยไม่สำเร็จ โปรดเลือกโฟลเดอร์อื่น หรือตรวจดูว่าไดรฟ์มีพื้นที่ว่างเพียงพอ แล้วลองอีกครั้ง",
     "診断情報を保存できませんでした。別のフォルダーを選ぶか、ドライブの空き容量が十分か確認してから、もう一度お試しください。",
     "无法保存诊断信息。请选择其他文件夹，或确认磁盘有足够的可用空间，然后重试。"},
    {msg::shotSavedTitle,
     "Screenshot saved",
     "บันทึกภาพหน้าจอแล้ว",
     "スクリーンショットを保存しました",
     "截图已保存"},
    {msg::shotSaved,
     "{path}\nAlso copied to the clipboard. Click here to show it in its folder.",
     "{path}\nคัดลอกไว้ในคลิปบอร์ดแล้วด้วย คลิกที่นี่เพื่อเปิดโฟลเดอร์ที่เก็บภาพ",
     "{path}\nクリップボードにもコピーしました。ここをクリックすると保存先のフォルダーを開きます。",
     "{path}\n已同时复制到剪贴板。点击此处打开所在文件夹。"},
    {msg::shotFailedTitle,
     "Screenshot not saved",
     "บันทึกภาพหน้าจอไม่สำเร็จ",
     "スクリーンショットを保存できませんでした",
     "截图未保存"},
    {msg::shotFailed,
     "Quillmarsh could not take the screenshot. Try again in a moment.",
     "Quillmarsh ถ่ายภาพหน้าจอไม่สำเร็จ โปรดลองอีกครั้งในอีกสักครู่",
     "スクリーンショットを撮れませんでした。少し待ってからもう一度お試しください。",
     "Quillmarsh 无法截图，请稍后再试。"},
    {msg::shotOnClipboardOnly,
     "It could not be saved in your Pictures folder, but it is on the clipboard.",
     "บันทึกลงโฟลเดอร์รูปภาพไม่ได้ แต่ภาพอยู่ในคลิปบอร์ดแล้ว",
     "ピクチャ フォルダーには保存できませんでしたが、クリップボードにはコピーしました。",
     "无法保存到“图片”文件夹，但已复制到剪贴板。"},
    {"miniTitle",
     "Quillmarsh · mini (Ctrl+Shift+M to go back)",
     "Quillmarsh · จอเล็ก (Ctrl+Shift+M กลับจอปกติ)",
     "Quillmarsh · 小窓（Ctrl+Shift+M で戻る）",
     "Quillmarsh · 小窗（Ctrl+Shift+M 返回）"},
    {"tipTitle",
     "Quillmarsh is still running here",
     "Quillmarsh ยังเปิดอยู่ตรงนี้",
     "Quillmarsh はここで起動中です",
     "Quillmarsh 仍在这里运行"},
    {"tip",
     "Click the icon to return · right-click for the mini window or to quit",
     "คลิกไอคอนเพื่อกลับเข้าเกม · คลิกขวาเพื่อเปิดจอเล็กหรือออก",
     "アイコンをクリックで戻る · 右クリックで小窓または終了",
     "点击图标返回游戏 · 右键打开小窗或退出"},
    {"wv2Need",
     "Quillmarsh needs Microsoft Edge WebView2 (free, from Microsoft), which is not installed on this PC.\n\n"
         "Press Yes to download and install it now (about 1–2 minutes); the game will start afterwards.",
     "Quillmarsh ต้องใช้ Microsoft Edge WebView2 (ฟรี จาก Microsoft) ซึ่งเครื่องนี้ยังไม่มี\n\n"
         "กด Yes เพื่อดาวน์โหลดและติดตั้งตอนนี้ (ประมาณ 1–2 นาที) แล้วเกมจะเปิดเอง",
     "Quillmarsh には Microsoft Edge WebView2（Microsoft 提供・無料）が必要ですが、この PC にはありません。\n\n"
         "「はい」で今すぐダウンロードしてインストールします（1〜2 分）。完了後にゲームが起動します。",
     "Quillmarsh 需要 Microsoft Edge WebView2（微软免费提供），本机尚未安装。\n\n"
         "点“是”立即下载并安装（约 1–2 分钟），完成后游戏会自动启动。"},
    {"wv2Fail",
     "WebView2 could not be installed.\n\n"
         "Press Yes to open Microsoft's download page, install it, then start the game again.",
     "ติดตั้ง WebView2 ไม่สำเร็จ\n\n"
         "กด Yes เพื่อเปิดหน้าดาวน์โหลดของ Microsoft ติดตั้งเองแล้วเปิดเกมอีกครั้ง",
     "WebView2 をインストールできませんでした。\n\n"
         "「はい」で Microsoft のダウンロードページを開きます。インストール後にゲームを再起動してください。",
     "WebView2 安装失败。\n\n点“是”打开微软下载页面，安装后重新启动游戏。"},
    {"wv2Broken",
     "Quillmarsh could not start because Microsoft Edge WebView2 failed to load.\n\n"
         "Press Yes to open the WebView2 download page, reinstall it, then start the game again.",
     "เปิด Quillmarsh ไม่ได้ เพราะ Microsoft Edge WebView2 ในเครื่องเปิดไม่ขึ้น\n\n"
         "กด Yes เพื่อไปหน้าดาวน์โหลด WebView2 ติดตั้งใหม่แล้วเปิดเกมอีกครั้ง",
     "Microsoft Edge WebView2 を読み込めないため Quillmarsh を起動できません。\n\n"
         "「はい」で WebView2 のダウンロードページを開きます。再インストール後にゲームを再起動してください。",
     "Microsoft Edge WebView2 无法加载，Quillmarsh 无法启动。\n\n"
         "点“是”打开 WebView2 下载页面，重新安装后再启动游戏。"},
    {"wv2DataDir",
     "Quillmarsh cannot write to its data folder:\n{folder}\n\n"
         "Check that the disk is not full and that you have permission to write to this folder, then start "
         "Quillmarsh again.",
     "Quillmarsh เขียนไฟล์ลงโฟลเดอร์ข้อมูลไม่ได้:\n{folder}\n\n"
         "ตรวจดูว่าดิสก์ยังมีพื้นที่ว่างและคุณมีสิทธิ์เขียนในโฟลเดอร์นี้ แล้วเปิด Quillmarsh อีกครั้ง",
     "Quillmarsh のデータフォルダーに書き込めません：\n{folder}\n\n"
         "ディスクの空き容量と、このフォルダーへの書き込み権限を確認してから、Quillmarsh をもう一度起動してください。",
     "Quillmarsh 无法写入数据文件夹：\n{folder}\n\n"
         "请确认磁盘未满，并且你有权限写入此文件夹，然后重新启动 Quillmarsh。"},
    {"wv2InUse",
     "Quillmarsh could not start the game view: another copy of Quillmarsh, or a part of one left from an "
         "earlier start, is still using its data folder.\n\n"
         "Start Quillmarsh again in a moment. If this keeps happening, restart Windows.",
     "Quillmarsh เปิดเบราว์เซอร์ในตัวไม่ได้ เพราะ Quillmarsh อีกตัว หรือกระบวนการที่ค้างจากการเปิดครั้งก่อน "
         "ยังใช้โฟลเดอร์ข้อมูลอยู่\n\n"
         "รอสักครู่แล้วเปิด Quillmarsh อีกครั้ง ถ้ายังเป็นแบบนี้อีกให้รีสตาร์ต Windows",
     "Quillmarsh の内蔵ブラウザーを起動できませんでした。別の Quillmarsh か、前回の起動時に残った"
         "プロセスがデータフォルダーを使用中です。\n\n"
         "少し待ってから Quillmarsh をもう一度起動してください。解決しない場合は Windows を再起動してください。",
     "Quillmarsh 无法启动内置浏览器：另一个正在运行的 Quillmarsh，或上次启动时遗留的进程，仍在使用数据文件夹。\n\n"
         "请稍后重新启动 Quillmarsh。如果此问题反复出现，请重新启动 Windows。"},
    {"wv2Versions",
     "Quillmarsh could not start the game view: too many versions of Microsoft Edge WebView2 are waiting for an update to finish.\n\n"
         "Close other programs that show web content, or restart Windows, then start Quillmarsh again.",
     "Quillmarsh เปิดเบราว์เซอร์ในตัวไม่ได้ เพราะมี Microsoft Edge WebView2 หลายเวอร์ชันเกินไปที่รอให้การอัปเดตเสร็จ\n\n"
         "ปิดโปรแกรมอื่นที่แสดงเนื้อหาเว็บ หรือรีสตาร์ต Windows แล้วเปิด Quillmarsh อีกครั้ง",
     "Quillmarsh の内蔵ブラウザーを起動できませんでした。更新の完了を待っている Microsoft Edge WebView2 のバージョンが多すぎます。\n\n"
         "Web コンテンツを表示しているほかのプログラムを閉じるか Windows を再起動してから、Quillmarsh をもう一度起動してください。",
     "Quillmarsh 无法启动内置浏览器：等待完成更新的 Microsoft Edge WebView2 版本过多。\n\n"
         "请关闭其他显示网页内容的程序，或重新启动 Windows，然后重新启动 Quillmarsh。"},
    {"errorCode",
     "Error code: {code}",
     "รหัสข้อผิดพลาด: {code}",
     "エラーコード：{code}",
     "错误代码：{code}"},
    {"pageHung",
     "The game is not responding.\n\nPress Yes to reload it, or No to keep waiting.",
     "เกมไม่ตอบสนอง\n\nกด Yes เพื่อโหลดเกมใหม่ หรือกด No เพื่อรอต่อ",
     "ゲームが応答していません。\n\n「はい」で再読み込みします。「いいえ」でこのまま待ちます。",
     "游戏没有响应。\n\n点“是”重新加载，点“否”继续等待。"},
    {"viewFails",
     "The game stopped working three times within a minute.\n\n"
         "Press Yes to load it again, or No to quit Quillmarsh.",
     "เกมหยุดทำงานสามครั้งภายในหนึ่งนาที\n\n"
         "กด Yes เพื่อโหลดเกมใหม่ หรือกด No เพื่อออกจาก Quillmarsh",
     "ゲームが 1 分以内に 3 回、動作を停止しました。\n\n"
         "「はい」でもう一度読み込みます。「いいえ」で Quillmarsh を終了します。",
     "游戏在一分钟内停止工作了三次。\n\n"
         "点“是”重新加载，点“否”退出 Quillmarsh。"},
    {msg::troubleshooting,
     "Troubleshooting",
     "แก้ไขปัญหา",
     "トラブルシューティング",
     "故障排除"},
    {msg::backToGame,
     "Back to the game\tAlt+Home",
     "กลับเข้าเกม\tAlt+Home",
     "ゲームに戻る\tAlt+Home",
     "返回游戏\tAlt+Home"},
    {msg::clearCache,
     "Clear cache and reload",
     "ล้างแคชแล้วโหลดใหม่",
     "キャッシュを消去して再読み込み",
     "清除缓存并重新加载"},
    {msg::clearCacheLater,
     "The cache could not be cleared right now. It will be cleared the next time Quillmarsh starts.",
     "ยังล้างแคชตอนนี้ไม่ได้ โปรแกรมจะล้างให้เมื่อเปิด Quillmarsh ครั้งถัดไป",
     "今はキャッシュを消去できませんでした。次に Quillmarsh を起動したときに消去します。",
     "暂时无法清除缓存，将在下次启动 Quillmarsh 时清除。"},
    {msg::resetData,
     "Reset game data on this computer…",
     "รีเซ็ตข้อมูลเกมในคอมพิวเตอร์เครื่องนี้…",
     "このコンピューターのゲームデータをリセット…",
     "重置此电脑上的游戏数据…"},
    {msg::resetAsk,
     "Reset the game data on this computer?\n\n"
         "This removes what the game keeps on this computer: your sign-in and any saves stored here. "
         "Progress the game keeps on its servers stays, and so do Quillmarsh's own settings (window, "
         "fullscreen, mute).\n\n"
         "Press Yes to reset and reload the game, or No to keep everything.",
     "รีเซ็ตข้อมูลเกมในคอมพิวเตอร์เครื่องนี้ไหม\n\n"
         "ข้อมูลที่เกมเก็บไว้ในเครื่องนี้จะถูกลบ ได้แก่ การลงชื่อเข้าใช้และเซฟที่บันทึกไว้ในเครื่อง "
         "ส่วนความคืบหน้าที่เกมเก็บไว้บนเซิร์ฟเวอร์จะยังอยู่ รวมถึงการตั้งค่าของ Quillmarsh เอง (หน้าต่าง เต็มจอ ปิดเสียง)\n\n"
         "กด Yes เพื่อรีเซ็ตและโหลดเกมใหม่ หรือกด No เพื่อเก็บทุกอย่างไว้เหมือนเดิม",
     "このコンピューターのゲームデータをリセットしますか？\n\n"
         "ゲームがこのコンピューターに保存しているもの（サインイン情報と、ここに保存されたセーブデータ）を削除します。"
         "ゲームがサーバーに保存している進行状況と、Quillmarsh 自体の設定（ウィンドウ、全画面、ミュート）はそのまま残ります。\n\n"
         "「はい」でリセットしてゲームを読み込み直します。「いいえ」で何も変更しません。",
     "要重置此电脑上的游戏数据吗？\n\n"
         "这会删除游戏保存在此电脑上的内容：登录状态和保存在本机的存档。"
         "游戏保存在服务器上的进度不受影响，Quillmarsh 自身的设置（窗口、全屏、静音）也会保留。\n\n"
         "点“是”重置并重新加载游戏，点“否”保留所有内容。"},
    {msg::resetLater,
     "Some of the game data is still in use by another program, so the reset could not finish now.\n\n"
         "Quillmarsh will close. The reset finishes the next time you start it.",
     "ข้อมูลเกมบางส่วนยังถูกโปรแกรมอื่นใช้อยู่ จึงรีเซ็ตให้เสร็จตอนนี้ไม่ได้\n\n"
         "Quillmarsh จะปิดลง และจะรีเซ็ตต่อจนเสร็จเมื่อคุณเปิดโปรแกรมครั้งถัดไป",
     "ゲームデータの一部がまだほかのプログラムで使用中のため、今はリセットを完了できませんでした。\n\n"
         "Quillmarsh を終了します。次に起動したときにリセットを完了します。",
     "部分游戏数据仍被其他程序占用，暂时无法完成重置。\n\n"
         "Quillmarsh 将关闭，下次启动时会完成重置。"},
    {msg::resetIncomplete,
     "The reset could not finish: some of the game data is still in use by another program.\n\n"
         "Quillmarsh starts with the data that is left. You can try again later under Troubleshooting in the tray menu.",
     "รีเซ็ตไม่เสร็จ เพราะข้อมูลเกมบางส่วนยังถูกโปรแกรมอื่นใช้อยู่\n\n"
         "Quillmarsh จะเปิดต่อด้วยข้อมูลที่เหลืออยู่ ลองอีกครั้งภายหลังได้ที่ “แก้ไขปัญหา” ในเมนูถาด",
     "ゲームデータの一部がまだほかのプログラムで使用中のため、リセットを完了できませんでした。\n\n"
         "残っているデータのまま Quillmarsh を起動します。あとでトレイメニューの「トラブルシューティング」からもう一度お試しください。",
     "部分游戏数据仍被其他程序占用，重置未能完成。\n\n"
         "Quillmarsh 将使用剩余的数据启动。稍后可在托盘菜单的“故障排除”中重试。"},
    {msg::safeGraphics,
     "Graphics safe mode",
     "โหมดกราฟิกปลอดภัย",
     "グラフィック セーフモード",
     "图形安全模式"},
    {msg::safeGraphicsAsk,
     "The game's graphics keep crashing on this computer.\n\n"
         "Press Yes to switch to graphics safe mode (hardware acceleration off; the game reloads), or No to carry "
         "on as now. You can change this later under Troubleshooting in the tray menu.",
     "กราฟิกของเกมขัดข้องซ้ำหลายครั้งในคอมพิวเตอร์เครื่องนี้\n\n"
         "กด Yes เพื่อเปลี่ยนไปใช้โหมดกราฟิกปลอดภัย (ปิดการเร่งด้วยฮาร์ดแวร์ และเกมจะโหลดใหม่) หรือกด No เพื่อใช้งานต่อแบบเดิม "
         "เปลี่ยนภายหลังได้ที่ “แก้ไขปัญหา” ในเมนูถาด",
     "このコンピューターでゲームのグラフィックが繰り返し停止しています。\n\n"
         "「はい」でグラフィック セーフモード（ハードウェア アクセラレーションをオフにして、ゲームを読み込み直します）に切り替えます。"
         "「いいえ」でこのまま続けます。あとからトレイメニューの「トラブルシューティング」で変更できます。",
     "游戏图形在此电脑上反复崩溃。\n\n"
         "点“是”切换到图形安全模式（关闭硬件加速，游戏将重新加载），点“否”保持现状。之后可在托盘菜单的“故障排除”中更改。"},
    {msg::safeGraphicsNextStart,
     "The game's browser is still busy, so the graphics setting could not change now. "
         "The new setting takes effect the next time Quillmarsh starts.",
     "เบราว์เซอร์ของเกมยังทำงานอยู่ จึงเปลี่ยนการตั้งค่ากราฟิกตอนนี้ไม่ได้ "
         "การตั้งค่าใหม่จะมีผลเมื่อเปิด Quillmarsh ครั้งถัดไป",
     "ゲームのブラウザーがまだ動作中のため、今はグラフィックの設定を切り替えられませんでした。"
         "新しい設定は次に Quillmarsh を起動したときに反映されます。",
     "游戏的浏览器仍在运行，暂时无法更改图形设置。新设置将在下次启动 Quillmarsh 时生效。"},
    {msg::mute,
     "Mute",
     "ปิดเสียง",
     "ミュート",
     "静音"},
    {msg::trayMuted,
     "Quillmarsh (muted)",
     "Quillmarsh (ปิดเสียง)",
     "Quillmarsh（ミュート中）",
     "Quillmarsh（已静音）"},
    {msg::notifications,
     "Game notifications",
     "การแจ้งเตือนของเกม",
     "ゲームの通知",
     "游戏通知"},
    {msg::notificationsAsk,
     "Allow the game to show notifications?\n\n"
         "The game can then let you know when something happens while you are away, even while Quillmarsh is in the tray. You can change this at any time with “Game notifications” in the tray menu.\n\n"
         "Press Yes to allow them, or No to turn them off.",
     "อนุญาตให้เกมแสดงการแจ้งเตือนไหม\n\n"
         "เกมจะบอกคุณได้เมื่อมีอะไรเกิดขึ้นระหว่างที่คุณไม่อยู่ แม้ Quillmarsh จะซ่อนอยู่ที่ถาด เปลี่ยนได้ทุกเมื่อที่ “การแจ้งเตือนของเกม” ในเมนูถาด\n\n"
         "กด Yes เพื่ออนุญาต หรือกด No เพื่อปิดการแจ้งเตือน",
     "ゲームの通知を表示しますか？\n\n"
         "離れている間にゲームで何かが起きたとき、Quillmarsh がトレイにあっても通知でお知らせします。トレイメニューの「ゲームの通知」でいつでも変更できます。\n\n"
         "「はい」で通知を許可します。「いいえ」で通知をオフにします。",
     "允许游戏显示通知吗？\n\n"
         "这样即使 Quillmarsh 在托盘中，游戏也能在你离开时告诉你发生了什么。之后可随时在托盘菜单的“游戏通知”中更改。\n\n"
         "点“是”允许通知，点“否”关闭通知。"},
    {msg::microphoneAsk,
     "Allow the game to use your microphone?\n\n"
         "Games use it for voice chat, for example. You will be asked again next time.\n\n"
         "Press Yes to allow it, or No to refuse.",
     "อนุญาตให้เกมใช้ไมโครโฟนของคุณไหม\n\n"
         "เช่น เพื่อแชตด้วยเสียง ครั้งหน้าโปรแกรมจะถามอีกครั้ง\n\n"
         "กด Yes เพื่ออนุญาต หรือกด No เพื่อปฏิเสธ",
     "ゲームにマイクの使用を許可しますか？\n\n"
         "ボイスチャットなどに使われます。次回もあらためて確認します。\n\n"
         "「はい」で許可します。「いいえ」で拒否します。",
     "允许游戏使用你的麦克风吗？\n\n"
         "例如用于语音聊天。下次使用时会再次询问。\n\n"
         "点“是”允许，点“否”拒绝。"},
    {msg::cameraAsk,
     "Allow the game to use your camera?\n\n"
         "Games use it for video chat, for example. You will be asked again next time.\n\n"
         "Press Yes to allow it, or No to refuse.",
     "อนุญาตให้เกมใช้กล้องของคุณไหม\n\n"
         "เช่น เพื่อวิดีโอแชต ครั้งหน้าโปรแกรมจะถามอีกครั้ง\n\n"
         "กด Yes เพื่ออนุญาต หรือกด No เพื่อปฏิเสธ",
     "ゲームにカメラの使用を許可しますか？\n\n"
         "ビデオチャットなどに使われます。次回もあらためて確認します。\n\n"
         "「はい」で許可します。「いいえ」で拒否します。",
     "允许游戏使用你的摄像头吗？\n\n"
         "例如用于视频聊天。下次使用时会再次询问。\n\n"
         "点“是”允许，点“否”拒绝。"},
};

}  // namespace

// The table does not change once built, so several threads may read it at the same time. The
// reference stays valid until static objects are destroyed at exit.
const messageTable& messages() {
  // The lambda runs on the first call only, and C++ makes other threads that arrive meanwhile wait
  // until the table is complete. Being built at first use, it does not depend on the order in
  // which the statics of other source files are set up.
  static const messageTable table = [] {
    messageTable t;
    // Each row becomes one entry that maps the four codes to its texts: under "quit", "en" leads
    // to "Quit Quillmarsh" and "zh" to "退出 Quillmarsh". These codes must be the ones setUiLang
    // accepts and langFromLangId returns; with a different spelling here, tr would miss the
    // language and answer in English. emplace does not overwrite, so a second row with a key
    // already used would not replace the first one's texts.
    for (const auto& r : rows)
      t.emplace(r.key, std::map<std::string, std::string>{
                           {"en", std::string(r.en)}, {"th", std::string(r.th)}, {"ja", std::string(r.ja)}, {"zh", std::string(r.zh)}});
    return t;
  }();
  return table;
}

// Chooses among the languages that have texts. Each result is a code setUiLang accepts, so it can
// be passed straight on, and it is a view of a literal, so it stays valid.
std::string_view langFromLangId(std::uint16_t langId) {
  // The low ten bits of a Windows language id are the primary language; the six above them, the
  // regional variant, are masked off. 0x0411 becomes 0x11 and gives Japanese, 0x041E becomes 0x1E
  // and gives Thai.
  switch (langId & 0x3FF) {
    // 0x0404 (Taiwan) and 0x0804 (mainland China) both come down to 0x04, so both get the
    // Simplified Chinese texts, the only Chinese ones in rows.
    case 0x04: return "zh";
    case 0x11: return "ja";
    case 0x1E: return "th";
    // US English, 0x0409, comes down to 0x09 and lands here, as does a language without texts,
    // such as French (0x040C), and an id of 0.
    default: return "en";
  }
}

// One of the four codes, never an empty view. A view taken before a later setUiLang stays valid
// but goes on naming the old language.
std::string_view uiLang() { return current; }

// Takes a code only when it matches byte for byte. "EN", "zh-CN" or an empty code leaves the
// language as it was, so the current one is always a language that rows has texts for. The refusal
// is silent: a caller that needs to know can compare uiLang() with what it asked for.
void setUiLang(std::string_view code) {
  // What gets stored is known, the literal, and not code: the characters behind code belong to the
  // caller and may be gone after the call, while current is read long after it.
  for (std::string_view known : {"en", "th", "ja", "zh"})
    if (code == known) current = known;
}

// Looks for the key first and the language second, with a fallback for each miss. With the table
// from messages(), "quit" in "ja" gives "Quillmarsh を終了", in "fr" it gives the English "Quit
// Quillmarsh", and the unknown key "quti" gives "quti". Placeholders such as {version}, {path},
// {folder} and {code} come back unfilled, so replacing them is left to the caller, and the four
// texts of a row must spell them alike. The result is a copy, which can be edited and can outlive
// the table.
std::string tr(const messageTable& table, std::string_view lang, std::string_view key) {
  auto entry = table.find(key);
  // A key without an entry comes back as itself, so a misspelled key, or one whose row was
  // removed, shows up as its name instead of a blank.
  if (entry == table.end()) return std::string(key);
  auto& texts = entry->second;
  // A text that is present but empty counts as found and is returned as it is; only a missing
  // language goes on to English. The comparison is exact, so "JA" counts as missing.
  if (auto t = texts.find(std::string(lang)); t != texts.end()) return t->second;
  // A table passed in by a caller needs an "en" text under each key for this fallback to work; the
  // one from messages() has it.
  if (auto t = texts.find("en"); t != texts.end()) return t->second;
  // Reached only when an entry has neither the language nor English, which does not happen with
  // the table messages() builds.
  return {};
}

// Reads the language at the moment of the call. A text fetched earlier and kept, in a menu for
// example, stays in the old language after setUiLang until it is asked for again. The first call
// may also be the one that builds the table.
std::string tr(std::string_view key) { return tr(messages(), uiLang(), key); }

}  // namespace qm
