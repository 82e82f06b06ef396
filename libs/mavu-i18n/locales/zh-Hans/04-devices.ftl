# 主应用：我的设备和端口转发。

## 导航和收藏

nav-assist = 远程协助
fav-title = 收藏
fav-add = 添加到收藏
fav-remove = 从收藏中移除
fav-forget-password = 忘记已保存的密码

## 我的设备：列表

dev-no-match = 没有与搜索匹配的设备
dev-badge-more = 更多
# 设备卡片上显示的进入方式。
dev-entry-files = 文件
dev-entry-view = 查看
dev-entry-ports = 端口
# $label：上面的某个入口；$count：已打开的数量。
dev-entry-with-count = { $label }（{ $count }）
dev-copy-id = 复制设备 ID
dev-remove-from-account = 从账号中移除
dev-change-fixed-password = 更改固定密码
dev-set-fixed-password = 设置固定密码
dev-hosting-off = 远程访问已关闭
dev-hosting-on = 远程访问已开启
dev-signed-out-note = 登录后即可在此查看你账号下的设备。
dev-sign-in-up = 登录或注册
# $total：账号下的设备数量。
dev-count = { $total } 台设备
# $total：设备数量；$online：其中在线的数量。
dev-count-online = { $total } 台设备 · { $online } 台在线
dev-refreshing = 正在刷新…
dev-refresh = 刷新
dev-offline = 离线
dev-online = 在线
dev-checking = 正在检查…
dev-status-unknown = 状态未知
dev-show-window = 显示窗口
dev-show-all-count = 显示全部（{ $count }）
# $count：此设备已开启的端口转发数量。
dev-ports-open = 已转发 { $count } 个端口
dev-empty-note = 使用你的账号登录的设备会显示在这里。

## 我的设备：设备详情

dev-config = 配置
dev-info-model = 型号
dev-info-system = 系统
dev-info-cpu = 处理器
dev-info-gpu = 显卡
dev-info-memory = 内存
dev-info-screens = 显示器
dev-info-mac = MAC 地址
dev-info-hostname = 计算机名称
dev-info-version = { brand }版本
# 放在列表各项之间，例如两个显示器尺寸之间。
dev-list-separator = { "、" }
# $name：设备名称。
dev-remove-title = 要从你的账号中移除“{ $name }”吗？
dev-remove-body = 该设备仍保持安装，但在重新登录之前不会再显示在你的账号下。
# $peer：与其连接的设备。
dev-in-use = 正被 { $peer } 使用
# $device：要结束其连接的设备。
dev-end-failed = 无法结束“{ $device }”上的连接
dev-end-update = 请更新“{ $device }”上的{ brand }，以便从这里结束其连接
dev-end-offline = “{ $device }”处于离线状态
dev-end-gone = 该连接已经结束
dev-details = 详细信息

## 我的设备：手机和平板电脑

dev-phones = 手机和平板电脑
dev-control-only = 可控制他人，不可被控制
dev-phone-note = 你账号下的手机和平板电脑可以控制你的电脑，但它们本身不能被控制。
# $date：上次使用的时间。
dev-phone-last = 上次使用：{ $date }
dev-remove-phone-body = 这部手机或平板电脑将退出你的账号。

## 端口转发：预设和示例

pf-preset-rdp = 远程桌面（RDP）
pf-preset-web = 网页
pf-preset-web-port = 网页（端口 { $port }）
pf-demo-screen-sharing = 屏幕共享
pf-demo-nas = NAS 管理页面
pf-test-rule = 测试转发（端口 { $port }）
# 用户未命名的转发所使用的名称。
pf-default-name = 端口 { $port }
pf-open-browser = 在浏览器中打开
pf-open-screen-sharing = 打开屏幕共享
pf-open-rdp = 打开远程桌面
# $target：远程端的地址和端口；$device：远程设备；$local：这台电脑上的地址。
pf-sentence = “{ $device }”上的 { $target } 可通过这台电脑上的 { $local } 访问
# $address：要连接的本地地址。
pf-hint-rdp-mac = 在 Windows App（Microsoft 远程桌面）中添加电脑 { $address }
pf-hint-rdp-win = 在“远程桌面连接”中连接到 { $address }
pf-hint-ssh = 连接命令：ssh -p { $port } localhost
pf-hint-vnc = 在 VNC 查看器中连接到 { $address }

## 端口转发：单台设备的页面

pf-page-intro = 像在这台电脑上运行一样使用“{ $name }”上的服务。
pf-page-info = 只要此应用处于打开状态且远程设备在线，转发的端口即可使用。
pf-idle = 未使用
# $route：网络路径，例如“P2P（IPv6）”。
pf-connected = 已连接 · { $route }
# $ms：往返时间（毫秒）。
pf-connected-rtt = 已连接 · { $route } · { $ms } 毫秒
pf-update-host = 无法更新远程设备：{ $error }
pf-retrying = 正在重试…
pf-add = 添加转发
pf-device-offline = 设备离线
pf-empty = 尚无转发的端口
# $name：预设名称；$port：其端口。
pf-add-preset-tip = 转发{ $name }（端口 { $port }）
pf-off = 已关闭
pf-waiting = 正在等待设备…
pf-paused = “{ $device }”离线，已暂停
pf-resume = 恢复
pf-ready = 就绪
# $count：打开的连接数；$down 和 $up：已接收和已发送的数据量，已格式化。
pf-traffic = { $count } 个连接 · ↓ { $down } · ↑ { $up }
pf-edit = 编辑
pf-turn-off = 关闭
pf-turn-on = 开启
pf-copy-local = 复制本地地址
pf-delete-title = 要删除“{ $name }”吗？

## 端口转发：添加和编辑

pf-host-required = 请输入远程地址
pf-port-range = 请输入 1 到 65535 之间的端口
pf-local-range = 请输入 1 到 65535 之间的本地端口
pf-local-taken = 这台电脑上的端口 { $port } 已被占用
pf-edit-title = 编辑转发
pf-add-title = 添加转发
pf-custom = 自定义
pf-name-hint = 名称（可选）
pf-remote-address = 远程地址
pf-remote-address-tip = 远程设备所看到的地址。若服务就在该设备本身上，请使用 localhost。
pf-remote-port = 远程端口
pf-local-port = 本地端口
# $value：示例输入。
pf-example = 例如：{ $value }
# $local：本地端口；$target：在远程端对应的目标。
pf-summary = localhost:{ $local } 至 { $target }

## 端口转发：概览和退出

pf-turn-all-off = 全部关闭
pf-overview-info = 端口转发可让这台电脑访问你远程设备上的服务。
pf-none-on = 没有已开启的转发
# $count：已开启的转发数量。
pf-quit-title = 仍有 { $count } 个转发处于开启状态
pf-quit-body = 退出将关闭端口转发。你也可以让应用在后台继续运行。
pf-keep-running = 继续运行
pf-quit-stop = 停止并退出
