# 主应用：主屏幕、设置、登录、托盘和通知。

## 账号：在新设备上登录

acct-wait-approval-info = 请在已登录你账号的设备上批准此次登录。
acct-code-new-device = 这是一台新设备。请输入我们发送到你邮箱的验证码。
acct-code-sign-up = 请输入我们发送到你邮箱的验证码以完成注册。
acct-removed = 此设备已从你的账号中移除
acct-host-left = 这台电脑已不在你的账号下
acct-oauth-signing-in = 正在登录…
# $provider：登录提供方，例如 Google。
acct-oauth-continue = 请在浏览器中继续使用 { $provider } 登录
acct-oauth-return = 完成后请返回此处
acct-oauth-button = 使用 { $provider } 继续
# 位于邮箱表单和提供方按钮之间。
acct-or = 或

## 托盘和菜单栏

tray-still-running = { brand }仍在运行
tray-hidden-balloon = { brand }会在后台继续运行，其他设备仍可连接。
# $place：在 Mac 上为“menubar”，其他系统为“tray”；$this：“mac”或“pc”。
tray-note-body =
    { brand }会继续在{ $place ->
        [menubar] 菜单栏
       *[tray] 系统托盘
    }中运行，其他人仍可连接到{ $this ->
        [mac] 这台 Mac
       *[pc] 这台电脑
    }。点击那里的图标即可打开。
tray-hosting-on = 远程访问已开启

## 设置

# $place：在 Mac 上为“menubar”，其他系统为“tray”。
settings-close-to-tray =
    关闭窗口后在{ $place ->
        [menubar] 菜单栏
       *[tray] 系统托盘
    }中继续运行
settings-autostart = 这台电脑启动时自动启动{ brand }
settings-tab-general = 通用
settings-tab-security = 安全
settings-tab-about = 关于
settings-share-wallpaper = 向远程设备显示桌面壁纸
settings-appearance = 外观
settings-theme-system = 跟随系统
settings-theme-light = 浅色
settings-theme-dark = 深色
settings-cmd-as-ctrl = 将 ⌘ Command 用作 Ctrl
settings-cmd-as-ctrl-tip = 从这台 Mac 控制 Windows 或 Linux 电脑时，⌘ Command 会作为 Ctrl 使用，因此 ⌘C 和 ⌘V 可照常复制和粘贴。
settings-host-permissions = 他人可以在这台电脑上执行的操作
settings-identity = 设备身份
settings-copy-identity = 复制身份密钥
settings-logs = 日志
settings-open-logs = 打开日志文件夹

## 主屏幕：通知和窗口

# $name：正在登录的设备。
home-login-request = “{ $name }”想要登录你的账号
home-login-request-sub = 仅当这是你自己的设备时才允许
home-cert-renewing = 正在续订此设备的证书…
# 窗口标题。$name：远程设备。
home-title-files = { $name } 上的文件
home-title-console = { $name } 上的控制台
home-title-view = 正在查看 { $name }
home-title-control = 正在控制 { $name }
home-window-failed = 无法打开窗口：{ $error }
home-enter-id = 请输入设备 ID
# $title：已关闭的窗口。
home-crashed = “{ $title }”意外关闭
home-reopen = 重新打开
home-crash-report = 要发送崩溃报告吗？
home-crash-report-sub = 报告能帮助我们修复问题。其中不包含任何文件或屏幕内容。
home-send = 发送
home-dont-send = 不发送
home-settings-menu = 设置
home-sign-in-up = 登录或注册
home-login-waiting = 正在等待批准…
home-login-confirm-email = 请查看邮箱，确认是你本人
home-login-new-device = 新设备：请确认是你本人
home-login-title = 登录{ brand }

## 主屏幕：连接到远程设备

home-control-remote = 控制远程设备
home-password-optional-note = 如果不输入密码，将请求对方接受
home-device-id = 设备 ID
home-password-optional = 密码（可选）
home-trust-new-key = 信任新身份并连接
home-recent = 最近
home-remote-computer = 远程电脑
home-recent-forget = 从最近中移除
home-recent-connect-saved = 使用已保存的密码连接
home-recent-fill = 填入 ID

## 主屏幕：连接到这台电脑的请求

# $kind：control、view、files、console 或 ports（未知时为 control）；
# $name：发出请求的设备；$this：“mac”或“pc”。
home-approval-title =
    { $kind ->
       *[control] “{ $name }”想要控制{ $this ->
            [mac] 这台 Mac
           *[pc] 这台电脑
        }
        [view] “{ $name }”想要查看{ $this ->
            [mac] 这台 Mac
           *[pc] 这台电脑
        }
        [files] “{ $name }”想要将文件传输到{ $this ->
            [mac] 这台 Mac
           *[pc] 这台电脑
        }
        [console] “{ $name }”想要通过控制台访问{ $this ->
            [mac] 这台 Mac
           *[pc] 这台电脑
        }
        [ports] “{ $name }”想要通过端口转发访问{ $this ->
            [mac] 这台 Mac
           *[pc] 这台电脑
        }
    }
