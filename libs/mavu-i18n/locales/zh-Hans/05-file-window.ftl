# 主应用：文件传输窗口和控制台。

## 文件传输窗口：浏览

fw-open-folder-first = 请先打开一个文件夹
# $count：文件夹或所选内容中的项目数。
fw-items = { $count } 个项目
# $what：文件名或 fw-items。
fw-upload-what = 上传 { $what }
fw-download-what = 下载 { $what }
# $count：仍在进行的传输数。
fw-unfinished-title = 有 { $count } 个传输尚未完成
fw-unfinished-close-body = 关闭窗口将取消未完成的传输。
fw-unfinished-back-body = 返回将取消未完成的传输。
fw-cancel-and-close = 取消并关闭
fw-cancel-and-back = 取消并返回
fw-keep-transferring = 继续传输
fw-control-tip = 在两侧之间拖动文件即可复制
fw-waiting-approval = 正在等待对方接受…
fw-reconnecting = 正在重新连接…
# 打开上级文件夹的按钮。
fw-up = 上级
# $folder：目标文件夹。
fw-download-to = 下载到 { $folder }
fw-upload-to = 上传到 { $folder }
fw-places = 位置
fw-new-folder = 新建文件夹
fw-loading = 正在加载…
fw-refresh = 刷新
fw-col-size = 大小
fw-col-modified = 修改日期
# $count：显示的条目数。
fw-truncated = 仅显示前 { $count } 项
fw-cannot-open = 无法打开“{ $name }”
fw-empty-folder = 此文件夹为空
# 新建文件夹的默认名称。
fw-new-folder-name = 新建文件夹
fw-upload-to-remote = 上传到远程电脑
fw-download-to-local = 下载到这台电脑
fw-cannot-make-folder = 无法创建文件夹：{ $error }

## 文件传输窗口：传输列表

fw-transfers = 传输
# $count：正在进行的传输数。
fw-running = { $count } 个正在进行
fw-clear-finished = 清除已完成
fw-no-transfers = 尚无传输
fw-folder-name = 文件夹“{ $name }”
fw-show-in-folder = 在文件夹中显示
fw-job-paused = 已暂停
fw-job-preparing = 正在准备…
# $speed：例如“4.2 MB/s”；$left：剩余时间，例如“2 分 5 秒”。
fw-job-rate-left = { $speed } · 剩余 { $left }
fw-job-done = 已完成
fw-job-average = 平均 { $speed }
fw-job-failed = 失败
# 时长：$h 小时、$m 分钟、$s 秒。
fw-dur-hm = { $h } 小时 { $m } 分
fw-dur-ms = { $m } 分 { $s } 秒
fw-dur-s = { $s } 秒
fw-cannot-open-error = 无法打开 { $path }：{ $error }

## 文件传输窗口：用于截图的示例条目

fw-demo-report = 季度报告.pdf
fw-demo-notes = 会议记录.txt
fw-demo-long-name = 一个名称长得完全无法在列表中完整显示的文件.docx
fw-demo-photos = 假期照片
fw-demo-project = 项目

## 控制台

# $lines：视图与最新输出之间的行数。
term-scrolled-up = 下方有 { $lines } 行新内容
term-closed = 控制台已关闭
term-starting = 正在启动控制台…
term-exited = 控制台已结束
# $code：shell 的退出代码。
term-exited-code = 控制台已结束，退出代码为 { $code }
