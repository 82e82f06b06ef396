# 主應用程式：共用詞彙（按鈕、選單項目）和語言設定。

## 語言和診斷設定

settings-language = 語言
settings-language-system = 與系統相同
settings-diagnostics = 診斷
settings-diagnostics-note = 傳送匿名當機報告，協助改善{ brand }

## 系統匣和選單列選單

tray-open = 開啟{ brand }
tray-service-not-running = 背景服務未執行
tray-copy-id = 複製裝置 ID
# $id：這台電腦的裝置 ID。
tray-copy-id-value = 複製裝置 ID（{ $id }）
tray-lock-now = 立即鎖定
tray-quit = 結束{ brand }
# $count：已開啟的轉送數量。
tray-ports = 連接埠轉送（已開啟 { $count } 個）
tray-ports-off = 連接埠轉送已關閉
tray-quit-ports = 結束並停止連接埠轉送
# $place：在 Mac 上為「menubar」，其他系統為「tray」。
tray-ports-kept =
    連接埠轉送會繼續執行。{ brand }會保留在{ $place ->
        [menubar] 選單列
       *[tray] 系統匣
    }中。

## 按鈕和其他共用詞彙

ui-cancel = 取消
ui-close = 關閉
ui-retry = 重試
ui-got-it = 知道了
ui-more = 更多
ui-back = 返回
ui-rename = 重新命名
ui-search = 搜尋
ui-remove = 移除
ui-open = 開啟
ui-deny = 拒絕
ui-allow = 允許
ui-disconnect = 中斷連線
ui-reconnect = 重新連線
ui-settings = 設定
ui-my-devices = 我的裝置
ui-this-device = 此裝置
# $error：發生錯誤的原因。
ui-failed = 失敗：{ $error }
ui-cancelled = 已取消
ui-connecting = 正在連線…
ui-view-only = 僅檢視
ui-download = 下載
ui-upload = 上傳
ui-sign-in = 登入
ui-sign-up = 註冊
ui-sign-out = 登出
ui-name = 名稱
ui-passwords-differ = 兩次輸入的密碼不一致
ui-copy = 複製
ui-copied = 已複製
ui-save = 儲存
ui-delete = 刪除
ui-connect = 連線
ui-done = 完成

## 有人連線時結束

# $count：連線到這台電腦的裝置數；$name：只有一台時該裝置的名稱。
quit-while-hosting =
    { $count ->
        [1] 「{ $name }」已連線到這台電腦。結束會中斷其連線。
       *[other] 有 { $count } 台裝置已連線到這台電腦。結束會中斷它們的連線。
    }
