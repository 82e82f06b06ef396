# Phone and tablet apps.

## Errors from the shared app core

ffi-bad-server = Địa chỉ máy chủ không hợp lệ
ffi-bad-device-id = ID thiết bị không hợp lệ
ffi-sign-in-first = Hãy đăng nhập trước
ffi-not-my-device = Thiết bị này không thuộc tài khoản của bạn
ffi-enter-email-password = Nhập email và mật khẩu của bạn
ffi-enter-code = Nhập mã xác minh
ffi-no-approver = Không có thiết bị nào khác của bạn đang trực tuyến để phê duyệt
# $provider: the sign-in provider that was asked for.
ffi-unknown-provider = Nhà cung cấp đăng nhập không xác định: { $provider }
ffi-oauth-gone = Quá trình đăng nhập bị gián đoạn, hãy bắt đầu lại
ffi-feedback-empty = Hãy viết góp ý trước
# $max: the most characters allowed.
ffi-feedback-too-long = Góp ý chỉ được tối đa { $max } ký tự

## Session screen

phone-hide-keyboard = Ẩn bàn phím
phone-photos = Ảnh
phone-share = Chia sẻ

## Device list

phone-dev-connected = Đã kết nối
phone-dev-empty-title = Chưa có thiết bị nào
phone-dev-empty-note = Cài đặt { brand } trên máy tính và đăng nhập bằng cùng tài khoản để máy tính hiện ở đây.
phone-dev-connect-by-id = Kết nối bằng ID

## What this phone is using on a device

# $device: the computer.
phone-use-title = Đang dùng trên “{ $device }”
phone-use-remote = Điều khiển từ xa
phone-use-ports = Chuyển tiếp cổng
phone-use-end = Kết thúc
phone-use-end-all = Kết thúc tất cả
phone-use-note = Kết thúc kết nối tại đây cũng sẽ đóng kết nối đó trên máy tính.
# $count: connections in use.
phone-use-menu = Đang dùng ({ $count })
# $name: what is in use, e.g. “Port forwarding”.
phone-use-end-confirm = Kết thúc { $name }?
phone-use-end-body = { $name } trên “{ $device }” sẽ kết thúc.
phone-use-end-all-confirm = Kết thúc tất cả kết nối?
phone-use-end-all-body = Tất cả kết nối đến “{ $device }” ({ $count }) sẽ kết thúc.
# Goes between the items of a list.
phone-use-sep = { ", " }

## Touch and mouse modes

phone-mode-touch-note = Chế độ chạm: chạm vào nơi bạn muốn nhấp
phone-mode-mouse-note = Chế độ chuột: di chuyển con trỏ như trên bàn di chuột
phone-mode-to-touch = Chuyển sang chế độ chạm
phone-mode-to-mouse = Chuyển sang chế độ chuột
