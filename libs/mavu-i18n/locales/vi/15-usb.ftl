# USB redirection, the macOS USB helper, handing over a keyboard or mouse,
# shared component setup.

## USB menu in the session window

sess-usb = Thiết bị USB
sess-usb-none = Không có thiết bị USB
sess-usb-plugging = Đang gắn…
sess-usb-menu = USB
sess-usb-in-use = Đang dùng trên máy tính từ xa
sess-usb-show-input = Hiện bàn phím và chuột
sess-usb-input-note = Bàn phím và chuột đã hoạt động mà không cần gắn
# Menu item that starts installing the USB component.
sess-usb-setup = { ext-install }…
sess-usb-failed = Không thể gắn thiết bị USB: { $error }

## USB redirection

usb-bad-device = Không thể sử dụng thiết bị USB đó
usb-unsupported-host = Máy tính từ xa chưa thể nhận thiết bị USB
usb-no-driver = Trình điều khiển USB chưa được cài đặt trên máy tính từ xa
# $error: what went wrong.
usb-attach-failed = Máy tính từ xa không thể gắn thiết bị USB: { $error }
usb-share-failed = Không thể chia sẻ thiết bị USB: { $error }
usb-no-server = Dịch vụ USB trên máy tính này không chạy: { $error }
usb-refused-view-only = Không thể gắn thiết bị USB ở chế độ chỉ xem

## The macOS USB helper

usb-setup-title = { usb-helper }
usb-setup-body = Để chia sẻ thiết bị USB, { brand } cần cài đặt một thành phần hỗ trợ. Bạn sẽ được yêu cầu nhập mật khẩu quản trị viên.
usb-setup-not-now = Để sau
usb-setup-continue = Tiếp tục
# Shown in the system's administrator password prompt.
usb-setup-admin-prompt = { brand } muốn cài đặt thành phần hỗ trợ USB.
usb-setup-failed = Không thể cài đặt thành phần hỗ trợ USB: { $error }
usb-volume-title = Hãy tháo ổ đĩa trước
# $helper: the helper's name (usb-helper).
usb-volume-body = Ổ đĩa này đang được dùng trên máy Mac này. Hãy tháo ổ đĩa trong Finder để { $helper } có thể chia sẻ nó.
# $device: the USB device.
usb-in-use = “{ $device }” đang được một ứng dụng khác sử dụng
# Name of the helper.
usb-helper = Tiện ích nâng cao { brand }
usb-helper-remove = Gỡ tiện ích nâng cao

## Handing over a keyboard or mouse

usb-input-title = Chuyển giao “{ $device }”?
usb-input-body = Khi thiết bị được gắn vào máy tính từ xa, nó sẽ không hoạt động trên máy tính này.
usb-input-last-keyboard = Đây là bàn phím duy nhất của bạn. Bạn sẽ dùng lại được khi kết nối kết thúc.
usb-input-last-mouse = Đây là con chuột duy nhất của bạn. Bạn sẽ dùng lại được khi kết nối kết thúc.

## Shared component setup
## An extra component that some features need on the remote computer.

ext-install = Cài đặt
ext-repair = Sửa chữa
ext-enable = Bật
ext-mac = Cho macOS
ext-win = Cho Windows
ext-repaired = Đã sửa
ext-remove = Gỡ
ext-ask-boost = Wi-Fi ổn định hơn cần một thành phần bổ sung trên máy tính từ xa.
ext-ask-usb = Chia sẻ thiết bị USB cần một thành phần bổ sung trên máy tính từ xa.
ext-ask-pad = Tay cầm chơi game cần một thành phần bổ sung trên máy tính từ xa.
ext-invite = Hãy nhờ người ở máy tính từ xa cài đặt thành phần này.
ext-sent = Đã gửi yêu cầu đến máy tính từ xa
ext-tradeoff = Thành phần này chạy với quyền hệ thống. Bạn có thể gỡ nó bất cứ lúc nào.
ext-need = Cần thành phần bổ sung
ext-ready = Sẵn sàng
ext-ask-install = Bên kia đề nghị bạn cài đặt một thành phần bổ sung cho { brand }
ext-pad-missing = Chưa cài đặt thành phần tay cầm chơi game
ext-usb-missing = Chưa cài đặt thành phần USB
ext-keys = Phím đặc biệt
ext-ime = Phương thức nhập
