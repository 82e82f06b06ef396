# 主應用程式：我的裝置和連接埠轉送。

## 導覽和我的最愛

nav-assist = 遠端協助
fav-title = 我的最愛
fav-add = 加入我的最愛
fav-remove = 從我的最愛移除
fav-forget-password = 忘記已儲存的密碼

## 我的裝置：清單

dev-no-match = 沒有符合搜尋條件的裝置
dev-badge-more = 更多
# 裝置卡片上顯示的進入方式。
dev-entry-files = 檔案
dev-entry-view = 檢視
dev-entry-ports = 連接埠
# $label：上述其中一個入口；$count：已開啟的數量。
dev-entry-with-count = { $label }（{ $count }）
dev-copy-id = 複製裝置 ID
dev-remove-from-account = 從帳號移除
dev-change-fixed-password = 變更固定密碼
dev-set-fixed-password = 設定固定密碼
dev-hosting-off = 遠端存取已關閉
dev-hosting-on = 遠端存取已開啟
dev-signed-out-note = 登入後即可在此查看您帳號中的裝置。
dev-sign-in-up = 登入或註冊
# $total：帳號中的裝置數量。
dev-count = { $total } 台裝置
# $total：裝置數量；$online：其中上線的數量。
dev-count-online = { $total } 台裝置 · { $online } 台上線
dev-refreshing = 正在重新整理…
dev-refresh = 重新整理
dev-offline = 離線
dev-online = 上線
dev-checking = 正在檢查…
dev-status-unknown = 狀態不明
dev-show-window = 顯示視窗
dev-show-all-count = 顯示全部（{ $count }）
# $count：此裝置已開啟的連接埠轉送數量。
dev-ports-open = 已轉送 { $count } 個連接埠
dev-empty-note = 使用您的帳號登入的裝置會顯示在這裡。

## 我的裝置：裝置詳細資訊

dev-config = 規格
dev-info-model = 型號
dev-info-system = 系統
dev-info-cpu = 處理器
dev-info-gpu = 顯示卡
dev-info-memory = 記憶體
dev-info-screens = 顯示器
dev-info-mac = MAC 位址
dev-info-hostname = 電腦名稱
dev-info-version = { brand }版本
# 放在清單各項目之間，例如兩個顯示器尺寸之間。
dev-list-separator = { "、" }
# $name：裝置名稱。
dev-remove-title = 要從您的帳號移除「{ $name }」嗎？
dev-remove-body = 該裝置仍會保持安裝，但在重新登入之前不會再顯示於您的帳號中。
# $peer：與其連線的裝置。
dev-in-use = 正由 { $peer } 使用中
# $device：要結束其連線的裝置。
dev-end-failed = 無法結束「{ $device }」上的連線
dev-end-update = 請更新「{ $device }」上的{ brand }，以便從這裡結束其連線
dev-end-offline = 「{ $device }」目前離線
dev-end-gone = 該連線已經結束
dev-details = 詳細資訊

## 我的裝置：手機和平板電腦

dev-phones = 手機和平板電腦
dev-control-only = 可控制其他裝置，但無法被控制
dev-phone-note = 您帳號中的手機和平板電腦可以控制您的電腦，但它們本身無法被控制。
# $date：上次使用的時間。
dev-phone-last = 上次使用：{ $date }
dev-remove-phone-body = 這台手機或平板電腦將登出您的帳號。

## 連接埠轉送：預設組合和範例

pf-preset-rdp = 遠端桌面（RDP）
pf-preset-web = 網頁
pf-preset-web-port = 網頁（連接埠 { $port }）
pf-demo-screen-sharing = 螢幕共享
pf-demo-nas = NAS 管理頁面
pf-test-rule = 測試轉送（連接埠 { $port }）
# 使用者未命名的轉送所使用的名稱。
pf-default-name = 連接埠 { $port }
pf-open-browser = 在瀏覽器中開啟
pf-open-screen-sharing = 開啟螢幕共享
pf-open-rdp = 開啟遠端桌面
# $target：遠端的位址和連接埠；$device：遠端裝置；$local：這台電腦上的位址。
pf-sentence = 「{ $device }」上的 { $target } 可透過這台電腦上的 { $local } 使用
# $address：要連線的本機位址。
pf-hint-rdp-mac = 在 Windows App（Microsoft 遠端桌面）中新增電腦 { $address }
pf-hint-rdp-win = 在「遠端桌面連線」中連線到 { $address }
pf-hint-ssh = 連線指令：ssh -p { $port } localhost
pf-hint-vnc = 在 VNC 檢視器中連線到 { $address }

## 連接埠轉送：單一裝置的頁面

pf-page-intro = 像在這台電腦上執行一樣使用「{ $name }」上的服務。
pf-page-info = 只要此應用程式保持開啟且遠端裝置上線，轉送的連接埠即可使用。
pf-idle = 未使用
# $route：網路路徑，例如「P2P（IPv6）」。
pf-connected = 已連線 · { $route }
# $ms：往返時間（毫秒）。
pf-connected-rtt = 已連線 · { $route } · { $ms } 毫秒
pf-update-host = 無法更新遠端裝置：{ $error }
pf-retrying = 正在重試…
pf-add = 新增轉送
pf-device-offline = 裝置離線
pf-empty = 尚無轉送的連接埠
# $name：預設組合名稱；$port：其連接埠。
pf-add-preset-tip = 轉送{ $name }（連接埠 { $port }）
pf-off = 已關閉
pf-waiting = 正在等待裝置…
pf-paused = 「{ $device }」離線，已暫停
pf-resume = 繼續
pf-ready = 就緒
# $count：開啟的連線數；$down 和 $up：已接收和已傳送的資料量，已格式化。
pf-traffic = { $count } 個連線 · ↓ { $down } · ↑ { $up }
pf-edit = 編輯
pf-turn-off = 關閉
pf-turn-on = 開啟
pf-copy-local = 複製本機位址
pf-delete-title = 要刪除「{ $name }」嗎？

## 連接埠轉送：新增和編輯

pf-host-required = 請輸入遠端位址
pf-port-range = 請輸入 1 到 65535 之間的連接埠
pf-local-range = 請輸入 1 到 65535 之間的本機連接埠
pf-local-taken = 這台電腦上的連接埠 { $port } 已被使用
pf-edit-title = 編輯轉送
pf-add-title = 新增轉送
pf-custom = 自訂
pf-name-hint = 名稱（選填）
pf-remote-address = 遠端位址
pf-remote-address-tip = 遠端裝置所看到的位址。若服務就在該裝置本身上，請使用 localhost。
pf-remote-port = 遠端連接埠
pf-local-port = 本機連接埠
# $value：範例輸入。
pf-example = 例如：{ $value }
# $local：本機連接埠；$target：在遠端對應的目標。
pf-summary = localhost:{ $local } 至 { $target }

## 連接埠轉送：總覽和結束

pf-turn-all-off = 全部關閉
pf-overview-info = 連接埠轉送可讓這台電腦存取您遠端裝置上的服務。
pf-none-on = 沒有已開啟的轉送
# $count：已開啟的轉送數量。
pf-quit-title = 仍有 { $count } 個轉送處於開啟狀態
pf-quit-body = 結束應用程式會關閉連接埠轉送。您也可以讓應用程式在背景繼續執行。
pf-keep-running = 繼續執行
pf-quit-stop = 停止並結束
