# 主应用：通用词汇（按钮、菜单项）和语言设置。

## 语言和诊断设置

settings-language = 语言
settings-language-system = 跟随系统
settings-diagnostics = 诊断
settings-diagnostics-note = 发送匿名崩溃报告，帮助改进{ brand }

## 托盘和菜单栏菜单

tray-open = 打开{ brand }
tray-service-not-running = 后台服务未运行
tray-copy-id = 复制设备 ID
# $id：这台电脑的设备 ID。
tray-copy-id-value = 复制设备 ID（{ $id }）
tray-lock-now = 立即锁定
tray-quit = 退出{ brand }
# $count：已开启的转发数量。
tray-ports = 端口转发（已开启 { $count } 个）
tray-ports-off = 端口转发已关闭
tray-quit-ports = 退出并停止端口转发
# $place：在 Mac 上为“menubar”，其他系统为“tray”。
tray-ports-kept =
    端口转发将继续运行。{ brand }会保留在{ $place ->
        [menubar] 菜单栏
       *[tray] 系统托盘
    }中。

## 按钮和其他通用词汇

ui-cancel = 取消
ui-close = 关闭
ui-retry = 重试
ui-got-it = 知道了
ui-more = 更多
ui-back = 返回
ui-rename = 重命名
ui-search = 搜索
ui-remove = 移除
ui-open = 打开
ui-deny = 拒绝
ui-allow = 允许
ui-disconnect = 断开连接
ui-reconnect = 重新连接
ui-settings = 设置
ui-my-devices = 我的设备
ui-this-device = 本设备
# $error：出错的原因。
ui-failed = 失败：{ $error }
ui-cancelled = 已取消
ui-connecting = 正在连接…
ui-view-only = 仅查看
ui-download = 下载
ui-upload = 上传
ui-sign-in = 登录
ui-sign-up = 注册
ui-sign-out = 退出登录
ui-name = 名称
ui-passwords-differ = 两次输入的密码不一致
ui-copy = 复制
ui-copied = 已复制
ui-save = 保存
ui-delete = 删除
ui-connect = 连接
ui-done = 完成

## 有人连接时退出

# $count：连接到这台电脑的设备数；$name：恰好只有一台时该设备的名称。
quit-while-hosting =
    { $count ->
        [1] “{ $name }”已连接到这台电脑。退出将断开其连接。
       *[other] 有 { $count } 台设备已连接到这台电脑。退出将断开它们的连接。
    }
