# 由主機端傳送並在控制端顯示的文字；主控台；在主機端檢查的連接埠轉送；
# 螢幕擷取和虛擬顯示器。

## 由主機端傳送，在控制端顯示

host-ended = 遠端電腦結束了連線
# $device：其使用者結束連線的裝置。
host-ended-by-device = 已被「{ $device }」中斷連線
host-no-video = 遠端電腦無法開始視訊編碼，請重新連線
host-no-user = 遠端電腦上沒有已登入的使用者
# $kind：連線類型，例如「主控台」。
host-kind-unsupported = 遠端電腦不支援{ $kind }
host-view-only-refused = 僅檢視模式下無法使用
host-view-only-forced = 遠端電腦僅允許檢視
host-control-denied = 對方拒絕了控制要求或未回應
host-switched-to-view = 對方已切換為僅檢視
host-switched-to-control = 對方已讓您取得控制權
host-mac-no-gamepad = Mac 主機端目前尚不支援遊戲控制器
host-no-gamepad-driver = 遠端電腦上未安裝遊戲控制器驅動程式
host-mac-no-privacy = Mac 主機端目前尚不支援隱私螢幕
host-vd-no-driver-installed = 遠端電腦上未安裝虛擬顯示器驅動程式
host-vd-no-driver = 遠端電腦上沒有可用的虛擬顯示器驅動程式
host-vd-unsupported-system = 這台電腦的系統不支援虛擬顯示器
host-vd-unsupported = 不支援虛擬顯示器
host-vd-busy = 虛擬顯示器忙碌中，請稍後再試
host-vd-in-use = 另一個連線正在使用虛擬顯示器
host-vd-installing = 正在安裝虛擬顯示器驅動程式，請稍後再試
host-mac-screen-permission = 對方的 Mac 尚未允許{ brand }錄製螢幕。請在那台 Mac 上：系統設定 → 隱私權與安全性 → 螢幕與系統錄音 → 開啟{ brand }。
host-mac-input-permission = 對方的 Mac 不接受您的鍵盤和滑鼠。請在那台 Mac 上：系統設定 → 隱私權與安全性 → 輔助使用 → 開啟{ brand }。

## 隱私螢幕

# 隱私螢幕開啟時在主機端本身的螢幕上顯示。
privacy-notice = 這台電腦正在被遠端使用。為保護隱私，螢幕已隱藏。
privacy-unsupported = 無法使用隱私螢幕：{ $error }

## 主機端的主控台

console-no-user = 遠端電腦上沒有已登入的使用者，因此無法開啟主控台
console-cannot-start = 無法啟動命令列
console-cannot-start-pty = 無法啟動命令列（openpty）
console-cannot-start-as-user = 無法以已登入使用者的身分啟動命令列
console-powershell-failed = 無法啟動 PowerShell：{ $error }

## 在主機端檢查的連接埠轉送

ports-port-zero = 連接埠不能為 0
ports-bad-target = 目標位址無效
# $host：查詢的主機名稱。
ports-host-not-found = 遠端電腦找不到「{ $host }」
ports-resolve-timeout = 遠端電腦查詢「{ $host }」逾時
ports-target-not-allowed = 無法轉送此位址
ports-nothing-listening = 遠端電腦的連接埠 { $port } 上沒有執行任何服務
# $target：位址和連接埠；$error：系統錯誤。
ports-connect-failed = 遠端電腦無法連線到 { $target }：{ $error }
ports-connect-timeout = 遠端電腦連線到 { $target } 逾時

## 螢幕擷取和虛擬顯示器

screen-recording-unavailable = 未授予螢幕錄製權限或無法使用：{ $error }
# 虛擬顯示器的名稱。$number：1、2……
vd-name = { brand }虛擬顯示器 { $number }
vd-driver-not-bundled = 此安裝套件未包含虛擬顯示器驅動程式
vd-driver-declined = 虛擬顯示器驅動程式的安裝遭到拒絕
# $class：缺少的系統類別。
vd-mac-unsupported = 這台 Mac 的系統不支援虛擬顯示器（缺少 { $class }）
vd-create-failed = 無法建立虛擬顯示器
vd-bad-resolution = 虛擬顯示器解析度無效
vd-size-refused = 虛擬顯示器不接受 { $width }×{ $height }
vd-did-not-appear = 虛擬顯示器未出現
