# 会话类型、画质预设、接收文件的存放位置、通用错误。

## 会话类型
## 连接的用途。

kind-control = 远程控制
kind-view = 查看屏幕
kind-files = 传输文件
kind-console = 控制台
kind-ports = 端口转发
kind-manage = 管理连接

## 画质预设
## 先是简短名称，然后各有一行说明。

quality-auto = 自动
quality-smooth = 流畅
quality-balanced = 均衡
quality-sharp = 清晰
quality-saver = 省流量
quality-game = 游戏
quality-custom = 自定义
quality-auto-hint = 随网络变化自动调整
quality-smooth-hint = 流畅优先，细节其次
quality-balanced-hint = 兼顾细节与流畅
quality-sharp-hint = 细节最丰富，适合文字和静态图像
quality-saver-hint = 在慢速或按流量计费的网络上使用更少流量
quality-game-hint = 延迟最低、帧率高，适合游戏
quality-custom-hint = 自行选择分辨率、帧率和码率

## 接收文件的存放位置
## 用作 hp-file-received 中的 $place。

place-desktop = 桌面
place-downloads = 下载

## 通用错误

# 将错误与其原因连接起来。$context：正在执行的操作；$cause：失败原因。
error-cause = { $context }：{ $cause }
error-internal = 内部错误
