# 主應用程式：主畫面、設定、登入、系統匣和通知。

## 帳號：在新裝置上登入

acct-wait-approval-info = 請在已登入您帳號的裝置上核准此次登入。
acct-code-new-device = 這是一台新裝置。請輸入我們寄到您電子郵件的驗證碼。
acct-code-sign-up = 請輸入我們寄到您電子郵件的驗證碼以完成註冊。
acct-removed = 此裝置已從您的帳號移除
acct-host-left = 這台電腦已不在您的帳號中
acct-oauth-signing-in = 正在登入…
# $provider：登入提供者，例如 Google。
acct-oauth-continue = 請在瀏覽器中繼續使用 { $provider } 登入
acct-oauth-return = 完成後請回到這裡
acct-oauth-button = 使用 { $provider } 繼續
# 位於電子郵件表單和提供者按鈕之間。
acct-or = 或

## 系統匣和選單列

tray-still-running = { brand }仍在執行
tray-hidden-balloon = { brand }會在背景繼續執行，其他裝置仍可連線。
# $place：在 Mac 上為「menubar」，其他系統為「tray」；$this：「mac」或「pc」。
tray-note-body =
    { brand }會繼續在{ $place ->
        [menubar] 選單列
       *[tray] 系統匣
    }中執行，其他人仍可連線到{ $this ->
        [mac] 這台 Mac
       *[pc] 這台電腦
    }。按一下那裡的圖示即可開啟。
tray-hosting-on = 遠端存取已開啟

## 設定

# $place：在 Mac 上為「menubar」，其他系統為「tray」。
settings-close-to-tray =
    關閉視窗後在{ $place ->
        [menubar] 選單列
       *[tray] 系統匣
    }中繼續執行
settings-autostart = 這台電腦啟動時自動啟動{ brand }
settings-tab-general = 一般
settings-tab-security = 安全性
settings-tab-about = 關於
settings-share-wallpaper = 向遠端裝置顯示桌布
settings-appearance = 外觀
settings-theme-system = 與系統相同
settings-theme-light = 淺色
settings-theme-dark = 深色
settings-cmd-as-ctrl = 將 ⌘ Command 當作 Ctrl 使用
settings-cmd-as-ctrl-tip = 從這台 Mac 控制 Windows 或 Linux 電腦時，⌘ Command 會當作 Ctrl 使用，因此 ⌘C 和 ⌘V 可照常複製和貼上。
settings-host-permissions = 其他人可以在這台電腦上執行的操作
settings-identity = 裝置身分
settings-copy-identity = 複製身分金鑰
settings-logs = 記錄檔
settings-open-logs = 開啟記錄檔資料夾

## 主畫面：通知和視窗

# $name：正在登入的裝置。
home-login-request = 「{ $name }」想要登入您的帳號
home-login-request-sub = 只有在這是您自己的裝置時才允許
home-cert-renewing = 正在更新此裝置的憑證…
# 視窗標題。$name：遠端裝置。
home-title-files = { $name } 上的檔案
home-title-console = { $name } 上的主控台
home-title-view = 正在檢視 { $name }
home-title-control = 正在控制 { $name }
home-window-failed = 無法開啟視窗：{ $error }
home-enter-id = 請輸入裝置 ID
# $title：已關閉的視窗。
home-crashed = 「{ $title }」意外關閉
home-reopen = 重新開啟
home-crash-report = 要傳送當機報告嗎？
home-crash-report-sub = 報告能協助我們修正問題。其中不包含任何檔案或螢幕內容。
home-send = 傳送
home-dont-send = 不要傳送
home-settings-menu = 設定
home-sign-in-up = 登入或註冊
home-login-waiting = 正在等待核准…
home-login-confirm-email = 請查看您的電子郵件，確認是您本人
home-login-new-device = 新裝置：請確認是您本人
home-login-title = 登入{ brand }

## 主畫面：連線到遠端裝置

home-control-remote = 控制遠端裝置
home-password-optional-note = 若未輸入密碼，將請對方接受連線
home-device-id = 裝置 ID
home-password-optional = 密碼（選填）
home-trust-new-key = 信任新身分並連線
home-recent = 最近使用
home-remote-computer = 遠端電腦
home-recent-forget = 從最近使用中移除
home-recent-connect-saved = 使用已儲存的密碼連線
home-recent-fill = 填入 ID

## 主畫面：連線到這台電腦的要求

# $kind：control、view、files、console 或 ports（不明時為 control）；
# $name：提出要求的裝置；$this：「mac」或「pc」。
home-approval-title =
    { $kind ->
       *[control] 「{ $name }」想要控制{ $this ->
            [mac] 這台 Mac
           *[pc] 這台電腦
        }
        [view] 「{ $name }」想要檢視{ $this ->
            [mac] 這台 Mac
           *[pc] 這台電腦
        }
        [files] 「{ $name }」想要傳輸檔案到{ $this ->
            [mac] 這台 Mac
           *[pc] 這台電腦
        }
        [console] 「{ $name }」想要透過主控台存取{ $this ->
            [mac] 這台 Mac
           *[pc] 這台電腦
        }
        [ports] 「{ $name }」想要透過連接埠轉送存取{ $this ->
            [mac] 這台 Mac
           *[pc] 這台電腦
        }
    }
