# 主应用：远程会话窗口（工具栏、菜单、传输列表、连接面板）。

## 会话期间的提示

# $name：文件夹名称。
sess-folder-name = { $name }（文件夹）
sess-control-requested = 已请求获得控制权…
sess-waiting-confirm = 正在等待对方确认…
sess-control-granted = 你现在拥有控制权
sess-privacy-on = 隐私屏幕已开启：远程电脑前的人只能看到黑屏
sess-virtual-display-error = 虚拟显示器出现问题：{ $error }
# $reason：通过账号连接失败的原因。
sess-account-fallback = 无法通过你的账号连接（{ $reason }），改用密码连接
sess-quality-lowered = 网络较慢，已降低画质
sess-quality-recovering = 网络已好转，正在提高画质…
sess-network-poor-notice = 网络较差，画面可能会卡顿
sess-pick-folder-title = 选择要发送的文件夹
sess-pick-files-title = 选择要发送的文件
sess-host-updating = 远程电脑正在更新{ brand }…
sess-reconnecting-network = 网络已变化，正在重新连接…

## 用于截图的示例条目

sess-demo-file-report = 季度报告.pdf
sess-demo-folder = 项目文件
sess-demo-no-answer = 对方没有应答
sess-demo-photos = 假期照片
sess-demo-long-name = 一个名称长得完全无法在此列表中完整显示的文件.mov
sess-demo-recording = 屏幕录制.mov

## 统计信息浮层
## 数字已格式化；ms 表示毫秒。

sess-stats-latency = 延迟 { $p50 } ms · p95 { $p95 } ms
# $decode：解码时间；$lost：丢失的帧；$fixed：修复的帧。
sess-stats-decode = 解码 { $decode } ms · 丢失 { $lost } · 修复 { $fixed }
# $size：例如 1920×1080；$native：远程屏幕的原始尺寸。
sess-stats-picture = 画面 { $size }
sess-stats-picture-native = 画面 { $size }（原始 { $native }）
sess-stats-host = 采集 { $capture } ms · 编码 { $encode } ms · { $fps } fps
# $mbps：码率上限；$qp：量化参数；$shown：每秒显示的帧数。
sess-stats-cap = 上限 { $mbps } Mbit/s · QP { $qp } · 显示 { $shown } fps
sess-stats-audio = 音频缓冲 { $buffer } ms · 补偿 { $concealed } · 欠载 { $underruns }
sess-confirm-code-hint = 请确认对方屏幕上显示的是相同的代码

## 工具栏

sess-fullscreen = 全屏
sess-fullscreen-exit = 退出全屏
sess-screen = 屏幕
# $n：屏幕编号。
sess-screen-n = 屏幕 { $n }
sess-quality = 画质
sess-keys = 按键
sess-files = 文件
sess-sound = 声音
sess-display-tip = 显示器 { $n } · { $size }
sess-sound-on = 声音已开启
sess-sound-off = 声音已关闭
sess-remote-sound-on = 远程电脑声音已开启
sess-remote-sound-off = 远程电脑声音已关闭
sess-end-tip = 结束连接
sess-fold-toolbar = 隐藏工具栏
sess-show-toolbar = 显示工具栏
sess-reconnecting = 正在重新连接…
sess-reconnecting-tag = 正在重新连接
sess-privacy = 隐私屏幕
sess-waiting-approval = 正在等待批准…
sess-resume-control = 获取控制权
sess-old-host-no-switch = 远程电脑的版本无法在查看和控制之间切换
sess-resume-tip-account = 重新获得对此设备的控制权
sess-resume-tip = 请求对方让你获得控制权

## 屏幕菜单

sess-display-n = 显示器 { $n }
sess-display-n-primary = 显示器 { $n }（主显示器）
sess-display-all = 所有显示器
sess-add-virtual = 添加虚拟显示器
sess-virtual-unsupported = 远程电脑不支持虚拟显示器
sess-add-virtual-tip = 在远程电脑上添加一块只有你能看到的屏幕
# $count：现有的虚拟显示器数量。
sess-remove-virtual =
    { $count ->
        [1] 移除虚拟显示器
       *[other] 移除所有虚拟显示器
    }
