# 更新健康状况：新版本被回滚的原因。

## 更新健康状况

# $seconds：新版本需要保持在线的时长。
update-not-stable = 新版本未能保持在线 { $seconds } 秒
update-went-offline = 新版本启动后再次离线
update-not-online = 新版本未在 { $seconds } 秒内上线
# 接在另一个原因之后。
update-restore-failed = 恢复之前的版本失败：{ $error }
