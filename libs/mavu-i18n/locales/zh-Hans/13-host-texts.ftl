# 由被控端发送并在控制端显示的文本；控制台；在被控端检查的端口转发；
# 屏幕采集和虚拟显示器。

## 由被控端发送，在控制端显示

host-ended = 远程电脑结束了连接
# $device：其用户结束连接的设备。
host-ended-by-device = 已被“{ $device }”断开连接
host-no-video = 远程电脑无法启动视频编码，请重新连接
host-no-user = 远程电脑上没有已登录的用户
# $kind：连接类型，例如“控制台”。
host-kind-unsupported = 远程电脑不支持{ $kind }
host-view-only-refused = 仅查看模式下不可用
host-view-only-forced = 远程电脑仅允许查看
host-control-denied = 对方拒绝了控制请求或未响应
host-switched-to-view = 对方已切换为仅查看
host-switched-to-control = 对方已允许你获得控制权
host-mac-no-gamepad = Mac 被控端暂不支持游戏手柄
host-no-gamepad-driver = 远程电脑上未安装游戏手柄驱动程序
host-mac-no-privacy = Mac 被控端暂不支持隐私屏幕
host-vd-no-driver-installed = 远程电脑上未安装虚拟显示器驱动程序
host-vd-no-driver = 远程电脑上没有可用的虚拟显示器驱动程序
host-vd-unsupported-system = 这台电脑的系统不支持虚拟显示器
host-vd-unsupported = 不支持虚拟显示器
host-vd-busy = 虚拟显示器正忙，请稍后再试
host-vd-in-use = 另一个连接正在使用虚拟显示器
host-vd-installing = 正在安装虚拟显示器驱动程序，请稍后再试
host-mac-screen-permission = 对方的 Mac 尚未允许{ brand }录制屏幕。请在那台 Mac 上：系统设置 → 隐私与安全性 → 录屏与系统录音 → 打开{ brand }。
host-mac-input-permission = 对方的 Mac 不接受你的键盘和鼠标。请在那台 Mac 上：系统设置 → 隐私与安全性 → 辅助功能 → 打开{ brand }。

## 隐私屏幕

# 隐私屏幕开启时在被控端自己的屏幕上显示。
privacy-notice = 这台电脑正在被远程使用。为保护隐私，屏幕已隐藏。
privacy-unsupported = 隐私屏幕不可用：{ $error }

## 被控端的控制台

console-no-user = 远程电脑上没有已登录的用户，因此无法打开控制台
console-cannot-start = 无法启动命令行
console-cannot-start-pty = 无法启动命令行（openpty）
console-cannot-start-as-user = 无法以已登录用户的身份启动命令行
console-powershell-failed = 无法启动 PowerShell：{ $error }

## 在被控端检查的端口转发

ports-port-zero = 端口不能为 0
ports-bad-target = 目标地址无效
# $host：查找的主机名。
ports-host-not-found = 远程电脑找不到“{ $host }”
ports-resolve-timeout = 远程电脑查找“{ $host }”超时
ports-target-not-allowed = 无法转发此地址
ports-nothing-listening = 远程电脑的端口 { $port } 上没有运行任何服务
# $target：地址和端口；$error：系统错误。
ports-connect-failed = 远程电脑无法连接到 { $target }：{ $error }
ports-connect-timeout = 远程电脑连接 { $target } 超时

## 屏幕采集和虚拟显示器

screen-recording-unavailable = 未授予屏幕录制权限或该功能不可用：{ $error }
# 虚拟显示器的名称。$number：1、2……
vd-name = { brand }虚拟显示器 { $number }
vd-driver-not-bundled = 此安装包未包含虚拟显示器驱动程序
vd-driver-declined = 虚拟显示器驱动程序的安装被拒绝
# $class：缺少的系统类。
vd-mac-unsupported = 这台 Mac 的系统不支持虚拟显示器（缺少 { $class }）
vd-create-failed = 无法创建虚拟显示器
vd-bad-resolution = 虚拟显示器分辨率无效
vd-size-refused = 虚拟显示器不支持 { $width }×{ $height }
vd-did-not-appear = 虚拟显示器未出现