home-approval-peer-id = 对方的设备 ID：{ $id }
home-approval-upgrade = 对方正在查看这台电脑，并请求获得控制权
home-approval-code = 请确认对方屏幕上显示的是这个代码：
home-approve = 接受

## 主屏幕：这台电脑作为被控端

# $this：“mac”或“pc”。
home-this-computer =
    { $this ->
        [mac] 这台 Mac
       *[pc] 这台电脑
    }
home-more-settings = 更多设置
home-allow-peer = 允许已连接的设备
home-allow-clipboard = 共享剪贴板
home-allow-audio = 收听这台电脑的声音
home-allow-send-files = 向这台电脑发送文件
home-allow-browse = 浏览和下载文件
home-keep-awake = 连接期间保持这台电脑唤醒
home-keep-awake-tip = 有人连接时阻止这台电脑进入睡眠，以免连接中断。
home-port-mapping = 在路由器上开放端口（UPnP）
home-port-mapping-tip = 请求路由器开放一个端口，让更多设备可以直接连接。
home-account-control = 我的设备无需询问即可连接
home-account-control-tip = 登录你账号的设备无需密码或批准即可连接到这台电脑。
home-hosting-off = 远程访问已关闭
home-hosting-on = 远程访问已开启
home-reinstall = 重新安装后台服务
home-hosting-tip-mac = { brand }运行期间，其他设备可以连接到这台 Mac。
home-hosting-tip = { brand }运行期间，其他设备可以连接到这台电脑。
home-temp-password = 临时密码
home-copy-id-and-password = 复制 ID 和密码
# 由 home-copy-id-and-password 放到剪贴板上的文本。
home-id-and-password-clip =
    { brand }设备 ID：{ $id }
    密码：{ $password }
home-new-temp-password = 新的临时密码
home-fixed-password = 固定密码
home-not-set = 未设置
home-change = 更改
home-set = 设置
home-fixed-password-tip = 固定密码在你更改之前始终不变，因此即使这台电脑前无人接受，你也可以连接。
home-clear = 清除
home-new-password = 新密码
home-repeat-password = 再次输入密码
home-password-min8 = 至少 8 个字符
home-passwords-differ = 两次输入的密码不一致
# 当前连接的设备。$name：已连接的设备。
home-conn-viewing = “{ $name }”正在查看此屏幕
home-conn-controlling = “{ $name }”正在控制这台电脑
home-conn-console = “{ $name }”打开了控制台
home-conn-ports = “{ $name }”正在转发端口
home-conn-files = “{ $name }”正在传输文件

## 主屏幕：登录和注册

home-waiting-other-device = 正在等待你的其他设备批准…
home-use-email-code = 改用邮箱验证码
home-use-approval = 改为在其他设备上批准
home-no-approver = 你的其他设备均不在线，无法批准此操作
# $email：验证码发送到的地址。
home-code-sent-to = 我们已向 { $email } 发送验证码
home-code-hint = 6 位验证码
home-email = 邮箱
home-password-rules = 至少 6 个字符
home-password = 密码
home-signing-in = 正在登录…
home-signing-up = 正在创建你的账号…
home-verify = 验证
home-verifying = 正在验证…
home-no-account = 还没有账号？
home-have-account = 已有账号？
# $seconds：距离可以重新发送验证码的时间。
home-resend-wait = { $seconds } 秒后可重新发送
home-resend = 重新发送验证码

## 设置：关于

about-updates = 更新
about-copy-version = 复制版本号
about-host-build = 后台服务版本
about-support = 支持
about-copy-email = 复制邮箱地址
about-terms = 服务条款
about-privacy = 隐私政策
about-licenses = 开源许可
about-licenses-bundled = 所含组件的许可
# $count：列出的库数量。
about-licenses-libraries = 库（{ $count }）

## 反馈

feedback-row = 反馈
feedback-open = 发送反馈…
feedback-hint = 告诉我们发生了什么，或者你希望看到什么
feedback-attach-logs = 附加日志
feedback-note = 日志能帮助我们发现问题。其中不包含任何密码、文件或屏幕内容。
feedback-send = 发送
feedback-sending = 正在发送…
feedback-sent = 谢谢！你的反馈已发送。
feedback-failed = 无法发送你的反馈：{ $error }
# $max：允许的最多字符数。
feedback-too-long = 反馈最多 { $max } 个字符

## 用于截图的示例设备

demo-device-office = 办公室电脑
demo-device-home = 家里的 Mac

## 这台电脑被访问时显示的栏

# $count：连接到这台电脑的设备数。
hostbar-count = 已连接 { $count } 台设备
host-now-title = 已连接到这台电脑
