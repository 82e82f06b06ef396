# 被控端的文件传输、控制端的传输。

## 被控端的文件传输
## 文件操作失败时由被控端发送给控制端。

files-not-connected = 未连接到远程电脑
files-old-host = 远程电脑需要更新版本的{ brand }才能执行此操作
files-old-host-mkdir = 远程电脑需要更新版本的{ brand }才能创建文件夹
files-refused-view-only = 仅查看模式下无法传输文件
files-refused-receive = 对方不接收文件
files-refused-browse = 对方不允许浏览和下载其文件
# $path：被控端上的路径。
files-bad-path = 不支持的路径：{ $path }
files-cannot-open = 无法打开 { $path }
files-not-a-file = 不是文件：{ $path }
files-not-a-folder = 不是文件夹：{ $path }
files-resume-beyond-end = 续传位置超出了文件末尾
files-shrank-while-sending = 文件在发送过程中变小了
# $name：被拒绝的名称。
files-bad-name = 文件名无效：{ $name }
files-bad-folder-name = 文件夹名称无效
files-name-taken = 已存在同名的文件或文件夹
files-cannot-make-folder = 无法创建文件夹 { $path }
files-folder-missing = 文件夹不存在：{ $path }
files-cannot-create-path = 无法创建 { $path }
files-cannot-write = 无法写入 { $path }

## 被控端文件列表的起始位置

files-root-desktop = 桌面
files-root-documents = 文档
files-root-documents-mac = 文稿
files-root-downloads = 下载
files-root-home = 个人文件夹
files-root-disk = 磁盘（/）
# $drive：Windows 驱动器号，例如 C:
files-root-local-disk = 本地磁盘（{ $drive }）

## 控制端的传输

transfer-cancelled = 已取消
transfer-clipboard = 剪贴板
# 传输名称后的标签。$name：文件或文件夹。
transfer-tag-clipboard = { $name }（剪贴板）
transfer-tag-download = { $name }（下载）
# $name：文件夹；$count：其中的文件数。
transfer-folder-label = { $name }（{ $count } 个文件）
transfer-not-resumed = 无法续传，已重新开始传输
transfer-interrupted = 传输已中断
# $max：一次最多允许的文件数。
transfer-too-many-files = 文件过多：一次最多 { $max } 个
transfer-empty-folder = 文件夹为空
transfer-cannot-open-error = 无法打开 { $path }：{ $error }
transfer-old-host-into = 远程电脑的版本无法将文件接收到指定的文件夹
transfer-old-host-folders = 远程电脑的版本无法传输文件夹
transfer-old-host-download-folder = 远程电脑的版本无法下载文件夹
transfer-old-host-resume = 远程电脑的版本无法续传
transfer-changed-while-sending = 文件在发送过程中发生了更改
transfer-not-confirmed = 远程电脑未确认已收到文件
# $size：上限，例如“4 GB”。
transfer-folder-too-big = 文件夹过大（超过 { $size }）
transfer-clipboard-too-big = 复制的文件过大（超过 { $size }）
transfer-remote-clipboard-too-big = 在远程电脑上复制的文件过大（超过 { $size }）
transfer-cannot-stage = 无法准备要粘贴的文件：{ $error }
transfer-shrank-on-host = 文件在发送过程中在远程电脑上变小了
transfer-cannot-create-file = 无法创建文件
transfer-too-much-data = 收到的数据超出了文件大小
# $got：已收到的量；$size：文件大小。
transfer-download-interrupted = 下载在完成 { $got }/{ $size } 后停止
