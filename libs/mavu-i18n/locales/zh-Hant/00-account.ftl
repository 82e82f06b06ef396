# 帳號服務錯誤、透過網頁瀏覽器登入、連線記錄。

# 產品名稱，在許多其他訊息中引用。
brand = 瑪沃遠端

## 帳號服務錯誤
## 登入、註冊或管理帳號失敗時顯示。

account-invalid-credentials = 電子郵件或密碼不正確
account-email-not-confirmed = 您的電子郵件尚未驗證
account-user-exists = 此電子郵件已經註冊
account-weak-password = 密碼太短：請至少使用 6 個字元
account-bad-code = 驗證碼不正確或已過期
account-rate-limited = 嘗試次數過多，請稍後再試
account-session-expired = 您的登入已過期，請重新登入
account-clock = 此裝置的時間不正確，請修正系統時間
# $error：系統提供的網路錯誤。
account-network = 無法連上帳號服務：{ $error }
# $detail：服務傳回的訊息。
account-service-error = 帳號服務傳回錯誤：{ $detail }
account-no-session = 您尚未登入，請先登入
account-bad-user-id = 使用者 ID 無效
account-unknown-result = 帳號服務傳回非預期的結果
# $error：無法讀取回覆的原因。
account-bad-data = 帳號服務傳送的回覆無法讀取：{ $error }
account-name-length = 名稱為空白或過長
account-bad-request-id = 要求 ID 無效
account-request-expired = 此登入要求已過期
# $status：服務回應的狀態碼。
account-presence-failed = 無法更新此裝置的上線狀態（{ $status }）
account-login-denied = 登入遭到拒絕
# $error：傳送失敗的原因。
account-code-send-failed = 無法傳送驗證碼：{ $error }

## 透過網頁瀏覽器登入（Google、Apple 及其他提供者）

oauth-cancelled = 已取消登入
oauth-timeout = 登入時間過長，請再試一次
oauth-denied = 登入遭到拒絕
# $provider：登入提供者，例如 Google。
oauth-not-enabled = 目前無法使用 { $provider } 登入
oauth-state-mismatch = 登入回應與此要求不符，請再試一次
# $error：應用程式無法等待瀏覽器的原因。
oauth-cannot-listen = 無法準備接收來自瀏覽器的登入結果：{ $error }
oauth-wait-error = 等待瀏覽器時發生錯誤：{ $error }
oauth-no-result = 瀏覽器未傳回登入結果
oauth-signup-disabled = 目前無法透過這種方式建立新帳號
oauth-no-email = 提供者未分享電子郵件地址
# $detail：提供者的說明。
oauth-failed = 登入失敗：{ $detail }
oauth-incomplete = 登入未完成
oauth-expired = 登入連結已過期，請重新開始
oauth-cannot-open-browser = 無法開啟網頁瀏覽器：{ $error }
# 登入完成後在瀏覽器中顯示的網頁。
oauth-page-done-title = 您已登入
oauth-page-done = 您已登入{ brand }。現在可以關閉此頁面並返回應用程式。
# 登入失敗時在瀏覽器中顯示的網頁。
oauth-page-failed-title = 登入失敗
oauth-page-failed = 無法登入{ brand }。請關閉此頁面，然後在應用程式中再試一次。

## 連線記錄
## 每次連線一筆記錄：誰連線到哪台裝置、以何種方式連線。

# 代表已不在帳號中的裝置。
connlog-gone = 已移除的裝置
connlog-kind-control = 遠端控制
connlog-kind-view = 檢視螢幕
connlog-kind-files = 檔案傳輸
connlog-kind-console = 主控台
connlog-kind-ports = 連接埠轉送
# $peer：發起連線的裝置；$host：被連線的裝置。
connlog-activity-control = { $peer } 控制了 { $host }
connlog-activity-view = { $peer } 檢視了 { $host } 的螢幕
connlog-activity-files = { $peer } 與 { $host } 傳輸了檔案
connlog-activity-console = { $peer } 在 { $host } 上開啟了主控台
connlog-activity-ports = { $peer } 轉送了 { $host } 的連接埠
# 連線獲准的方式。
connlog-via-account = 同一帳號
connlog-via-temporary = 臨時密碼
connlog-via-fixed = 固定密碼
connlog-via-approval = 在裝置上接受
connlog-via-resume = 恢復的連線
