; The installer's own texts in the program's four languages (NSIS brings the rest).
; $R0 in "downgrade" is the installed version.
LangString desktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString desktopShortcut ${LANG_THAI} "ทางลัดบนเดสก์ท็อป"
LangString desktopShortcut ${LANG_JAPANESE} "デスクトップのショートカット"
LangString desktopShortcut ${LANG_SIMPCHINESE} "桌面快捷方式"

LangString removeData ${LANG_ENGLISH} "Also remove my game data"
LangString removeData ${LANG_THAI} "ลบข้อมูลเกมของฉันด้วย"
LangString removeData ${LANG_JAPANESE} "ゲームのデータも削除する"
LangString removeData ${LANG_SIMPCHINESE} "同时删除我的游戏数据"

LangString running ${LANG_ENGLISH} "Quillmarsh is running. Close it, then press Retry."
LangString running ${LANG_THAI} "Quillmarsh กำลังทำงานอยู่ ปิดโปรแกรมก่อนแล้วลองอีกครั้ง"
LangString running ${LANG_JAPANESE} "Quillmarsh が実行中です。終了してから「再試行」を押してください。"
LangString running ${LANG_SIMPCHINESE} "Quillmarsh 正在运行。请先关闭它，然后点“重试”。"

LangString downgrade ${LANG_ENGLISH} "A newer version of Quillmarsh ($R0) is installed. Replace it with version ${VERSION}?"
LangString downgrade ${LANG_THAI} "มี Quillmarsh เวอร์ชันที่ใหม่กว่า ($R0) ติดตั้งอยู่แล้ว ต้องการแทนที่ด้วยเวอร์ชัน ${VERSION} หรือไม่"
LangString downgrade ${LANG_JAPANESE} "より新しいバージョンの Quillmarsh（$R0）がインストールされています。バージョン ${VERSION} に置き換えますか？"
LangString downgrade ${LANG_SIMPCHINESE} "已安装较新版本的 Quillmarsh（$R0）。是否替换为 ${VERSION} 版本？"

LangString notReplaced ${LANG_ENGLISH} "The files in $INSTDIR could not be replaced. Nothing was changed."
LangString notReplaced ${LANG_THAI} "แทนที่ไฟล์ใน $INSTDIR ไม่สำเร็จ ไม่มีการเปลี่ยนแปลงใด ๆ"
LangString notReplaced ${LANG_JAPANESE} "$INSTDIR のファイルを置き換えられませんでした。何も変更されていません。"
LangString notReplaced ${LANG_SIMPCHINESE} "无法替换 $INSTDIR 中的文件。未做任何更改。"

LangString autoUpdate ${LANG_ENGLISH} "Keep Quillmarsh up to date"
LangString autoUpdate ${LANG_THAI} "อัปเดต Quillmarsh ให้เป็นเวอร์ชันล่าสุดอยู่เสมอ"
LangString autoUpdate ${LANG_JAPANESE} "Quillmarsh を常に最新の状態に保つ"
LangString autoUpdate ${LANG_SIMPCHINESE} "让 Quillmarsh 保持最新状态"

LangString anotherSetup ${LANG_ENGLISH} "Another Quillmarsh installer or uninstaller is running. Wait for it to finish, then try again."
LangString anotherSetup ${LANG_THAI} "โปรแกรมติดตั้งหรือถอนการติดตั้ง Quillmarsh อีกตัวกำลังทำงานอยู่ รอให้เสร็จก่อนแล้วลองอีกครั้ง"
LangString anotherSetup ${LANG_JAPANESE} "Quillmarsh の別のインストーラーまたはアンインストーラーが実行中です。終了するまで待ってから、もう一度お試しください。"
LangString anotherSetup ${LANG_SIMPCHINESE} "另一个 Quillmarsh 安装或卸载程序正在运行。请等待它完成后再试。"
