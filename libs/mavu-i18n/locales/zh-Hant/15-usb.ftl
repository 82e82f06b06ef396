# USB 重新導向、macOS USB 輔助程式、轉交鍵盤或滑鼠、共用元件的安裝。

## 工作階段視窗中的 USB 選單

sess-usb = USB 裝置
sess-usb-none = 沒有 USB 裝置
sess-usb-plugging = 正在連接…
sess-usb-menu = USB
sess-usb-in-use = 正在遠端電腦上使用
sess-usb-show-input = 顯示鍵盤和滑鼠
sess-usb-input-note = 鍵盤和滑鼠無須連接即可使用
# 開始安裝 USB 元件的選單項目。
sess-usb-setup = { ext-install }…
sess-usb-failed = 無法連接 USB 裝置：{ $error }

## USB 重新導向

usb-bad-device = 無法使用該 USB 裝置
usb-unsupported-host = 遠端電腦目前尚無法接入 USB 裝置
usb-no-driver = 遠端電腦上未安裝 USB 驅動程式
# $error：發生錯誤的原因。
usb-attach-failed = 遠端電腦無法連接該 USB 裝置：{ $error }
usb-share-failed = 無法共用該 USB 裝置：{ $error }
usb-no-server = 這台電腦上的 USB 服務未執行：{ $error }
usb-refused-view-only = 僅檢視模式下無法連接 USB 裝置

## macOS USB 輔助程式

usb-setup-title = { usb-helper }
usb-setup-body = 若要共用 USB 裝置，{ brand }需要安裝一個輔助程式。系統會要求您輸入管理者密碼。
usb-setup-not-now = 現在不要
usb-setup-continue = 繼續
# 顯示在系統的管理者密碼提示中。
usb-setup-admin-prompt = { brand }想要安裝其 USB 輔助程式。
usb-setup-failed = 無法安裝 USB 輔助程式：{ $error }
usb-volume-title = 請先退出磁碟
# $helper：輔助程式的名稱（usb-helper）。
usb-volume-body = 此磁碟正在這台 Mac 上使用。請在 Finder 中將其退出，讓{ $helper }可以共用它。
# $device：USB 裝置。
usb-in-use = 「{ $device }」正被其他 App 使用
# 輔助程式的名稱。
usb-helper = { brand }增強元件
usb-helper-remove = 移除增強元件

## 轉交鍵盤或滑鼠

usb-input-title = 要轉交「{ $device }」嗎？
usb-input-body = 它連接到遠端電腦期間，無法在這台電腦上使用。
usb-input-last-keyboard = 這是您唯一的鍵盤。連線結束後即可恢復使用。
usb-input-last-mouse = 這是您唯一的滑鼠。連線結束後即可恢復使用。

## 共用元件的安裝
## 某些功能需要在遠端電腦上安裝的額外元件。

ext-install = 安裝
ext-repair = 修復
ext-enable = 啟用
ext-mac = 適用於 macOS
ext-win = 適用於 Windows
ext-repaired = 已修復
ext-remove = 移除
ext-ask-boost = 更穩定的 Wi-Fi 需要在遠端電腦上安裝額外元件。
ext-ask-usb = 共用 USB 裝置需要在遠端電腦上安裝額外元件。
ext-ask-pad = 遊戲控制器需要在遠端電腦上安裝額外元件。
ext-invite = 請遠端電腦前的人安裝它。
ext-sent = 已向遠端電腦傳送要求
ext-tradeoff = 此元件以系統權限執行。您可以隨時將其移除。
ext-need = 需要額外元件
ext-ready = 就緒
ext-ask-install = 對方要求您為{ brand }安裝一個額外元件
ext-pad-missing = 未安裝遊戲控制器元件
ext-usb-missing = 未安裝 USB 元件
ext-keys = 特殊按鍵
ext-ime = 輸入法
