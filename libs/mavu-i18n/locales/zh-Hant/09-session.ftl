# 主應用程式：遠端工作階段視窗（工具列、選單、傳輸清單、連線面板）。

## 工作階段期間的提示

# $name：資料夾名稱。
sess-folder-name = { $name }（資料夾）
sess-control-requested = 已要求取得控制權…
sess-waiting-confirm = 正在等待對方確認…
sess-control-granted = 您現在擁有控制權
sess-privacy-on = 隱私螢幕已開啟：遠端電腦前的人只會看到黑畫面
sess-virtual-display-error = 虛擬顯示器發生問題：{ $error }
# $reason：透過帳號連線失敗的原因。
sess-account-fallback = 無法透過您的帳號連線（{ $reason }），改用密碼連線
sess-quality-lowered = 網路速度較慢，已降低畫質
sess-quality-recovering = 網路狀況已改善，正在提高畫質…
sess-network-poor-notice = 網路狀況不佳，畫面可能會延遲
sess-pick-folder-title = 選擇要傳送的資料夾
sess-pick-files-title = 選擇要傳送的檔案
sess-host-updating = 遠端電腦正在更新{ brand }…
sess-reconnecting-network = 網路已變更，正在重新連線…

## 用於螢幕截圖的範例項目

sess-demo-file-report = 季度報告.pdf
sess-demo-folder = 專案檔案
sess-demo-no-answer = 對方沒有回應
sess-demo-photos = 假期照片
sess-demo-long-name = 一個名稱長到完全無法在此清單中完整顯示的檔案.mov
sess-demo-recording = 螢幕錄影.mov

## 統計資訊浮層
## 數字已經格式化；ms 表示毫秒。

sess-stats-latency = 延遲 { $p50 } ms · p95 { $p95 } ms
# $decode：解碼時間；$lost：遺失的影格；$fixed：修復的影格。
sess-stats-decode = 解碼 { $decode } ms · 遺失 { $lost } · 修復 { $fixed }
# $size：例如 1920×1080；$native：遠端螢幕的原生尺寸。
sess-stats-picture = 畫面 { $size }
sess-stats-picture-native = 畫面 { $size }（原生 { $native }）
sess-stats-host = 擷取 { $capture } ms · 編碼 { $encode } ms · { $fps } fps
# $mbps：位元速率上限；$qp：量化參數；$shown：每秒顯示的影格數。
sess-stats-cap = 上限 { $mbps } Mbit/s · QP { $qp } · 顯示 { $shown } fps
sess-stats-audio = 音訊緩衝 { $buffer } ms · 補償 { $concealed } · 欠載 { $underruns }
sess-confirm-code-hint = 請確認對方螢幕上顯示的是相同的代碼

## 工具列

sess-fullscreen = 全螢幕
sess-fullscreen-exit = 結束全螢幕
sess-screen = 螢幕
# $n：螢幕編號。
sess-screen-n = 螢幕 { $n }
sess-quality = 畫質
sess-keys = 按鍵
sess-files = 檔案
sess-sound = 聲音
sess-display-tip = 顯示器 { $n } · { $size }
sess-sound-on = 聲音已開啟
sess-sound-off = 聲音已關閉
sess-remote-sound-on = 遠端電腦聲音已開啟
sess-remote-sound-off = 遠端電腦聲音已關閉
sess-end-tip = 結束連線
sess-fold-toolbar = 隱藏工具列
sess-show-toolbar = 顯示工具列
sess-reconnecting = 正在重新連線…
sess-reconnecting-tag = 正在重新連線
sess-privacy = 隱私螢幕
sess-waiting-approval = 正在等待核准…
sess-resume-control = 取得控制權
sess-old-host-no-switch = 遠端電腦的版本無法在檢視和控制之間切換
sess-resume-tip-account = 重新取得此裝置的控制權
sess-resume-tip = 要求對方讓您取得控制權

## 螢幕選單

sess-display-n = 顯示器 { $n }
sess-display-n-primary = 顯示器 { $n }（主要）
sess-display-all = 所有顯示器
sess-add-virtual = 新增虛擬顯示器
sess-virtual-unsupported = 遠端電腦不支援虛擬顯示器
sess-add-virtual-tip = 在遠端電腦上新增一個只有您看得到的螢幕
# $count：現有的虛擬顯示器數量。
sess-remove-virtual =
    { $count ->
        [1] 移除虛擬顯示器
       *[other] 移除所有虛擬顯示器
    }
