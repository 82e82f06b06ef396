# 主機端的檔案傳輸、控制端的傳輸。

## 主機端的檔案傳輸
## 檔案操作失敗時由主機端傳送給控制端。

files-not-connected = 未連線到遠端電腦
files-old-host = 遠端電腦需要較新版本的{ brand }才能執行此操作
files-old-host-mkdir = 遠端電腦需要較新版本的{ brand }才能建立資料夾
files-refused-view-only = 僅檢視模式下無法傳輸檔案
files-refused-receive = 對方不接收檔案
files-refused-browse = 對方不允許瀏覽和下載其檔案
# $path：主機端上的路徑。
files-bad-path = 不支援的路徑：{ $path }
files-cannot-open = 無法開啟 { $path }
files-not-a-file = 不是檔案：{ $path }
files-not-a-folder = 不是資料夾：{ $path }
files-resume-beyond-end = 續傳位置超出檔案結尾
files-shrank-while-sending = 檔案在傳送期間變小了
# $name：遭拒的名稱。
files-bad-name = 檔案名稱無效：{ $name }
files-bad-folder-name = 資料夾名稱無效
files-name-taken = 已有同名的檔案或資料夾
files-cannot-make-folder = 無法建立資料夾 { $path }
files-folder-missing = 資料夾不存在：{ $path }
files-cannot-create-path = 無法建立 { $path }
files-cannot-write = 無法寫入 { $path }

## 主機端檔案清單的起點

files-root-desktop = 桌面
files-root-documents = 文件
files-root-documents-mac = 文件
files-root-downloads = 下載
files-root-home = 個人專屬資料夾
files-root-disk = 磁碟（/）
# $drive：Windows 磁碟機代號，例如 C:
files-root-local-disk = 本機磁碟（{ $drive }）

## 控制端的傳輸

transfer-cancelled = 已取消
transfer-clipboard = 剪貼簿
# 傳輸名稱後的標籤。$name：檔案或資料夾。
transfer-tag-clipboard = { $name }（剪貼簿）
transfer-tag-download = { $name }（下載）
# $name：資料夾；$count：其中的檔案數。
transfer-folder-label = { $name }（{ $count } 個檔案）
transfer-not-resumed = 無法續傳，已重新開始傳輸
transfer-interrupted = 傳輸已中斷
# $max：一次最多允許的檔案數。
transfer-too-many-files = 檔案過多：一次最多 { $max } 個
transfer-empty-folder = 資料夾是空的
transfer-cannot-open-error = 無法開啟 { $path }：{ $error }
transfer-old-host-into = 遠端電腦的版本無法將檔案接收到指定的資料夾
transfer-old-host-folders = 遠端電腦的版本無法傳輸資料夾
transfer-old-host-download-folder = 遠端電腦的版本無法下載資料夾
transfer-old-host-resume = 遠端電腦的版本無法續傳
transfer-changed-while-sending = 檔案在傳送期間有所變更
transfer-not-confirmed = 遠端電腦未確認已收到檔案
# $size：上限，例如「4 GB」。
transfer-folder-too-big = 資料夾過大（超過 { $size }）
transfer-clipboard-too-big = 複製的檔案過大（超過 { $size }）
transfer-remote-clipboard-too-big = 在遠端電腦上複製的檔案過大（超過 { $size }）
transfer-cannot-stage = 無法準備要貼上的檔案：{ $error }
transfer-shrank-on-host = 檔案在傳送期間於遠端電腦上變小了
transfer-cannot-create-file = 無法建立檔案
transfer-too-much-data = 收到的資料超出檔案大小
# $got：已收到的量；$size：檔案大小。
transfer-download-interrupted = 下載在完成 { $got }/{ $size } 後停止
