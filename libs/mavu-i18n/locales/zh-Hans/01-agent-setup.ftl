# 后台服务（agent）、Windows 安装程序及其安装窗口。

## 后台服务
## 服务无法执行请求时给出的原因。

agent-no-server = 未配置服务器
# $error：网络错误。
agent-cannot-reach-server = 无法连接到服务器：{ $error }
agent-session-invalid = 会话无效或已过期
agent-session-mismatch = 会话验证失败
agent-connection-refused = 连接被拒绝
agent-held = 已被所有者断开。请重新连接以继续。
agent-same-account-only = 控制台和端口转发仅适用于同一账号下的设备之间
agent-previous-still-open = 上一个连接尚未结束，请稍后再试
# macOS 权限；系统设置中的路径用“→”分隔各步骤。
agent-mac-needs-screen = 需要“屏幕录制”权限：系统设置 → 隐私与安全性 → 屏幕录制，打开“{ brand }”
agent-mac-needs-accessibility = 需要“辅助功能”权限才能控制这台 Mac：系统设置 → 隐私与安全性 → 辅助功能，打开“{ brand }”
agent-mac-needs-both = 需要“屏幕录制”和“辅助功能”权限：系统设置 → 隐私与安全性，打开“{ brand }”
agent-x-no-display = 没有 X 显示：{ brand } 未设置 DISPLAY，因此无法共享或控制此屏幕
agent-x-display-unreachable = 无法打开 X 显示 { $display }，因此无法共享或控制此屏幕
agent-x-no-shm = X 显示缺少 MIT-SHM 扩展，因此无法共享此屏幕
agent-x-no-xtest = X 显示缺少 XTEST 扩展，因此无法控制这台电脑
agent-x-no-shm-xtest = X 显示既没有 MIT-SHM 扩展也没有 XTEST 扩展，因此无法共享或控制此屏幕
agent-busy-sign-in = 这台电脑正在被远程控制，因此无法关联账号。请在对方断开连接后再登录
agent-busy-switch = 这台电脑正在被远程控制，因此无法开启此项。请在对方断开连接后再开启
agent-busy-password = 这台电脑正在被远程控制，因此无法设置密码。请在对方断开连接后再设置
agent-busy-login-request = 这台电脑正在被远程控制，因此无法在此处理登录请求
agent-not-online-yet = 尚未连接到服务器，请稍后再试
agent-not-signed-in = 这台电脑尚未登录账号
# $min：最少字符数。
agent-password-too-short = 密码至少需要 { $min } 个字符
agent-password-too-long = 密码最多只能有 { $max } 个字符
agent-password-unusable = 密码只能包含可打印字符：不能有换行符、制表符或其他控制字符
agent-update-check-failed = 无法检查更新，请检查网络
agent-update-not-started = 安装未能开始
# 系统显示的保持电脑唤醒的原因。
agent-awake-reason = { brand }正在为远程连接保持这台电脑唤醒

## Windows 安装程序：消息和对话框

# $error：出错的原因。
setup-failed = 安装失败：{ $error }
setup-guard-restored = 上次更新被中断，已恢复到之前的版本
setup-update-unfinished = 之前的一次更新未完成。请再次运行安装程序以完成更新。
# $version：现已安装的版本。
setup-updated = { brand }已更新到版本 { $version }
# $from：已安装的版本；$version：新版本；$path：安装文件夹。
setup-confirm-update =
    要将{ brand }从版本 { $from } 更新到 { $version } 吗？
    安装文件夹：{ $path }
setup-confirm-install =
    要安装{ brand } { $version } 吗？
    安装文件夹：{ $path }
setup-installed = { brand }已安装
setup-confirm-uninstall = 要从这台电脑上移除{ brand }吗？
setup-uninstalled = 已从这台电脑上移除{ brand }
# “开始”菜单快捷方式的说明。
setup-shortcut-description = 随时随地访问和控制你的电脑

## Windows 安装程序：安装窗口

setup-window-title = { brand }安装程序
# 窗口标题下方的副标题。
setup-sub-version = 版本 { $version }
setup-sub-update = 从 { $from } 更新到 { $version }
setup-sub-same = 已安装版本 { $version }
# $installed：这台电脑上已有的较新版本。
setup-sub-newer = 已安装较新的版本（{ $installed }）
# 主要按钮。
setup-install = 安装
setup-update = 更新
setup-reinstall = 重新安装
setup-open = 打开{ brand }
# $version：此安装程序将安装的较旧版本。
setup-downgrade = 仍然安装版本 { $version }
# $terms 和 $privacy 是链接 setup-legal-terms 和 setup-legal-privacy。
setup-legal = 安装即表示你同意{ $terms }和{ $privacy }。
setup-legal-terms = 《服务条款》
setup-legal-privacy = 《隐私政策》
setup-notice-incoming = 安装后，经你允许，其他设备即可连接到这台电脑。
setup-notice-busy = { brand }正在使用中。更新期间将关闭已打开的连接。
setup-notice-components = 安装程序还会安装虚拟显示器和 USB 设备的驱动程序。
setup-progress-install = 正在安装…
setup-progress-update = 正在更新…
# 安装过程中显示的步骤。
setup-step-prepare = 正在准备
setup-step-files = 正在复制文件
setup-step-start = 正在启动服务
setup-step-components = 正在安装组件
setup-step-finish = 正在完成
setup-done-install = { brand }已可以使用
setup-done-update = 已更新到版本 { $version }
setup-done = 完成
setup-close = 关闭
setup-failed-install = 安装失败
setup-failed-update = 更新失败
# 安装失败的原因。
setup-reason-start = 无法启动服务。
setup-reason-files = 部分文件无法替换。请关闭{ brand }后重试。
setup-reason-disk = 磁盘可用空间不足。
# $code：错误代码。
setup-reason-other = 出现问题（代码 { $code }）。
# 电脑所处的状态。
setup-outcome-restored = 已恢复到之前的版本，仍可正常使用。
setup-outcome-clean = 这台电脑上没有做任何更改。
setup-retry = 重试
setup-view-log = 查看日志
setup-copy-details = 复制详细信息
setup-copied = 已复制

## Windows 安装程序：卸载

setup-uninstall-title = 卸载{ brand }
setup-uninstall-body = 这会从这台电脑上移除{ brand }。其他设备将无法再连接到这台电脑。
setup-uninstall-purge = 同时删除设置和日志
setup-uninstall = 卸载
setup-cancel = 取消
setup-uninstall-notice-incoming = 有人正连接到这台电脑。卸载会断开其连接。
setup-uninstalling = 正在卸载…
setup-unstep-stop = 正在停止服务
setup-unstep-components = 正在移除组件
setup-unstep-files = 正在移除文件
setup-uninstalled-title = 已卸载{ brand }
setup-uninstalled-kept = 你的设置已保留，以便日后重新安装。
setup-uninstalled-purged = 你的设置和日志也已删除。
setup-uninstall-failed-title = 卸载失败
setup-uninstall-failed-body = 部分内容无法移除。请重启电脑后重试。
