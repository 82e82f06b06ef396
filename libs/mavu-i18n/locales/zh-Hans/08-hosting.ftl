# 主应用：锁定密码、连接日志、这台电脑作为被控端、更新。

## 锁定密码
## 用于保护此电脑上应用设置的密码。

lock-wrong-password = 锁定密码错误
lock-current-wrong = 当前锁定密码错误
lock-save-failed = 无法保存锁定密码
lock-locked = { brand }已锁定
lock-password = 锁定密码
lock-unlock = 解锁
# $seconds：距离允许再次尝试的时间。
lock-wait = 尝试次数过多，请等待 { $seconds } 秒
lock-forgot = 忘记密码？
lock-title-set = 设置锁定密码
lock-title-change = 更改锁定密码
lock-title-disable = 关闭锁定密码
lock-title-forgot = 忘记锁定密码
# $min：最少字符数。
lock-hint-new = 新密码（至少 { $min } 个字符）
lock-hint-repeat = 再次输入新密码
lock-hint-current = 当前密码
lock-hint-new-password = 至少 { $min } 个字符
lock-set-caption = 锁定密码可防止他人在这台电脑上打开{ brand }并更改其设置。
lock-forgot-body = 锁定密码无法找回。如需重置，请在这台电脑上退出你的账号。
lock-sign-out-body = 退出登录将移除锁定密码，并将这台电脑从你的账号中移除。之后你可以重新登录。
lock-ok = 确定
lock-reset-sign-out = 退出登录并重置
lock-too-short = 锁定密码至少需要 { $min } 个字符
lock-on = 锁定密码已开启
lock-turn-off = 关闭
lock-change = 更改
lock-set = 设置
lock-notify-connections = 锁定期间有连接时通知我
lock-security-note = 锁定密码用于保护此应用的设置，不能代替连接密码。

## 连接日志

log-not-me-own = 如果这不是你本人，请更改账号密码，并移除你不认识的设备。
# $peer：相关设备。
log-not-me-removed = 已将“{ $peer }”从你的账号中移除
log-not-me-disconnected = 已断开“{ $peer }”的连接
# $via：获准方式，例如“临时密码”。
log-other-account-via = 其他账号 · { $via }
log-not-me = 这不是我
log-title = 连接日志
log-show-all = 显示全部
log-load-more = 加载更多
log-demo-office = 办公室电脑
log-remove-title = 要从你的账号中移除“{ $peer }”吗？
log-remove-body = 该设备将退出登录，在重新登录之前无法使用你的账号。
# $host：它所连接的设备。
log-disconnect-title = 要断开“{ $peer }”吗？
log-disconnect-body-fixed = 它仍可使用固定密码连接到“{ $host }”。请更改该密码以阻止其连接。
log-disconnect-body = 它与“{ $host }”的连接将立即结束。
log-empty = 尚无连接
log-other-account = 其他账号
log-ending = 正在结束…
log-ongoing = 进行中
# 日志条目的日期和时间。$month：1 到 12；$day：当月的第几天；$time：例如 14:05。
log-when =
    { $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
# 带年份的日期和时间，用于往年的条目。
log-when-year =
    { $year }年{ $month ->
        [1] 1月
        [2] 2月
        [3] 3月
        [4] 4月
        [5] 5月
        [6] 6月
        [7] 7月
        [8] 8月
        [9] 9月
        [10] 10月
        [11] 11月
       *[12] 12月
    }{ $day }日 { $time }
log-duration-under-minute = 不到 1 分钟
log-duration-minutes = { $minutes } 分钟
log-duration-hours = { $hours } 小时
log-duration-hours-minutes = { $hours } 小时 { $minutes } 分钟

## 这台电脑作为被控端：状态

hp-off = 远程访问已关闭
hp-controlled-by = 正被“{ $peer }”控制
hp-viewed-by = 正被“{ $peer }”查看
# $count：到这台电脑的连接数。
hp-connections = { $count } 个连接
hp-no-server = 无法连接到服务器
hp-update-required = 需要更新
hp-ready = 已准备好接受连接
# $name：文件；$place：place-desktop 或 place-downloads。
hp-file-received = 已将“{ $name }”接收到{ $place }
hp-no-response = 后台服务没有响应
hp-fixed-saved = 固定密码已保存
hp-fixed-cleared = 固定密码已移除
hp-no-agent = 后台服务未运行
hp-on-connecting = 正在开启…
hp-turned-off = 远程访问已关闭

## 这台电脑作为被控端：macOS 权限

hp-perm-screen = 屏幕录制
hp-perm-accessibility = 辅助功能
hp-perm-missing = 尚未允许
hp-perm-ok = 已允许
hp-open-settings = 打开系统设置
hp-perm-screen-add = 如果列表中没有{ brand }，请点击“+”将其添加。

## 这台电脑作为被控端：未连接到服务器

hp-connecting = 正在连接服务器…
hp-why-network = 请检查这台电脑是否已联网
hp-why-server = 服务器可能暂时不可用
hp-why-proxy = 代理或防火墙可能阻止了连接
hp-why-update = 此版本可能过旧，请更新{ brand }
hp-retrying = 正在重试…
hp-turn-on = 开启

## 更新

# 用于截图的示例更新说明。
upd-demo-notes = 连接速度更快，并修复了若干问题。
# $percent：0 到 100。
upd-downloading = 正在下载… { $percent }%
upd-installing = 正在安装更新…
upd-installing-tip = 完成后{ brand }会自动重新启动。
upd-failed-restored = 更新失败，已恢复到之前的版本
upd-failed = 更新失败
upd-installed = 更新已安装
upd-reopen = 重新打开{ brand }
upd-reopen-tip = 重新打开以开始使用新版本
upd-available = 有可用更新
upd-install-title = 要安装更新吗？
# $version：新版本。
upd-install-body = 版本 { $version } 已可安装。
upd-install-closes = 已打开的连接将被关闭。
upd-install-restart = 安装并重新启动
upd-new-version = 新版本 { $version }
upd-update = 更新
upd-required-title = 需要更新
upd-later = 稍后
# 标题栏中的小标记。
upd-pill = 更新
upd-apply-tip = 点击以安装更新
upd-service-not-running = 后台服务未运行，因此无法安装更新
upd-checking = 正在检查更新…
upd-updated-to = 已更新到 { $version }
upd-update-to = 更新到 { $version }
upd-check-failed = 无法检查更新
upd-up-to-date = { brand }已是最新版本
upd-check = 检查更新
upd-auto = 自动安装更新
upd-auto-tip = 更新会在无人连接时安装
upd-failed-error = 更新失败：{ $error }
upd-no-confirmation = 更新未报告已完成
upd-windows-by-service = 在 Windows 上，由后台服务安装更新
