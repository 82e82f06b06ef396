# 手機和平板電腦 App。

## 共用 App 核心的錯誤

ffi-bad-server = 伺服器位址無效
ffi-bad-device-id = 裝置 ID 無效
ffi-sign-in-first = 請先登入
ffi-not-my-device = 此裝置不在您的帳號中
ffi-enter-email-password = 請輸入電子郵件和密碼
ffi-enter-code = 請輸入驗證碼
ffi-no-approver = 您的其他裝置都未上線，無法核准此操作
# $provider：要求使用的登入提供者。
ffi-unknown-provider = 不明的登入提供者：{ $provider }
ffi-oauth-gone = 登入已中斷，請重新開始
ffi-feedback-empty = 請先填寫意見回饋
# $max：允許的最多字元數。
ffi-feedback-too-long = 意見回饋最多 { $max } 個字元

## 工作階段畫面

phone-hide-keyboard = 隱藏鍵盤
phone-photos = 照片
phone-share = 分享

## 裝置清單

phone-dev-connected = 已連線
phone-dev-empty-title = 尚無裝置
phone-dev-empty-note = 在電腦上安裝{ brand }並使用同一個帳號登入，即可在這裡看到該電腦。
phone-dev-connect-by-id = 以 ID 連線

## 這台手機正在裝置上使用的功能

# $device：電腦。
phone-use-title = 正在「{ $device }」上使用
phone-use-remote = 遠端控制
phone-use-ports = 連接埠轉送
phone-use-end = 結束
phone-use-end-all = 全部結束
phone-use-note = 在這裡結束連線，也會在電腦上將其關閉。
# $count：使用中的連線數。
phone-use-menu = 使用中（{ $count }）
# $name：使用中的功能，例如「連接埠轉送」。
phone-use-end-confirm = 要結束{ $name }嗎？
phone-use-end-body = 「{ $device }」上的{ $name }將會結束。
phone-use-end-all-confirm = 要結束所有連線嗎？
phone-use-end-all-body = 與「{ $device }」的所有連線（{ $count } 個）都將結束。
# 放在清單各項目之間。
phone-use-sep = { "、" }

## 觸控和滑鼠模式

phone-mode-touch-note = 觸控模式：點一下要按的位置
phone-mode-mouse-note = 滑鼠模式：像在觸控式軌跡板上一樣移動指標
phone-mode-to-touch = 切換到觸控模式
phone-mode-to-mouse = 切換到滑鼠模式
