# 主應用程式：鎖定密碼、連線記錄、這台電腦作為主機端、更新。

## 鎖定密碼
## 用於保護這台電腦上應用程式設定的密碼。

lock-wrong-password = 鎖定密碼錯誤
lock-current-wrong = 目前的鎖定密碼錯誤
lock-save-failed = 無法儲存鎖定密碼
lock-locked = { brand }已鎖定
lock-password = 鎖定密碼
lock-unlock = 解鎖
# $seconds：距離允許再次嘗試的時間。
lock-wait = 嘗試次數過多，請等待 { $seconds } 秒
lock-forgot = 忘記密碼了嗎？
lock-title-set = 設定鎖定密碼
lock-title-change = 變更鎖定密碼
lock-title-disable = 關閉鎖定密碼
lock-title-forgot = 忘記鎖定密碼
# $min：最少字元數。
lock-hint-new = 新密碼（至少 { $min } 個字元）
lock-hint-repeat = 再次輸入新密碼
lock-hint-current = 目前的密碼
lock-hint-new-password = 至少 { $min } 個字元
lock-set-caption = 鎖定密碼可防止其他人在這台電腦上開啟{ brand }並變更其設定。
lock-forgot-body = 鎖定密碼無法復原。若要重設，請在這台電腦上登出您的帳號。
lock-sign-out-body = 登出會移除鎖定密碼，並將這台電腦從您的帳號移除。之後您可以重新登入。
lock-ok = 確定
lock-reset-sign-out = 登出並重設
lock-too-short = 鎖定密碼至少需要 { $min } 個字元
lock-on = 鎖定密碼已開啟
lock-turn-off = 關閉
lock-change = 變更
lock-set = 設定
lock-notify-connections = 鎖定期間有連線時通知我
lock-security-note = 鎖定密碼用於保護此應用程式的設定，無法取代連線密碼。

## 連線記錄

log-not-me-own = 如果這不是您本人，請變更帳號密碼，並移除您不認得的裝置。
# $peer：相關的裝置。
log-not-me-removed = 已將「{ $peer }」從您的帳號移除
log-not-me-disconnected = 已中斷「{ $peer }」的連線
# $via：獲准的方式，例如「臨時密碼」。
log-other-account-via = 其他帳號 · { $via }
log-not-me = 這不是我
log-title = 連線記錄
log-show-all = 顯示全部
log-load-more = 載入更多
log-demo-office = 辦公室電腦
log-remove-title = 要從您的帳號移除「{ $peer }」嗎？
log-remove-body = 該裝置將會登出，在重新登入之前無法使用您的帳號。
# $host：它所連線的裝置。
log-disconnect-title = 要中斷「{ $peer }」的連線嗎？
log-disconnect-body-fixed = 它仍可使用固定密碼連線到「{ $host }」。請變更該密碼以阻止其連線。
log-disconnect-body = 它與「{ $host }」的連線將立即結束。
log-empty = 尚無連線
log-other-account = 其他帳號
log-ending = 正在結束…
log-ongoing = 進行中
# 記錄項目的日期和時間。$month：1 到 12；$day：當月的第幾天；$time：例如 14:05。
log-when =
    { $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
# 含年份的日期和時間，用於往年的項目。
log-when-year =
    { $year }年{ $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
log-duration-under-minute = 不到 1 分鐘
log-duration-minutes = { $minutes } 分鐘
log-duration-hours = { $hours } 小時
log-duration-hours-minutes = { $hours } 小時 { $minutes } 分鐘

## 這台電腦作為主機端：狀態

hp-off = 遠端存取已關閉
hp-controlled-by = 正由「{ $peer }」控制
hp-viewed-by = 正由「{ $peer }」檢視
# $count：連線到這台電腦的連線數。
hp-connections = { $count } 個連線
hp-no-server = 無法連上伺服器
hp-update-required = 需要更新
hp-ready = 已準備好接受連線
# $name：檔案；$place：place-desktop 或 place-downloads。
hp-file-received = 已將「{ $name }」接收到{ $place }
hp-no-response = 背景服務沒有回應
hp-fixed-saved = 固定密碼已儲存
hp-fixed-cleared = 固定密碼已移除
hp-no-agent = 背景服務未執行
hp-on-connecting = 正在開啟…
hp-turned-off = 遠端存取已關閉

## 這台電腦作為主機端：macOS 權限

hp-perm-screen = 螢幕錄製
hp-perm-accessibility = 輔助使用
hp-perm-missing = 尚未允許
hp-perm-ok = 已允許
hp-open-settings = 開啟系統設定
hp-perm-screen-add = 如果清單中沒有{ brand }，請按一下「+」將其加入。

## 這台電腦作為主機端：未連線到伺服器

hp-connecting = 正在連線到伺服器…
hp-why-network = 請確認這台電腦已連上網路
hp-why-server = 伺服器可能暫時無法使用
hp-why-proxy = Proxy 或防火牆可能封鎖了連線
hp-why-update = 此版本可能太舊，請更新{ brand }
hp-retrying = 正在重試…
hp-turn-on = 開啟

## 更新

# 用於螢幕截圖的範例版本說明。
upd-demo-notes = 連線速度更快，並修正了若干錯誤。
# $percent：0 到 100。
upd-downloading = 正在下載… { $percent }%
upd-installing = 正在安裝更新…
upd-installing-tip = 完成後{ brand }會自動重新啟動。
upd-failed-restored = 更新失敗，已還原為先前的版本
upd-failed = 更新失敗
upd-installed = 已安裝更新
upd-reopen = 重新開啟{ brand }
upd-reopen-tip = 重新開啟以開始使用新版本
upd-available = 有可用的更新
upd-install-title = 要安裝更新嗎？
# $version：新版本。
upd-install-body = 版本 { $version } 已可安裝。
upd-install-closes = 已開啟的連線將會關閉。
upd-install-restart = 安裝並重新啟動
upd-new-version = 新版本 { $version }
upd-update = 更新
upd-required-title = 需要更新
upd-later = 稍後
# 標題列中的小標記。
upd-pill = 更新
upd-apply-tip = 按一下以安裝更新
upd-service-not-running = 背景服務未執行，因此無法安裝更新
upd-checking = 正在檢查更新…
upd-updated-to = 已更新至 { $version }
upd-update-to = 更新至 { $version }
upd-check-failed = 無法檢查更新
upd-up-to-date = { brand }已是最新版本
upd-check = 檢查更新
upd-auto = 自動安裝更新
upd-auto-tip = 更新會在沒有人連線時安裝
upd-failed-error = 更新失敗：{ $error }
upd-no-confirmation = 更新未回報已完成
upd-windows-by-service = 在 Windows 上，由背景服務安裝更新
