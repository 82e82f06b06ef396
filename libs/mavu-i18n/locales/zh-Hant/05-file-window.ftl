# 主應用程式：檔案傳輸視窗和主控台。

## 檔案傳輸視窗：瀏覽

fw-open-folder-first = 請先開啟一個資料夾
# $count：資料夾或所選內容中的項目數。
fw-items = { $count } 個項目
# $what：檔案名稱或 fw-items。
fw-upload-what = 上傳 { $what }
fw-download-what = 下載 { $what }
# $count：仍在進行的傳輸數。
fw-unfinished-title = 有 { $count } 個傳輸尚未完成
fw-unfinished-close-body = 關閉視窗會取消未完成的傳輸。
fw-unfinished-back-body = 返回會取消未完成的傳輸。
fw-cancel-and-close = 取消並關閉
fw-cancel-and-back = 取消並返回
fw-keep-transferring = 繼續傳輸
fw-control-tip = 在兩側之間拖曳檔案即可複製
fw-waiting-approval = 正在等待對方接受…
fw-reconnecting = 正在重新連線…
# 開啟上層資料夾的按鈕。
fw-up = 上層
# $folder：目的地資料夾。
fw-download-to = 下載到 { $folder }
fw-upload-to = 上傳到 { $folder }
fw-places = 位置
fw-new-folder = 新增資料夾
fw-loading = 正在載入…
fw-refresh = 重新整理
fw-col-size = 大小
fw-col-modified = 修改日期
# $count：顯示的項目數。
fw-truncated = 僅顯示前 { $count } 個項目
fw-cannot-open = 無法開啟「{ $name }」
fw-empty-folder = 此資料夾是空的
# 新建立資料夾的預設名稱。
fw-new-folder-name = 新增資料夾
fw-upload-to-remote = 上傳到遠端電腦
fw-download-to-local = 下載到這台電腦
fw-cannot-make-folder = 無法建立資料夾：{ $error }

## 檔案傳輸視窗：傳輸清單

fw-transfers = 傳輸
# $count：正在進行的傳輸數。
fw-running = { $count } 個進行中
fw-clear-finished = 清除已完成項目
fw-no-transfers = 尚無傳輸
fw-folder-name = 資料夾「{ $name }」
fw-show-in-folder = 在資料夾中顯示
fw-job-paused = 已暫停
fw-job-preparing = 正在準備…
# $speed：例如「4.2 MB/s」；$left：剩餘時間，例如「2 分 5 秒」。
fw-job-rate-left = { $speed } · 剩餘 { $left }
fw-job-done = 完成
fw-job-average = 平均 { $speed }
fw-job-failed = 失敗
# 時間長度：$h 小時、$m 分鐘、$s 秒。
fw-dur-hm = { $h } 小時 { $m } 分
fw-dur-ms = { $m } 分 { $s } 秒
fw-dur-s = { $s } 秒
fw-cannot-open-error = 無法開啟 { $path }：{ $error }

## 檔案傳輸視窗：用於螢幕截圖的範例項目

fw-demo-report = 季度報告.pdf
fw-demo-notes = 會議記錄.txt
fw-demo-long-name = 一個名稱長到完全無法在清單中完整顯示的檔案.docx
fw-demo-photos = 假期照片
fw-demo-project = 專案

## 主控台

# $lines：畫面與最新輸出之間的行數。
term-scrolled-up = 下方有 { $lines } 行新內容
term-closed = 主控台已關閉
term-starting = 正在啟動主控台…
term-exited = 主控台已結束
# $code：shell 的結束代碼。
term-exited-code = 主控台已結束，結束代碼為 { $code }
