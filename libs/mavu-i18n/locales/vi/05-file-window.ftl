# Main application: file transfer window and console.

## File transfer window: browsing

fw-open-folder-first = Hãy mở một thư mục trước
# $count: items in the folder or selection.
fw-items =
    { $count } mục
# $what: a file name or fw-items.
fw-upload-what = Tải lên { $what }
fw-download-what = Tải xuống { $what }
# $count: transfers still running.
fw-unfinished-title =
    { $count } lượt truyền chưa hoàn tất
fw-unfinished-close-body = Đóng cửa sổ sẽ hủy các lượt truyền chưa hoàn tất.
fw-unfinished-back-body = Quay lại sẽ hủy các lượt truyền chưa hoàn tất.
fw-cancel-and-close = Hủy và đóng
fw-cancel-and-back = Hủy và quay lại
fw-keep-transferring = Tiếp tục truyền
fw-control-tip = Kéo tệp giữa hai bên để sao chép
fw-waiting-approval = Đang chờ bên kia chấp nhận…
fw-reconnecting = Đang kết nối lại…
# Button that opens the parent folder.
fw-up = Lên
# $folder: the destination folder.
fw-download-to = Tải xuống vào { $folder }
fw-upload-to = Tải lên vào { $folder }
fw-places = Vị trí
fw-new-folder = Thư mục mới
fw-loading = Đang tải…
fw-refresh = Làm mới
fw-col-size = Kích thước
fw-col-modified = Ngày sửa đổi
# $count: how many entries are shown.
fw-truncated = Đang hiển thị { $count } mục đầu tiên
fw-cannot-open = Không thể mở “{ $name }”
fw-empty-folder = Thư mục này trống
# Default name of a newly created folder.
fw-new-folder-name = Thư mục mới
fw-upload-to-remote = Tải lên máy tính từ xa
fw-download-to-local = Tải xuống máy tính này
fw-cannot-make-folder = Không thể tạo thư mục: { $error }

## File transfer window: the transfer list

fw-transfers = Lượt truyền
# $count: transfers in progress.
fw-running = { $count } đang thực hiện
fw-clear-finished = Xóa mục đã xong
fw-no-transfers = Chưa có lượt truyền nào
fw-folder-name = Thư mục “{ $name }”
fw-show-in-folder = Hiện trong thư mục
fw-job-paused = Đã tạm dừng
fw-job-preparing = Đang chuẩn bị…
# $speed: e.g. “4.2 MB/s”; $left: time left, e.g. “2 min 5 s”.
fw-job-rate-left = { $speed } · còn { $left }
fw-job-done = Xong
fw-job-average = Trung bình { $speed }
fw-job-failed = Thất bại
# Durations: $h hours, $m minutes, $s seconds.
fw-dur-hm = { $h } giờ { $m } phút
fw-dur-ms = { $m } phút { $s } giây
fw-dur-s = { $s } giây
fw-cannot-open-error = Không thể mở { $path }: { $error }

## File transfer window: sample entries for screenshots

fw-demo-report = Báo cáo quý.pdf
fw-demo-notes = Ghi chú cuộc họp.txt
fw-demo-long-name = Một tệp có tên quá dài đến mức không vừa trong danh sách.docx
fw-demo-photos = Ảnh kỳ nghỉ
fw-demo-project = Dự án

## Console

# $lines: lines between the view and the newest output.
term-scrolled-up =
    { $lines } dòng mới hơn ở bên dưới
term-closed = Dòng lệnh đã đóng
term-starting = Đang khởi động dòng lệnh…
term-exited = Dòng lệnh đã kết thúc
# $code: the exit code of the shell.
term-exited-code = Dòng lệnh đã kết thúc với mã thoát { $code }