home-approval-peer-id = 對方的裝置 ID：{ $id }
home-approval-upgrade = 對方正在檢視這台電腦，並要求取得控制權
home-approval-code = 請確認對方螢幕上顯示的是這組代碼：
home-approve = 接受

## 主畫面：這台電腦作為主機端

# $this：「mac」或「pc」。
home-this-computer =
    { $this ->
        [mac] 這台 Mac
       *[pc] 這台電腦
    }
home-more-settings = 更多設定
home-allow-peer = 允許已連線的裝置
home-allow-clipboard = 共用剪貼簿
home-allow-audio = 聆聽這台電腦的聲音
home-allow-send-files = 傳送檔案到這台電腦
home-allow-browse = 瀏覽和下載檔案
home-keep-awake = 連線期間讓這台電腦保持喚醒
home-keep-awake-tip = 有人連線時防止這台電腦進入睡眠，以免連線中斷。
home-port-mapping = 在路由器上開啟連接埠（UPnP）
home-port-mapping-tip = 要求路由器開啟一個連接埠，讓更多裝置可以直接連線。
home-account-control = 我的裝置無須詢問即可連線
home-account-control-tip = 登入您帳號的裝置無須密碼或核准即可連線到這台電腦。
home-hosting-off = 遠端存取已關閉
home-hosting-on = 遠端存取已開啟
home-reinstall = 重新安裝背景服務
home-hosting-tip-mac = { brand }執行期間，其他裝置可以連線到這台 Mac。
home-hosting-tip = { brand }執行期間，其他裝置可以連線到這台電腦。
home-temp-password = 臨時密碼
home-copy-id-and-password = 複製 ID 和密碼
# 由 home-copy-id-and-password 放到剪貼簿的文字。
home-id-and-password-clip =
    { brand }裝置 ID：{ $id }
    密碼：{ $password }
home-new-temp-password = 新的臨時密碼
home-fixed-password = 固定密碼
home-not-set = 未設定
home-change = 變更
home-set = 設定
home-fixed-password-tip = 固定密碼在您變更之前都不會改變，因此即使這台電腦前沒有人可以接受，您也能連線。
home-clear = 清除
home-new-password = 新密碼
home-repeat-password = 再次輸入密碼
home-password-min8 = 至少 8 個字元
home-passwords-differ = 兩次輸入的密碼不一致
# 目前已連線的裝置。$name：已連線的裝置。
home-conn-viewing = 「{ $name }」正在檢視此螢幕
home-conn-controlling = 「{ $name }」正在控制這台電腦
home-conn-console = 「{ $name }」開啟了主控台
home-conn-ports = 「{ $name }」正在轉送連接埠
home-conn-files = 「{ $name }」正在傳輸檔案

## 主畫面：登入和註冊

home-waiting-other-device = 正在等待您的其他裝置核准…
home-use-email-code = 改用電子郵件驗證碼
home-use-approval = 改為在其他裝置上核准
home-no-approver = 您的其他裝置都未上線，無法核准此操作
# $email：驗證碼寄送到的地址。
home-code-sent-to = 我們已將驗證碼寄到 { $email }
home-code-hint = 6 位數驗證碼
home-email = 電子郵件
home-password-rules = 至少 6 個字元
home-password = 密碼
home-signing-in = 正在登入…
home-signing-up = 正在建立您的帳號…
home-verify = 驗證
home-verifying = 正在驗證…
home-no-account = 還沒有帳號嗎？
home-have-account = 已經有帳號了嗎？
# $seconds：距離可以重新傳送驗證碼的時間。
home-resend-wait = { $seconds } 秒後可重新傳送
home-resend = 重新傳送驗證碼

## 設定：關於

about-updates = 更新
about-copy-version = 複製版本號碼
about-host-build = 背景服務版本
about-support = 支援
about-copy-email = 複製電子郵件地址
about-terms = 服務條款
about-privacy = 隱私權政策
about-licenses = 開放原始碼授權
about-licenses-bundled = 內含元件的授權
# $count：列出的程式庫數量。
about-licenses-libraries = 程式庫（{ $count }）

## 意見回饋

feedback-row = 意見回饋
feedback-open = 傳送意見回饋…
feedback-hint = 告訴我們發生了什麼事，或您希望看到哪些功能
feedback-attach-logs = 附加記錄檔
feedback-note = 記錄檔能協助我們找出問題。其中不包含任何密碼、檔案或螢幕內容。
feedback-send = 傳送
feedback-sending = 正在傳送…
feedback-sent = 謝謝！您的意見回饋已送出。
feedback-failed = 無法傳送您的意見回饋：{ $error }
# $max：允許的最多字元數。
feedback-too-long = 意見回饋最多 { $max } 個字元

## 用於螢幕截圖的範例裝置

demo-device-office = 辦公室電腦
demo-device-home = 家裡的 Mac

## 這台電腦被存取時顯示的列

# $count：連線到這台電腦的裝置數。
hostbar-count = 已連線 { $count } 台裝置
host-now-title = 已連線到這台電腦
