# Main application: shared words (buttons, menu items) and the language setting.

## Language and diagnostics settings

settings-language = Ngôn ngữ
settings-language-system = Theo hệ thống
settings-diagnostics = Chẩn đoán
settings-diagnostics-note = Gửi báo cáo sự cố ẩn danh để giúp cải thiện { brand }

## Tray and menu bar menu

tray-open = Mở { brand }
tray-service-not-running = Dịch vụ nền không chạy
tray-copy-id = Sao chép ID thiết bị
# $id: this computer's device ID.
tray-copy-id-value = Sao chép ID thiết bị ({ $id })
tray-lock-now = Khóa ngay
tray-quit = Thoát { brand }
# $count: forwardings that are on.
tray-ports = Chuyển tiếp cổng ({ $count } đang bật)
tray-ports-off = Chuyển tiếp cổng đang tắt
tray-quit-ports = Thoát và dừng chuyển tiếp cổng
# $place: “menubar” on a Mac, “tray” elsewhere.
tray-ports-kept =
    Chuyển tiếp cổng vẫn tiếp tục chạy. { brand } vẫn ở trên { $place ->
        [menubar] thanh menu
       *[tray] khay hệ thống
    }.

## Buttons and other shared words

ui-cancel = Hủy
ui-close = Đóng
ui-retry = Thử lại
ui-got-it = Đã hiểu
ui-more = Thêm
ui-back = Quay lại
ui-rename = Đổi tên
ui-search = Tìm kiếm
ui-remove = Xóa
ui-open = Mở
ui-deny = Từ chối
ui-allow = Cho phép
ui-disconnect = Ngắt kết nối
ui-reconnect = Kết nối lại
ui-settings = Cài đặt
ui-my-devices = Thiết bị của tôi
ui-this-device = Thiết bị này
# $error: what went wrong.
ui-failed = Thất bại: { $error }
ui-cancelled = Đã hủy
ui-connecting = Đang kết nối…
ui-view-only = Chỉ xem
ui-download = Tải xuống
ui-upload = Tải lên
ui-sign-in = Đăng nhập
ui-sign-up = Đăng ký
ui-sign-out = Đăng xuất
ui-name = Tên
ui-passwords-differ = Mật khẩu không khớp
ui-copy = Sao chép
ui-copied = Đã sao chép
ui-save = Lưu
ui-delete = Xóa
ui-connect = Kết nối
ui-done = Xong

## Quitting while others are connected

# $count: devices connected to this computer; $name: the device, when there is exactly one.
quit-while-hosting =
    { $count ->
        [1] “{ $name }” đang kết nối đến máy tính này. Thoát ứng dụng sẽ ngắt kết nối thiết bị đó.
       *[other] { $count } thiết bị đang kết nối đến máy tính này. Thoát ứng dụng sẽ ngắt kết nối các thiết bị đó.
    }
