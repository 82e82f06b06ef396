# 連線的網路路徑、透過伺服器連線、登入遠端裝置、控制端的連線與
# 進行中的工作階段、淺顯易懂的錯誤、控制端的連接埠轉送、伺服器在登入時的拒絕。

## 連線的網路路徑
## 在連線詳細資訊中顯示；「P2P」指點對點直連路徑。

route-lan = 區域網路直連
route-lan-proxy = 區域網路直連（經由本機 Proxy）
route-ipv6 = P2P（IPv6）
route-ipv6-proxy = P2P（IPv6，經由本機 Proxy）
route-punched = P2P（NAT 穿透）
route-punched-proxy = P2P（NAT 穿透，經由本機 Proxy）
route-relay = 中繼
route-relay-proxy = 中繼（經由本機 Proxy）

## 中繼站點

relay-site-cn-sh = 中國上海

## 透過伺服器連線

signal-lost = 與伺服器的連線已中斷
signal-cannot-connect = 無法連線到伺服器
signal-version-mismatch = 此版本的{ brand }太舊，請更新
signal-update-required = 此版本的{ brand }已不再支援。請更新後繼續連線。
signal-identity-refused = 伺服器不接受此裝置的身分
# $message：伺服器提供的原因。
signal-refused = 伺服器拒絕了連線：{ $message }
peer-no-response = 遠端裝置沒有回應
peer-no-reply = 遠端裝置未及時回覆
connect-unknown-device = 沒有此 ID 的裝置
connect-offline = 該裝置目前離線
connect-rejected = 該裝置拒絕了連線
connect-rate-limited = 連線嘗試次數過多，請稍後再試
connect-self = 這是此裝置本身的 ID
connect-key-changed = 遠端裝置的身分已變更。請只在您清楚原因時才連線。

## 伺服器在登入時的拒絕

account-reject-bad-cert = 伺服器不接受此裝置的憑證
account-reject-clock = 此裝置的時間不正確，請修正系統時間
account-reject-expired = 您的登入已過期，請重新登入
account-reject-wrong-account = 此裝置屬於其他帳號
account-reject-not-bound = 此裝置尚未連結帳號
account-reject-disabled = 此帳號已停用

## 登入遠端裝置

auth-resume-expired = 工作階段已過期，請重新連線
auth-approval-denied = 對方拒絕了連線或未回應
auth-password-wrong = 密碼錯誤
auth-refused = 遠端裝置拒絕了連線
# $kind：連線類型，例如「連接埠轉送」。
auth-peer-too-old-for = 遠端裝置需要較新版本的{ brand }才能使用{ $kind }
auth-password-needed = 請輸入遠端裝置的密碼
# $seconds：需要等待的時間。
auth-too-many-tries = 嘗試次數過多，請在 { $seconds } 秒後再試一次
auth-no-password = 遠端裝置尚未設定密碼
auth-peer-identity-failed = 無法驗證遠端裝置的身分

## 控制端：正在連線

status-connecting = 正在連線…
status-connecting-server = 正在連線到伺服器…
status-finding-device = 正在尋找裝置…
# $name：遠端裝置的名稱。
status-connecting-to = 正在連線到「{ $name }」…
status-waiting-approval = 正在等待對方接受…
status-checking-password = 正在檢查密碼…
status-checking-account = 正在檢查帳號…
status-waiting-picture = 正在等待畫面…

## 控制端：進行中的工作階段

session-disconnected = 已中斷連線
session-control-closed = 連線已關閉
session-drops-at-once = 連線一開始就中斷。請檢查網路或防火牆。
session-host-updating = 遠端電腦正在更新{ brand }，稍後即會恢復
session-no-decoder = 此裝置無法解碼遠端電腦的視訊
session-undecodable = 無法解碼來自遠端電腦的視訊
session-no-picture = 沒有收到遠端電腦的畫面
session-picture-dropping = 畫面正在掉格，網路速度太慢
session-picture-other-way = 畫面無法傳送，正在嘗試其他方式
session-picture-dropped = 畫面已停止傳送
session-privacy-old-host = 遠端電腦的版本不支援隱私螢幕
controller-ended = 連線已結束
connection-lost = 連線已中斷

## 淺顯易懂的錯誤

error-generic = 發生問題
error-retry = 發生問題，請再試一次
error-permission = 權限遭拒
error-not-found = 找不到
error-disk-full = 磁碟已滿
error-exists = 已經存在
error-timeout = 花費時間過長
error-peer-offline = 對方裝置目前離線
error-unreachable = 無法連上對方裝置
error-refused = 連線遭到拒絕

## 控制端：連接埠轉送

# $port：這台電腦上的連接埠。
ports-local-in-use = 這台電腦上的連接埠 { $port } 已被使用
ports-local-denied = 不允許使用這台電腦上的連接埠 { $port }
ports-local-failed = 無法開啟這台電腦上的連接埠 { $port }：{ $error }
ports-host-no-response = 遠端電腦沒有回應
ports-host-closed = 遠端電腦關閉了轉送
ports-closed = 轉送已關閉
ports-link-timeout = 轉送的連線逾時
ports-unsupported = 遠端電腦不支援連接埠轉送
