# USB 重定向、macOS USB 助手、交出键盘或鼠标、共享组件的安装。

## 会话窗口中的 USB 菜单

sess-usb = USB 设备
sess-usb-none = 没有 USB 设备
sess-usb-plugging = 正在连接…
sess-usb-menu = USB
sess-usb-in-use = 正在远程电脑上使用
sess-usb-show-input = 显示键盘和鼠标
sess-usb-input-note = 键盘和鼠标无需连接即可使用
# 开始安装 USB 组件的菜单项。
sess-usb-setup = { ext-install }…
sess-usb-failed = 无法连接 USB 设备：{ $error }

## USB 重定向

usb-bad-device = 无法使用该 USB 设备
usb-unsupported-host = 远程电脑暂不支持接入 USB 设备
usb-no-driver = 远程电脑上未安装 USB 驱动程序
# $error：出错的原因。
usb-attach-failed = 远程电脑无法连接该 USB 设备：{ $error }
usb-share-failed = 无法共享该 USB 设备：{ $error }
usb-no-server = 这台电脑上的 USB 服务未运行：{ $error }
usb-refused-view-only = 仅查看模式下无法连接 USB 设备

## macOS USB 助手

usb-setup-title = { usb-helper }
usb-setup-body = 要共享 USB 设备，{ brand }需要安装一个助手。系统会要求你输入管理员密码。
usb-setup-not-now = 以后再说
usb-setup-continue = 继续
# 显示在系统的管理员密码提示中。
usb-setup-admin-prompt = { brand }想要安装其 USB 助手。
usb-setup-failed = 无法安装 USB 助手：{ $error }
usb-volume-title = 请先推出磁盘
# $helper：助手的名称（usb-helper）。
usb-volume-body = 此磁盘正在这台 Mac 上使用。请在“访达”中将其推出，以便{ $helper }共享它。
# $device：USB 设备。
usb-in-use = “{ $device }”正被其他应用使用
# 助手的名称。
usb-helper = { brand }增强组件
usb-helper-remove = 移除增强组件

## 交出键盘或鼠标

usb-input-title = 要交出“{ $device }”吗？
usb-input-body = 它连接到远程电脑期间，无法在这台电脑上使用。
usb-input-last-keyboard = 这是你唯一的键盘。连接结束后即可恢复使用。
usb-input-last-mouse = 这是你唯一的鼠标。连接结束后即可恢复使用。

## 共享组件的安装
## 某些功能需要在远程电脑上安装的额外组件。

ext-install = 安装
ext-repair = 修复
ext-enable = 启用
ext-mac = 适用于 macOS
ext-win = 适用于 Windows
ext-repaired = 已修复
ext-remove = 移除
ext-ask-boost = 更稳定的 Wi-Fi 需要在远程电脑上安装额外组件。
ext-ask-usb = 共享 USB 设备需要在远程电脑上安装额外组件。
ext-ask-pad = 游戏手柄需要在远程电脑上安装额外组件。
ext-invite = 请让远程电脑前的人安装它。
ext-sent = 已向远程电脑发送请求
ext-tradeoff = 该组件以系统权限运行。你可以随时将其移除。
ext-need = 需要额外组件
ext-ready = 就绪
ext-ask-install = 对方请求你为{ brand }安装一个额外组件
ext-pad-missing = 未安装游戏手柄组件
ext-usb-missing = 未安装 USB 组件
ext-keys = 特殊按键
ext-ime = 输入法