sess-privacy-tip = 將遠端螢幕變暗並封鎖其鍵盤和滑鼠，讓那裡的人無法觀看或干擾

## 按鍵選單

sess-send-cad = 傳送 Ctrl+Alt+Del
sess-ime = 輸入法
sess-ime-local-tip = 使用此裝置的輸入法輸入
sess-ctrl-as-cmd = 將 Ctrl 當作 ⌘ Command 使用
sess-ctrl-as-cmd-tip = 此鍵盤上的 Ctrl 在遠端 Mac 上會當作 ⌘ Command 使用
sess-ime-remote = 遠端輸入法
sess-ime-remote-tip = 使用遠端電腦的輸入法輸入
sess-view-only-tip-account = 您目前僅在檢視，隨時可以取得控制權。
sess-view-only-tip = 您目前僅在檢視。請要求對方讓您取得控制權。
sess-allow-shortcuts = 傳送系統快速鍵
sess-allow-shortcuts-tip = Alt+Tab 等快速鍵會傳送到遠端電腦，而不是作用於本機

## 檔案選單和傳輸清單

sess-send-files = 傳送檔案…
sess-send-files-tip = 將檔案複製到遠端電腦
sess-send-folder = 傳送資料夾…
sess-file-window = 檔案傳輸視窗
sess-file-window-tip = 瀏覽兩台電腦上的檔案，並在兩者之間複製
# $count：正在進行的傳輸數。
sess-running-count = { $count } 個傳輸進行中
# $count：失敗的傳輸數。
sess-failed-count = { $count } 個傳輸失敗
sess-transfers = 傳輸
sess-open-folder = 開啟資料夾
sess-clear-finished = 清除已完成項目

## 畫質選單

sess-health-good = 連線良好
sess-health-fair = 連線普通
sess-health-poor = 連線不佳
sess-preset-recommended = 建議
# $res：解析度，例如 1080p；$fps：每秒影格數。
sess-res-fps = { $res } · { $fps } fps
sess-original-res = 原始解析度
sess-quality-game = 遊戲模式
sess-steady-wifi = 更穩定的 Wi-Fi
sess-boost-check = 正在檢查是否可以開啟…
# $height：畫面高度（像素），例如 1080。
sess-res-max = 最高 { $height }p
sess-resolution = 解析度
sess-frame-rate = 影格速率
sess-bitrate-cap = 位元速率上限
sess-fps-value = { $fps } fps

## 傳輸項目

sess-paused-network = 已暫停，正在等待網路
sess-preparing = 正在準備…
# $time：例如「2 分 5 秒」。
sess-time-left = 剩餘 { $time }
# $size：例如「12 MB」；$folder：存放位置。
sess-sent-to = 已將 { $size } 傳送到 { $folder }
sess-downloaded = 已下載 { $size }
sess-failed = 失敗
# 時間長度：$h 小時、$m 分鐘、$s 秒。
sess-dur-hm = { $h } 小時 { $m } 分
sess-dur-ms = { $m } 分 { $s } 秒
sess-dur-s = { $s } 秒

## 連線面板

sess-path-proxy = 經由本機 Proxy
sess-path-lan = 在區域網路上直連
sess-path-ipv6 = 透過 IPv6 直連
sess-path-punched = 穿越路由器直連
sess-path-relay = 經由中繼伺服器
sess-link-tip = 此裝置連上遠端電腦的方式
# $path：某個 sess-path- 文字；$note：更多細節。
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = 為保持畫面流暢，已自動降低解析度
sess-auto-720 = 自動（最高 720p）
sess-row-latency = 延遲
sess-row-bitrate = 位元速率
sess-row-addr = 位址
sess-row-connected = 已連線時間
sess-row-latency-p95 = 延遲（p95）
sess-row-decode = 解碼
sess-row-remote-screen = 遠端螢幕
sess-row-capture-encode = 擷取 / 編碼
sess-row-send-fps = 傳送影格數
sess-row-qp = 量化參數（QP）
sess-row-loss = 封包遺失率
sess-row-audio-buffer = 音訊緩衝
sess-row-audio-fix = 音訊修復
sess-less = 較少
sess-more = 更多
sess-show-stats = 顯示統計資訊
sess-show-stats-tip = 在螢幕上顯示連線的技術細節
