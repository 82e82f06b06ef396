# 连接的网络路径、通过服务器连接、登录远程设备、控制端的连接与
# 运行中的会话、通俗易懂的错误、控制端的端口转发、服务器在登录时的拒绝。

## 连接的网络路径
## 在连接详情中显示；“P2P”指点对点直连路径。

route-lan = 局域网直连
route-lan-proxy = 局域网直连（经本地代理）
route-ipv6 = P2P（IPv6）
route-ipv6-proxy = P2P（IPv6，经本地代理）
route-punched = P2P（打洞）
route-punched-proxy = P2P（打洞，经本地代理）
route-relay = 中继
route-relay-proxy = 中继（经本地代理）

## 中继站点

relay-site-cn-sh = 中国上海

## 通过服务器连接

signal-lost = 与服务器的连接已断开
signal-cannot-connect = 无法连接到服务器
signal-version-mismatch = 此版本的{ brand }过旧，请更新
signal-update-required = 此版本的{ brand }已不再受支持。请更新后继续连接。
signal-identity-refused = 服务器不接受此设备的身份
# $message：服务器给出的原因。
signal-refused = 服务器拒绝了连接：{ $message }
peer-no-response = 远程设备没有响应
peer-no-reply = 远程设备未能及时应答
connect-unknown-device = 不存在此 ID 的设备
connect-offline = 该设备处于离线状态
connect-rejected = 该设备拒绝了连接
connect-rate-limited = 连接尝试次数过多，请稍后再试
connect-self = 这是本设备自己的 ID
connect-key-changed = 远程设备的身份已更改。只有在你清楚原因时才连接。

## 服务器在登录时的拒绝

account-reject-bad-cert = 服务器不接受此设备的证书
account-reject-clock = 此设备的时间不正确，请校正系统时间
account-reject-expired = 登录已过期，请重新登录
account-reject-wrong-account = 此设备属于其他账号
account-reject-not-bound = 此设备未关联账号
account-reject-disabled = 此账号已被停用

## 登录远程设备

auth-resume-expired = 会话已过期，请重新连接
auth-approval-denied = 对方拒绝了连接或未响应
auth-password-wrong = 密码错误
auth-refused = 远程设备拒绝了连接
# $kind：连接类型，例如“端口转发”。
auth-peer-too-old-for = 远程设备需要更新版本的{ brand }才能使用{ $kind }
auth-password-needed = 请输入远程设备的密码
# $seconds：需要等待的时间。
auth-too-many-tries = 尝试次数过多，请在 { $seconds } 秒后重试
auth-no-password = 远程设备未设置密码
auth-peer-identity-failed = 无法验证远程设备的身份

## 控制端：正在连接

status-connecting = 正在连接…
status-connecting-server = 正在连接服务器…
status-finding-device = 正在查找设备…
# $name：远程设备的名称。
status-connecting-to = 正在连接到“{ $name }”…
status-waiting-approval = 正在等待对方接受…
status-checking-password = 正在验证密码…
status-checking-account = 正在验证账号…
status-waiting-picture = 正在等待画面…

## 控制端：运行中的会话

session-disconnected = 已断开连接
session-control-closed = 连接已关闭
session-drops-at-once = 连接一建立就断开。请检查网络或防火墙。
session-host-updating = 远程电脑正在更新{ brand }，稍后即可恢复
session-no-decoder = 此设备无法解码远程电脑的视频
session-undecodable = 无法解码来自远程电脑的视频
session-no-picture = 没有收到远程电脑的画面
session-picture-dropping = 画面正在丢帧，网络速度太慢
session-picture-other-way = 画面无法传输，正在尝试其他方式
session-picture-dropped = 画面已停止传输
session-privacy-old-host = 远程电脑的版本不支持隐私屏幕
controller-ended = 连接已结束
connection-lost = 连接已丢失

## 通俗易懂的错误

error-generic = 出现问题
error-retry = 出现问题，请重试
error-permission = 权限不足
error-not-found = 未找到
error-disk-full = 磁盘已满
error-exists = 已存在
error-timeout = 耗时过长
error-peer-offline = 对方设备处于离线状态
error-unreachable = 无法连接到对方设备
error-refused = 连接被拒绝

## 控制端：端口转发

# $port：这台电脑上的端口。
ports-local-in-use = 这台电脑上的端口 { $port } 已被占用
ports-local-denied = 不允许使用这台电脑上的端口 { $port }
ports-local-failed = 无法打开这台电脑上的端口 { $port }：{ $error }
ports-host-no-response = 远程电脑没有响应
ports-host-closed = 远程电脑关闭了转发
ports-closed = 转发已关闭
ports-link-timeout = 转发的连接已超时
ports-unsupported = 远程电脑不支持端口转发
