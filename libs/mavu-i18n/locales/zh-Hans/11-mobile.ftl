# 手机和平板电脑应用。

## 共享应用核心的错误

ffi-bad-server = 服务器地址无效
ffi-bad-device-id = 设备 ID 无效
ffi-sign-in-first = 请先登录
ffi-not-my-device = 此设备不在你的账号下
ffi-enter-email-password = 请输入邮箱和密码
ffi-enter-code = 请输入验证码
ffi-no-approver = 你的其他设备均不在线，无法批准此操作
# $provider：请求使用的登录提供方。
ffi-unknown-provider = 未知的登录提供方：{ $provider }
ffi-oauth-gone = 登录已中断，请重新开始
ffi-feedback-empty = 请先填写反馈内容
# $max：允许的最多字符数。
ffi-feedback-too-long = 反馈最多 { $max } 个字符

## 会话屏幕

phone-hide-keyboard = 隐藏键盘
phone-photos = 照片
phone-share = 分享

## 设备列表

phone-dev-connected = 已连接
phone-dev-empty-title = 尚无设备
phone-dev-empty-note = 在电脑上安装{ brand }并使用同一账号登录，即可在此看到该电脑。
phone-dev-connect-by-id = 通过 ID 连接

## 这部手机正在设备上使用的功能

# $device：电脑。
phone-use-title = 正在“{ $device }”上使用
phone-use-remote = 远程控制
phone-use-ports = 端口转发
phone-use-end = 结束
phone-use-end-all = 全部结束
phone-use-note = 在此结束连接也会在电脑上将其关闭。
# $count：正在使用的连接数。
phone-use-menu = 使用中（{ $count }）
# $name：正在使用的功能，例如“端口转发”。
phone-use-end-confirm = 要结束{ $name }吗？
phone-use-end-body = “{ $device }”上的{ $name }将结束。
phone-use-end-all-confirm = 要结束所有连接吗？
phone-use-end-all-body = 与“{ $device }”的所有连接（{ $count } 个）都将结束。
# 放在列表各项之间。
phone-use-sep = { "、" }

## 触控和鼠标模式

phone-mode-touch-note = 触控模式：点按要点击的位置
phone-mode-mouse-note = 鼠标模式：像在触控板上一样移动指针
phone-mode-to-touch = 切换到触控模式
phone-mode-to-mouse = 切换到鼠标模式
