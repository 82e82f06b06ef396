# 背景服務（agent）、Windows 安裝程式及其安裝視窗。

## 背景服務
## 服務無法執行要求時提供的原因。

agent-no-server = 尚未設定伺服器
# $error：網路錯誤。
agent-cannot-reach-server = 無法連線到伺服器：{ $error }
agent-session-invalid = 工作階段無效或已過期
agent-session-mismatch = 工作階段驗證失敗
agent-connection-refused = 連線遭到拒絕
agent-held = 已被擁有者中斷連線。請重新連線以繼續。
agent-same-account-only = 主控台和連接埠轉送僅適用於同一帳號下的裝置之間
agent-previous-still-open = 上一個連線尚未結束，請稍後再試
# macOS 權限；系統設定中的路徑以「→」分隔各步驟。
agent-mac-needs-screen = 需要「螢幕錄製」權限：系統設定 → 隱私權與安全性 → 螢幕錄製，開啟「{ brand }」
agent-mac-needs-accessibility = 需要「輔助使用」權限才能控制這台 Mac：系統設定 → 隱私權與安全性 → 輔助使用，開啟「{ brand }」
agent-mac-needs-both = 需要「螢幕錄製」和「輔助使用」權限：系統設定 → 隱私權與安全性，開啟「{ brand }」
agent-x-no-display = 沒有 X 顯示器：{ brand } 未設定 DISPLAY，因此無法分享或控制此螢幕
agent-x-display-unreachable = 無法開啟 X 顯示器 { $display }，因此無法分享或控制此螢幕
agent-x-no-shm = X 顯示器缺少 MIT-SHM 擴充功能，因此無法分享此螢幕
agent-x-no-xtest = X 顯示器缺少 XTEST 擴充功能，因此無法控制這台電腦
agent-x-no-shm-xtest = X 顯示器既沒有 MIT-SHM 也沒有 XTEST 擴充功能，因此無法分享或控制此螢幕
agent-busy-sign-in = 這台電腦正在被遠端控制，因此無法連結帳號。請在對方中斷連線後再登入
agent-busy-switch = 這台電腦正在被遠端控制，因此無法開啟此功能。請在對方中斷連線後再開啟
agent-busy-password = 這台電腦正在被遠端控制，因此無法設定密碼。請在對方中斷連線後再設定
agent-busy-login-request = 這台電腦正在被遠端控制，因此無法在此處理登入要求
agent-not-online-yet = 尚未連線到伺服器，請稍後再試
agent-not-signed-in = 這台電腦尚未登入帳號
# $min：最少字元數。
agent-password-too-short = 密碼至少需要 { $min } 個字元
agent-password-too-long = 密碼最多只能有 { $max } 個字元
agent-password-unusable = 密碼只能包含可列印字元：不能有換行、定位字元或其他控制字元
agent-update-check-failed = 無法檢查更新，請檢查您的網路
agent-update-not-started = 安裝未開始
# 系統顯示的讓電腦保持喚醒的原因。
agent-awake-reason = { brand }正在為遠端連線讓這台電腦保持喚醒

## Windows 安裝程式：訊息和對話方塊

# $error：發生錯誤的原因。
setup-failed = 安裝失敗：{ $error }
setup-guard-restored = 上次更新中斷，已還原為先前的版本
setup-update-unfinished = 先前的更新未完成。請再次執行安裝程式以完成更新。
# $version：目前已安裝的版本。
setup-updated = { brand }已更新至版本 { $version }
# $from：已安裝的版本；$version：新版本；$path：安裝資料夾。
setup-confirm-update =
    要將{ brand }從版本 { $from } 更新至 { $version } 嗎？
    安裝資料夾：{ $path }
setup-confirm-install =
    要安裝{ brand } { $version } 嗎？
    安裝資料夾：{ $path }
setup-installed = { brand }已安裝
setup-confirm-uninstall = 要從這台電腦移除{ brand }嗎？
setup-uninstalled = 已從這台電腦移除{ brand }
# 「開始」功能表捷徑的說明。
setup-shortcut-description = 隨時隨地存取和控制您的電腦

## Windows 安裝程式：安裝視窗

setup-window-title = { brand }安裝程式
# 視窗標題下方的副標題。
setup-sub-version = 版本 { $version }
setup-sub-update = 從 { $from } 更新至 { $version }
setup-sub-same = 已安裝版本 { $version }
# $installed：這台電腦上已有的較新版本。
setup-sub-newer = 已安裝較新的版本（{ $installed }）
# 主要按鈕。
setup-install = 安裝
setup-update = 更新
setup-reinstall = 重新安裝
setup-open = 開啟{ brand }
# $version：此安裝程式將安裝的較舊版本。
setup-downgrade = 仍要安裝版本 { $version }
# $terms 和 $privacy 是連結 setup-legal-terms 和 setup-legal-privacy。
setup-legal = 安裝即表示您同意{ $terms }及{ $privacy }。
setup-legal-terms = 《服務條款》
setup-legal-privacy = 《隱私權政策》
setup-notice-incoming = 安裝後，經您允許，其他裝置即可連線到這台電腦。
setup-notice-busy = { brand }正在使用中。更新期間將關閉已開啟的連線。
setup-notice-components = 安裝程式也會安裝虛擬顯示器和 USB 裝置的驅動程式。
setup-progress-install = 正在安裝…
setup-progress-update = 正在更新…
# 安裝時顯示的步驟。
setup-step-prepare = 正在準備
setup-step-files = 正在複製檔案
setup-step-start = 正在啟動服務
setup-step-components = 正在安裝元件
setup-step-finish = 正在完成
setup-done-install = { brand }已可使用
setup-done-update = 已更新至版本 { $version }
setup-done = 完成
setup-close = 關閉
setup-failed-install = 安裝失敗
setup-failed-update = 更新失敗
# 安裝失敗的原因。
setup-reason-start = 無法啟動服務。
setup-reason-files = 部分檔案無法取代。請關閉{ brand }後再試一次。
setup-reason-disk = 磁碟可用空間不足。
# $code：錯誤代碼。
setup-reason-other = 發生問題（代碼 { $code }）。
# 電腦目前的狀態。
setup-outcome-restored = 已還原為先前的版本，仍可正常使用。
setup-outcome-clean = 這台電腦未做任何變更。
setup-retry = 再試一次
setup-view-log = 檢視記錄檔
setup-copy-details = 複製詳細資訊
setup-copied = 已複製

## Windows 安裝程式：解除安裝

setup-uninstall-title = 解除安裝{ brand }
setup-uninstall-body = 這會從這台電腦移除{ brand }。其他裝置將無法再連線到這台電腦。
setup-uninstall-purge = 一併刪除設定和記錄檔
setup-uninstall = 解除安裝
setup-cancel = 取消
setup-uninstall-notice-incoming = 有人正連線到這台電腦。解除安裝會中斷其連線。
setup-uninstalling = 正在解除安裝…
setup-unstep-stop = 正在停止服務
setup-unstep-components = 正在移除元件
setup-unstep-files = 正在移除檔案
setup-uninstalled-title = 已解除安裝{ brand }
setup-uninstalled-kept = 您的設定已保留，以便日後重新安裝。
setup-uninstalled-purged = 您的設定和記錄檔也已刪除。
setup-uninstall-failed-title = 解除安裝失敗
setup-uninstall-failed-body = 部分項目無法移除。請重新啟動電腦後再試一次。
