# 账号服务错误、通过网页浏览器登录、连接历史。

# 产品名称，在许多其他消息中引用。
brand = 玛沃远程

## 账号服务错误
## 登录、注册或管理账号失败时显示。

account-invalid-credentials = 邮箱或密码不正确
account-email-not-confirmed = 你的邮箱尚未验证
account-user-exists = 该邮箱已被注册
account-weak-password = 密码太短：请至少使用 6 个字符
account-bad-code = 验证码不正确或已过期
account-rate-limited = 尝试次数过多，请稍后再试
account-session-expired = 登录已过期，请重新登录
account-clock = 此设备的时间不正确，请校正系统时间
# $error：系统给出的网络错误。
account-network = 无法连接账号服务：{ $error }
# $detail：服务返回的消息。
account-service-error = 账号服务返回了错误：{ $detail }
account-no-session = 你尚未登录，请先登录
account-bad-user-id = 用户 ID 无效
account-unknown-result = 账号服务返回了意外的结果
# $error：无法读取回复的原因。
account-bad-data = 账号服务发送的回复无法读取：{ $error }
account-name-length = 名称为空或过长
account-bad-request-id = 请求 ID 无效
account-request-expired = 此登录请求已过期
# $status：服务返回的状态码。
account-presence-failed = 无法更新此设备的在线状态（{ $status }）
account-login-denied = 登录被拒绝
# $error：发送失败的原因。
account-code-send-failed = 无法发送验证码：{ $error }

## 通过网页浏览器登录（Google、Apple 及其他提供方）

oauth-cancelled = 登录已取消
oauth-timeout = 登录耗时过长，请重试
oauth-denied = 登录被拒绝
# $provider：登录提供方，例如 Google。
oauth-not-enabled = 暂不支持使用 { $provider } 登录
oauth-state-mismatch = 登录响应与本次请求不匹配，请重试
# $error：应用无法等待浏览器的原因。
oauth-cannot-listen = 无法准备接收来自浏览器的登录结果：{ $error }
oauth-wait-error = 等待浏览器时出错：{ $error }
oauth-no-result = 浏览器没有返回登录结果
oauth-signup-disabled = 目前无法通过这种方式创建新账号
oauth-no-email = 提供方没有提供邮箱地址
# $detail：提供方给出的说明。
oauth-failed = 登录失败：{ $detail }
oauth-incomplete = 登录未完成
oauth-expired = 登录链接已过期，请重新开始
oauth-cannot-open-browser = 无法打开网页浏览器：{ $error }
# 登录完成后在浏览器中显示的网页。
oauth-page-done-title = 你已登录
oauth-page-done = 你已登录{ brand }。现在可以关闭此页面并返回应用。
# 登录失败时在浏览器中显示的网页。
oauth-page-failed-title = 登录失败
oauth-page-failed = 未能登录{ brand }。请关闭此页面，然后在应用中重试。

## 连接历史
## 每次连接一条记录：谁连接了哪台设备、以何种方式连接。

# 代表已不在账号中的设备。
connlog-gone = 已移除的设备
connlog-kind-control = 远程控制
connlog-kind-view = 查看屏幕
connlog-kind-files = 文件传输
connlog-kind-console = 控制台
connlog-kind-ports = 端口转发
# $peer：发起连接的设备；$host：被连接的设备。
connlog-activity-control = { $peer } 控制了 { $host }
connlog-activity-view = { $peer } 查看了 { $host } 的屏幕
connlog-activity-files = { $peer } 与 { $host } 传输了文件
connlog-activity-console = { $peer } 在 { $host } 上打开了控制台
connlog-activity-ports = { $peer } 转发了 { $host } 的端口
# 连接获准的方式。
connlog-via-account = 同一账号
connlog-via-temporary = 临时密码
connlog-via-fixed = 固定密码
connlog-via-approval = 在设备上接受
connlog-via-resume = 恢复的连接
