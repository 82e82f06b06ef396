# 被控端提示面板：连接请求、登录请求、连接窗口。

## 连接窗口：各台已连接设备正在做什么

prompt-row-control = 正在控制
prompt-row-view = 正在查看
prompt-row-files = 正在传输文件
prompt-row-console = 控制台
prompt-row-ports = 端口转发

## 连接到这台电脑的请求

# $name：发出请求的设备。
prompt-request-control = “{ $name }”想要控制这台电脑
prompt-request-view = “{ $name }”想要查看这台电脑
prompt-request-files = “{ $name }”想要向这台电脑传输文件
prompt-request-console = “{ $name }”想要打开这台电脑的控制台
prompt-request-ports = “{ $name }”想要转发这台电脑的端口
# $id：对方设备的 ID。
prompt-peer-id = 对方的设备 ID：{ $id }
prompt-view-to-control = 对方正在查看这台电脑，并请求获得控制权
# 后面跟着用于比对的简短代码。
prompt-confirm-code = 请确认对方屏幕上显示的是这个代码：
# $seconds：距离请求被自动拒绝的时间。
prompt-auto-deny = { $seconds } 秒后自动拒绝
prompt-accept = 接受

## 新设备正在登录这台电脑的账号

prompt-login-title = 新设备“{ $name }”正在登录这台电脑的账号
prompt-login-not-you = 如果这不是你本人，请拒绝并更改账号密码
prompt-login-locked = 已设置锁定密码：请解锁{ brand }后再允许

## 连接窗口：谁已连接

prompt-peer-yours = 你的一台设备
prompt-peer-temporary = 设备 ID { $id } · 临时密码
prompt-peer-fixed = 设备 ID { $id } · 固定密码
prompt-peer-accepted = 设备 ID { $id } · 已在这台电脑上接受
prompt-peer-other = 设备 ID { $id }
prompt-allow-control = 允许控制
prompt-allow-control-tip = 允许对方使用这台电脑的键盘和鼠标
prompt-view-only-tip = 对方可以看到屏幕，但无法控制
prompt-disconnect-all = 全部断开
# $name：正在使用的 USB 设备。
prompt-row-usb = USB 设备“{ $name }”
# $count：排在此请求之后的请求数。
prompt-more-requests = 还有 { $count } 个请求
