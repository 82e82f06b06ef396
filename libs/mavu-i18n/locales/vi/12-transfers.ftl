# File transfer on the host, transfers on the controller.

## File transfer on the host
## Sent by the host to the controller when a file operation fails.

files-not-connected = Chưa kết nối đến máy tính từ xa
files-old-host = Máy tính từ xa cần phiên bản { brand } mới hơn để làm việc này
files-old-host-mkdir = Máy tính từ xa cần phiên bản { brand } mới hơn để tạo thư mục
files-refused-view-only = Không thể truyền tệp ở chế độ chỉ xem
files-refused-receive = Bên từ xa không nhận tệp
files-refused-browse = Bên từ xa không cho phép duyệt và tải xuống tệp của họ
# $path: the path on the host.
files-bad-path = Đường dẫn không được hỗ trợ: { $path }
files-cannot-open = Không thể mở { $path }
files-not-a-file = Không phải là tệp: { $path }
files-not-a-folder = Không phải là thư mục: { $path }
files-resume-beyond-end = Vị trí tiếp tục nằm ngoài cuối tệp
files-shrank-while-sending = Tệp đã nhỏ đi trong khi đang được gửi
# $name: the name that was refused.
files-bad-name = Tên tệp không hợp lệ: { $name }
files-bad-folder-name = Tên thư mục không hợp lệ
files-name-taken = Đã có tệp hoặc thư mục trùng tên
files-cannot-make-folder = Không thể tạo thư mục { $path }
files-folder-missing = Thư mục không tồn tại: { $path }
files-cannot-create-path = Không thể tạo { $path }
files-cannot-write = Không thể ghi vào { $path }

## Starting points of the host's file list

files-root-desktop = Màn hình nền
files-root-documents = Tài liệu
files-root-documents-mac = Tài liệu
files-root-downloads = Tải về
files-root-home = Thư mục chính
files-root-disk = Ổ đĩa (/)
# $drive: a Windows drive letter, e.g. C:
files-root-local-disk = Ổ đĩa cục bộ ({ $drive })

## Transfers on the controller

transfer-cancelled = Đã hủy
transfer-clipboard = Bảng nhớ tạm
# Tags after a transfer's name. $name: the file or folder.
transfer-tag-clipboard = { $name } (bảng nhớ tạm)
transfer-tag-download = { $name } (tải xuống)
# $name: the folder; $count: files in it.
transfer-folder-label = { $name } ({ $count } tệp)
transfer-not-resumed = Không thể tiếp tục lượt truyền nên đã bắt đầu lại từ đầu
transfer-interrupted = Lượt truyền bị gián đoạn
# $max: the most files allowed at once.
transfer-too-many-files = Quá nhiều tệp: tối đa { $max } tệp mỗi lần
transfer-empty-folder = Thư mục trống
transfer-cannot-open-error = Không thể mở { $path }: { $error }
transfer-old-host-into = Phiên bản trên máy tính từ xa không thể nhận tệp vào thư mục đã chọn
transfer-old-host-folders = Phiên bản trên máy tính từ xa không thể truyền thư mục
transfer-old-host-download-folder = Phiên bản trên máy tính từ xa không thể tải xuống thư mục
transfer-old-host-resume = Phiên bản trên máy tính từ xa không thể tiếp tục lượt truyền
transfer-changed-while-sending = Tệp đã thay đổi trong khi đang được gửi
transfer-not-confirmed = Máy tính từ xa không xác nhận đã nhận được tệp
# $size: the limit, e.g. “4 GB”.
transfer-folder-too-big = Thư mục quá lớn (hơn { $size })
transfer-clipboard-too-big = Các tệp đã sao chép quá lớn (hơn { $size })
transfer-remote-clipboard-too-big = Các tệp đã sao chép trên máy tính từ xa quá lớn (hơn { $size })
transfer-cannot-stage = Không thể chuẩn bị tệp để dán: { $error }
transfer-shrank-on-host = Tệp trên máy tính từ xa đã nhỏ đi trong khi đang được gửi
transfer-cannot-create-file = Không thể tạo tệp
transfer-too-much-data = Dữ liệu nhận được nhiều hơn kích thước của tệp
# $got: how much arrived; $size: the file's size.
transfer-download-interrupted = Tải xuống đã dừng sau { $got } trên { $size }
