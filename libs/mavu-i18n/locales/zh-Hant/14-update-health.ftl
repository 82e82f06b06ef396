# 更新健康狀態：新版本被復原的原因。

## 更新健康狀態

# $seconds：新版本需要保持上線的時間長度。
update-not-stable = 新版本未能保持上線 { $seconds } 秒
update-went-offline = 新版本啟動後再次離線
update-not-online = 新版本未在 { $seconds } 秒內上線
# 接在另一個原因之後。
update-restore-failed = 還原先前的版本失敗：{ $error }