sess-privacy-tip = 将远程屏幕变暗并屏蔽其键盘和鼠标，使对方无法观看或干扰

## 按键菜单

sess-send-cad = 发送 Ctrl+Alt+Del
sess-ime = 输入法
sess-ime-local-tip = 使用本设备的输入法输入
sess-ctrl-as-cmd = 将 Ctrl 用作 ⌘ Command
sess-ctrl-as-cmd-tip = 此键盘上的 Ctrl 在远程 Mac 上作为 ⌘ Command 使用
sess-ime-remote = 远程输入法
sess-ime-remote-tip = 使用远程电脑的输入法输入
sess-view-only-tip-account = 你当前仅在查看，可随时获取控制权。
sess-view-only-tip = 你当前仅在查看。请求对方让你获得控制权。
sess-allow-shortcuts = 发送系统快捷键
sess-allow-shortcuts-tip = Alt+Tab 等快捷键将发送到远程电脑，而不是作用于本机

## 文件菜单和传输列表

sess-send-files = 发送文件…
sess-send-files-tip = 将文件复制到远程电脑
sess-send-folder = 发送文件夹…
sess-file-window = 文件传输窗口
sess-file-window-tip = 浏览两台电脑上的文件，并在它们之间复制
# $count：正在进行的传输数。
sess-running-count = { $count } 个传输正在进行
# $count：失败的传输数。
sess-failed-count = { $count } 个传输失败
sess-transfers = 传输
sess-open-folder = 打开文件夹
sess-clear-finished = 清除已完成

## 画质菜单

sess-health-good = 连接良好
sess-health-fair = 连接一般
sess-health-poor = 连接较差
sess-preset-recommended = 推荐
# $res：分辨率，例如 1080p；$fps：每秒帧数。
sess-res-fps = { $res } · { $fps } fps
sess-original-res = 原始分辨率
sess-quality-game = 游戏模式
sess-steady-wifi = 更稳定的 Wi-Fi
sess-boost-check = 正在检查能否开启此功能…
# $height：画面高度（像素），例如 1080。
sess-res-max = 最高 { $height }p
sess-resolution = 分辨率
sess-frame-rate = 帧率
sess-bitrate-cap = 码率上限
sess-fps-value = { $fps } fps

## 传输条目

sess-paused-network = 已暂停，正在等待网络
sess-preparing = 正在准备…
# $time：例如“2 分 5 秒”。
sess-time-left = 剩余 { $time }
# $size：例如“12 MB”；$folder：存放位置。
sess-sent-to = 已将 { $size } 发送到 { $folder }
sess-downloaded = 已下载 { $size }
sess-failed = 失败
# 时长：$h 小时、$m 分钟、$s 秒。
sess-dur-hm = { $h } 小时 { $m } 分
sess-dur-ms = { $m } 分 { $s } 秒
sess-dur-s = { $s } 秒

## 连接面板

sess-path-proxy = 通过本地代理
sess-path-lan = 局域网直连
sess-path-ipv6 = 通过 IPv6 直连
sess-path-punched = 穿越路由器直连
sess-path-relay = 通过中继服务器
sess-link-tip = 此设备连接远程电脑的方式
# $path：某个 sess-path- 文本；$note：更多详情。
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = 为保持画面流畅，已自动降低分辨率
sess-auto-720 = 自动（最高 720p）
sess-row-latency = 延迟
sess-row-bitrate = 码率
sess-row-addr = 地址
sess-row-connected = 已连接时长
sess-row-latency-p95 = 延迟（p95）
sess-row-decode = 解码
sess-row-remote-screen = 远程屏幕
sess-row-capture-encode = 采集 / 编码
sess-row-send-fps = 发送帧率
sess-row-qp = 量化参数（QP）
sess-row-loss = 丢包率
sess-row-audio-buffer = 音频缓冲
sess-row-audio-fix = 音频修复
sess-less = 收起
sess-more = 更多
sess-show-stats = 显示统计信息
sess-show-stats-tip = 在屏幕上显示连接的技术详情
